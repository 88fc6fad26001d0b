/*
 * Helpers that stage a run's output files into an OutputFolder through stageFile. A run first
 * calls outputWouldReplaceInput with the names it will write, so that a result can never overwrite
 * the file it was read from. The staging helpers turn floats, a grayscale image or text into bytes
 * and report failures through `error`.
 */
#include "tools/vyr-nn/file_output.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_WINDOWS_UTF8
#include <stb/stb_image_write.h>

bool outputWouldReplaceInput(const std::string& input, const std::string& dir,
                             const std::vector<std::string>& names, std::string& error) {
  for (const std::string& name : names) {
    // Each name is joined to the output directory and compared with sameFile rather than by
    // string, so a different spelling of the same path is still caught.
    if (sameFile(input, dir + "/" + name)) {
      error = "input '" + input + "' is " + dir + "/" + name +
              ", which this run writes; give another --out DIR";
      return true;
    }
  }
  return false;
}

bool stageFloats(OutputFolder& out, const std::string& name, const TensorBuffer& v,
                 std::string& error) {
  // The floats are staged in their in-memory byte order, with nothing else added.
  return stageFile(out, name, v.data(), v.size() * sizeof(float), &error);
}

bool stageGrayPng(OutputFolder& out, const std::string& name, const unsigned char* pixels,
                  int width, int height, std::string& error) {
  int length = 0;
  // The row stride equals the width because the pixels are one byte per pixel with no padding.
  unsigned char* png = stbi_write_png_to_mem(pixels, width, width, height, 1, &length);
  if (!png) {
    error = "cannot encode " + out.folder + "/" + name;
    return false;
  }
  const bool ok = stageFile(out, name, png, static_cast<size_t>(length), &error);
  // The encoded buffer is freed whether or not staging succeeded.
  STBIW_FREE(png);
  return ok;
}

bool stageText(OutputFolder& out, const std::string& name, const std::string& text,
               std::string& error) {
  return stageFile(out, name, text.data(), text.size(), &error);
}
