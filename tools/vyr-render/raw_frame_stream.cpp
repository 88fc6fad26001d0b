/*
 * Builds the bytes of a Matroska stream carrying uncompressed RGBA video. rawStreamHeader emits
 * the EBML header, a segment of unknown size, its info and one video track. For each frame,
 * rawStreamFramePrefix emits a cluster and block header whose sizes already count the frame's
 * pixel bytes, which the caller writes right after it. Elements are built from the inside out,
 * with each child's bytes nested in its parent by element.
 */
#include "tools/vyr-render/raw_frame_stream.h"

#include <cmath>

namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// An EBML size: a length marker bit, then the value, big-endian.
Bytes sizeField(uint64_t n) {
  int length = 1;
  while (length < 8 && n >= (uint64_t{1} << (7 * length)) - 1) ++length;
  Bytes out(static_cast<size_t>(length));
  const uint64_t value = n | (uint64_t{1} << (7 * length));
  for (int i = 0; i < length; ++i)
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * (length - 1 - i)));
  return out;
}

Bytes element(const Bytes& id, const Bytes& data) {
  Bytes out = id;
  append(out, sizeField(data.size()));
  append(out, data);
  return out;
}

Bytes uintElement(const Bytes& id, uint64_t value) {
  Bytes data;
  do {
    // Writes the value big-endian in as few bytes as it needs, and one zero byte for 0: 1000 gives
    // 0x03 0xE8.
    data.insert(data.begin(), static_cast<uint8_t>(value & 0xff));
    value >>= 8;
  } while (value);
  return element(id, data);
}

Bytes text(const char* s) {
  return Bytes(s, s + std::char_traits<char>::length(s));
}

}  // namespace

std::vector<uint8_t> rawStreamHeader(int width, int height, int sarNum, int sarDen) {
  Bytes ebml;
  append(ebml, uintElement({0x42, 0x86}, 1));  // EBMLVersion
  append(ebml, uintElement({0x42, 0xF7}, 1));  // EBMLReadVersion
  append(ebml, uintElement({0x42, 0xF2}, 4));  // EBMLMaxIDLength
  append(ebml, uintElement({0x42, 0xF3}, 8));  // EBMLMaxSizeLength
  append(ebml, element({0x42, 0x82}, text("matroska")));
  append(ebml, uintElement({0x42, 0x87}, 4));  // DocTypeVersion
  append(ebml, uintElement({0x42, 0x85}, 2));  // DocTypeReadVersion
  Bytes out = element({0x1A, 0x45, 0xDF, 0xA3}, ebml);
  // Segment of unknown size: the stream simply ends.
  append(out, {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  Bytes info;
  append(info, uintElement({0x2A, 0xD7, 0xB1}, 1000));  // timestamps in microseconds
  append(info, element({0x4D, 0x80}, text("vyr-render")));
  append(info, element({0x57, 0x41}, text("vyr-render")));
  append(out, element({0x15, 0x49, 0xA9, 0x66}, info));

  Bytes video;
  append(video, uintElement({0xB0}, static_cast<uint64_t>(width)));
  append(video, uintElement({0xBA}, static_cast<uint64_t>(height)));
  append(video, element({0x2E, 0xB5, 0x24}, text("RGBA")));  // ColourSpace: the pixel layout
  // The display size carries the pixel shape.
  append(video, uintElement({0x54, 0xB0}, static_cast<uint64_t>(width) * sarNum));
  append(video, uintElement({0x54, 0xBA}, static_cast<uint64_t>(height) * sarDen));
  Bytes track;
  append(track, uintElement({0xD7}, 1));        // TrackNumber
  append(track, uintElement({0x73, 0xC5}, 1));  // TrackUID
  append(track, uintElement({0x83}, 1));        // TrackType: video
  append(track, element({0x86}, text("V_UNCOMPRESSED")));
  append(track, element({0xE0}, video));
  append(out, element({0x16, 0x54, 0xAE, 0x6B}, element({0xAE}, track)));
  return out;
}

std::vector<uint8_t> rawStreamFramePrefix(double seconds, size_t frameBytes) {
  // Rounds to whole microseconds, matching the header's timestamp scale, and turns zero or
  // negative times into 0: 0.04 s gives 40000.
  const uint64_t micros = seconds > 0 ? static_cast<uint64_t>(std::llround(seconds * 1e6)) : 0;
  const Bytes timestamp = uintElement({0xE7}, micros);
  // SimpleBlock: track 1, no offset from the cluster's time, a key frame.
  const Bytes blockHead = {0x81, 0x00, 0x00, 0x80};
  const uint64_t blockSize = blockHead.size() + frameBytes;
  Bytes block = {0xA3};
  append(block, sizeField(blockSize));
  append(block, blockHead);
  Bytes out = {0x1F, 0x43, 0xB6, 0x75};
  // The cluster size counts the timestamp, the block header and frameBytes of pixels that are not
  // in the returned bytes, so exactly frameBytes must follow this prefix in the stream.
  append(out, sizeField(timestamp.size() + block.size() + frameBytes));
  append(out, timestamp);
  append(out, block);
  return out;
}
