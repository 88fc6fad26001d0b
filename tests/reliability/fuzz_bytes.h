#pragma once
// Values taken one after another from a fuzzer's input. Reading past the end
// gives zeros, so every input, however short, decodes to something.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class FuzzBytes {
 public:
  FuzzBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool oneIn(int n) { return byte() % n == 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    return v;
  }
  // Any bit pattern: NaNs and infinities included.
  float f32() {
    const uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  double f64() {
    const uint64_t bits = static_cast<uint64_t>(u32()) << 32 | u32();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  std::string text() {
    const size_t n = byte() % 48;
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(byte());
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};
