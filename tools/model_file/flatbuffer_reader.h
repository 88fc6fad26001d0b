// Bounds-checked reading of a flatbuffer held in memory. Every offset is checked
// against the buffer before it is followed; a bad one throws FormatError naming
// what was being read, so callers never read outside the bytes they were given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct FlatTable {
  size_t pos = 0;     // start of the table (its vtable offset)
  size_t vtable = 0;  // start of its vtable
  uint16_t vtableSize = 0;
  uint16_t tableSize = 0;
};

struct FlatVector {
  size_t start = 0;  // first element
  uint32_t length = 0;
};

class FlatReader {
 public:
  FlatReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t size() const { return size_; }
  FlatTable root(const char* what) const;
  FlatTable table(size_t pos, const std::string& what) const;

  bool has(const FlatTable& t, int slot) const { return fieldPos(t, slot, 1) != 0; }
  uint8_t u8(const FlatTable& t, int slot, uint8_t def) const;
  int8_t i8(const FlatTable& t, int slot, int8_t def) const {
    return static_cast<int8_t>(u8(t, slot, static_cast<uint8_t>(def)));
  }
  uint32_t u32(const FlatTable& t, int slot, uint32_t def) const;
  int32_t i32(const FlatTable& t, int slot, int32_t def) const {
    return static_cast<int32_t>(u32(t, slot, static_cast<uint32_t>(def)));
  }
  uint64_t u64(const FlatTable& t, int slot, uint64_t def) const;

  // Absent fields give an empty vector / a table with pos 0 / an empty string.
  FlatVector vector(const FlatTable& t, int slot, size_t elementSize,
                    const std::string& what) const;
  bool subTable(const FlatTable& t, int slot, const std::string& what, FlatTable& out) const;
  FlatTable tableAt(const FlatVector& v, uint32_t index, const std::string& what) const;
  std::string string(const FlatTable& t, int slot, const std::string& what) const;

  uint8_t byteAt(size_t pos) const { return data_[check(pos, 1, "byte")]; }
  uint16_t readU16(size_t pos, const char* what) const;
  uint32_t readU32(size_t pos, const char* what) const;
  const uint8_t* bytes(size_t pos, size_t count, const char* what) const {
    return data_ + check(pos, count, what);
  }

 private:
  size_t check(size_t pos, size_t count, const char* what) const;
  size_t fieldPos(const FlatTable& t, int slot, size_t width) const;
  size_t follow(const FlatTable& t, int slot, const std::string& what) const;

  const uint8_t* data_;
  size_t size_;
};
