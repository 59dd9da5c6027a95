// SHA-256 of a byte string (FIPS 180-4), for pinning whole outputs in tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace rawbmp::test {

class Sha256 {
 public:
  Sha256();
  void Update(const uint8_t* data, std::size_t size);
  // The digest of everything passed to Update; the object is spent after it.
  std::array<uint8_t, 32> Finish();

 private:
  void Block(const uint8_t* block);

  uint32_t state_[8];
  uint8_t pending_[64];
  std::size_t pendingSize_ = 0;
  uint64_t totalBytes_ = 0;
};

// A digest as 64 lower-case hexadecimal digits.
std::string ToHex(const std::array<uint8_t, 32>& digest);

// The digest of the bytes, in hexadecimal.
std::string Sha256Hex(const uint8_t* data, std::size_t size);
std::string Sha256Hex(const std::string& text);

}  // namespace rawbmp::test
