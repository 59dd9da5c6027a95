// Stand-ins for the outside library BMPProc.dll. ProcessBMP writes a marker
// and its three arguments into the buffer's first 20 bytes and returns 7, a
// result the caller must ignore. The decoy build (RAWBMP_DECOY) writes a
// different marker: it is planted where the library must never look.
#include <windows.h>

#include <cstdint>
#include <cstring>

#ifdef RAWBMP_DECOY
constexpr uint32_t kMarker = 0xDEC0DEC0u;
#else
constexpr uint32_t kMarker = 0xB3B9C0DEu;
#endif

extern "C" int32_t WINAPI ProcessBMP(uint8_t* buffer, uint32_t width, uint32_t height) {
  if (buffer == nullptr) return 7;
  const uint64_t address = reinterpret_cast<uintptr_t>(buffer);
  std::memcpy(buffer, &kMarker, 4);
  std::memcpy(buffer + 4, &width, 4);
  std::memcpy(buffer + 8, &height, 4);
  std::memcpy(buffer + 12, &address, 8);
  return 7;
}
