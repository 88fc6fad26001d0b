// One tensor's floats inside its network's arena. Reads like a fixed-size
// std::vector<float> (data, size, indexing, iteration); assigning values copies them
// in and the sizes must agree. A view: it never owns or reallocates its storage.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <vector>

class TensorBuffer {
 public:
  using value_type = float;
  using iterator = float*;
  using const_iterator = const float*;

  TensorBuffer() = default;
  TensorBuffer(float* data, size_t size) : data_(data), size_(size) {}
  TensorBuffer(const TensorBuffer&) = default;
  // Assignment copies values, never rebinds; see operator= below.
  TensorBuffer& operator=(const TensorBuffer&) = delete;

  TensorBuffer& operator=(const std::vector<float>& values) {
    return copyIn(values.data(), values.size());
  }
  TensorBuffer& operator=(std::initializer_list<float> values) {
    return copyIn(values.begin(), values.size());
  }

  float* data() { return data_; }
  const float* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  float* begin() { return data_; }
  float* end() { return data_ + size_; }
  const float* begin() const { return data_; }
  const float* end() const { return data_ + size_; }
  float& operator[](size_t k) { return data_[k]; }
  const float& operator[](size_t k) const { return data_[k]; }

  std::vector<float> toVector() const { return std::vector<float>(begin(), end()); }

 private:
  TensorBuffer& copyIn(const float* values, size_t count) {
    if (count != size_) throw std::length_error("tensor values of the wrong size");
    std::copy(values, values + count, data_);
    return *this;
  }

  float* data_ = nullptr;
  size_t size_ = 0;
};

inline bool operator==(const TensorBuffer& a, const TensorBuffer& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}
inline bool operator==(const TensorBuffer& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}
inline bool operator==(const std::vector<float>& a, const TensorBuffer& b) {
  return b == a;
}
