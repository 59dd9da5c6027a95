// Memory between two inaccessible pages, for tests and fuzz targets: by
// default the usable bytes end exactly where the upper page begins, so a
// read or write one byte past the end faults (zero bytes give a pointer right
// at that page); with atStart they begin where the lower page ends, so one
// byte before the start faults.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rawbmp::test {

class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t bytes, bool atStart = false);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  uint8_t* data() const { return data_; }
  std::size_t size() const { return bytes_; }

 private:
  uint8_t* mapping_ = nullptr;
  std::size_t mappingBytes_ = 0;
  uint8_t* data_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace rawbmp::test
