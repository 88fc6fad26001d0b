#include "tools/model_file/flatbuffer_reader.h"

#include <cstring>

size_t FlatReader::check(size_t pos, size_t count, const char* what) const {
  if (pos > size_ || count > size_ - pos)
    throw FormatError(std::string(what) + " lies outside the file (offset " + std::to_string(pos) +
                      ", " + std::to_string(count) + " bytes, file has " + std::to_string(size_) +
                      ")");
  return pos;
}

uint16_t FlatReader::readU16(size_t pos, const char* what) const {
  const uint8_t* p = data_ + check(pos, 2, what);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t FlatReader::readU32(size_t pos, const char* what) const {
  const uint8_t* p = data_ + check(pos, 4, what);
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

FlatTable FlatReader::root(const char* what) const {
  return table(readU32(0, what), what);
}

FlatTable FlatReader::table(size_t pos, const std::string& what) const {
  FlatTable t;
  t.pos = pos;
  const int32_t back = static_cast<int32_t>(readU32(pos, (what + " table").c_str()));
  const int64_t vt = static_cast<int64_t>(pos) - back;
  if (vt < 0 || static_cast<uint64_t>(vt) >= size_)
    throw FormatError(what + ": vtable offset points outside the file");
  t.vtable = static_cast<size_t>(vt);
  t.vtableSize = readU16(t.vtable, (what + " vtable").c_str());
  t.tableSize = readU16(t.vtable + 2, (what + " vtable").c_str());
  if (t.vtableSize < 4 || (t.vtableSize & 1)) throw FormatError(what + ": malformed vtable size");
  check(t.vtable, t.vtableSize, (what + " vtable").c_str());
  if (t.tableSize < 4) throw FormatError(what + ": malformed table size");
  check(t.pos, t.tableSize, (what + " table").c_str());
  return t;
}

size_t FlatReader::fieldPos(const FlatTable& t, int slot, size_t width) const {
  const size_t entry = 4 + 2 * static_cast<size_t>(slot);
  if (entry + 2 > t.vtableSize) return 0;  // short vtable: field takes its default
  const uint16_t off = readU16(t.vtable + entry, "vtable entry");
  if (off == 0) return 0;
  if (off + width > t.tableSize)
    throw FormatError("field " + std::to_string(slot) + " runs past the end of its table");
  return t.pos + off;
}

uint8_t FlatReader::u8(const FlatTable& t, int slot, uint8_t def) const {
  const size_t p = fieldPos(t, slot, 1);
  return p ? data_[check(p, 1, "field")] : def;
}

uint32_t FlatReader::u32(const FlatTable& t, int slot, uint32_t def) const {
  const size_t p = fieldPos(t, slot, 4);
  return p ? readU32(p, "field") : def;
}

uint64_t FlatReader::u64(const FlatTable& t, int slot, uint64_t def) const {
  const size_t p = fieldPos(t, slot, 8);
  if (!p) return def;
  return static_cast<uint64_t>(readU32(p, "field")) |
         (static_cast<uint64_t>(readU32(p + 4, "field")) << 32);
}

size_t FlatReader::follow(const FlatTable& t, int slot, const std::string& what) const {
  const size_t p = fieldPos(t, slot, 4);
  if (!p) return 0;
  const uint64_t target = static_cast<uint64_t>(p) + readU32(p, what.c_str());
  if (target >= size_) throw FormatError(what + ": offset points outside the file");
  return static_cast<size_t>(target);
}

FlatVector FlatReader::vector(const FlatTable& t, int slot, size_t elementSize,
                              const std::string& what) const {
  FlatVector v;
  const size_t p = follow(t, slot, what);
  if (!p) return v;
  v.length = readU32(p, (what + " length").c_str());
  v.start = p + 4;
  const uint64_t bytes = static_cast<uint64_t>(v.length) * elementSize;
  if (bytes > size_)
    throw FormatError(what + ": length " + std::to_string(v.length) +
                      " runs past the end of the file");
  check(v.start, static_cast<size_t>(bytes), what.c_str());
  return v;
}

bool FlatReader::subTable(const FlatTable& t, int slot, const std::string& what,
                          FlatTable& out) const {
  const size_t p = follow(t, slot, what);
  if (!p) return false;
  out = table(p, what);
  return true;
}

FlatTable FlatReader::tableAt(const FlatVector& v, uint32_t index, const std::string& what) const {
  if (index >= v.length)
    throw FormatError(what + ": index " + std::to_string(index) + " out of range");
  const size_t p = v.start + 4 * static_cast<size_t>(index);
  const uint64_t target = static_cast<uint64_t>(p) + readU32(p, what.c_str());
  if (target >= size_) throw FormatError(what + ": offset points outside the file");
  return table(static_cast<size_t>(target), what);
}

std::string FlatReader::string(const FlatTable& t, int slot, const std::string& what) const {
  const FlatVector v = vector(t, slot, 1, what);
  return std::string(reinterpret_cast<const char*>(data_ + v.start), v.length);
}
