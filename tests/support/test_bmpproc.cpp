// Test stand-in for the outside library. ProcessBMP writes a marker and its
// three arguments into the buffer's first bytes and returns 7 (a result the
// caller must ignore).
#include <cstdint>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int32_t ProcessBMP(uint8_t* buffer,
                                                                     uint32_t width,
                                                                     uint32_t height) {
  if (buffer == nullptr) return 7;
  const uint32_t marker = 0xB3B9C0DEu;
  const uint64_t address = reinterpret_cast<uintptr_t>(buffer);
  std::memcpy(buffer, &marker, 4);
  std::memcpy(buffer + 4, &width, 4);
  std::memcpy(buffer + 8, &height, 4);
  std::memcpy(buffer + 12, &address, 8);
  return 7;
}
