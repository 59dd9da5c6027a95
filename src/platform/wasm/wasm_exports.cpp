// The functions the module's JavaScript wrapper (wasm/rawbmp.mjs) calls
// beside ProcessRawData and SetParameters: memory for the frames it passes
// in, the settings text, the last warning, and the conversion of a bitmap
// into the rows of a canvas. They exist only in the WebAssembly module; the
// shared libraries export the two C functions alone.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/wasm/wasm_platform.h"

namespace wasm = rawbmp::platform::wasm;

extern "C" {

EMSCRIPTEN_KEEPALIVE void* rawbmp_wasm_allocate(uint32_t bytes) {
  return bytes == 0 ? nullptr : std::malloc(bytes);
}

EMSCRIPTEN_KEEPALIVE void rawbmp_wasm_release(void* block) { std::free(block); }

// 1 when the text is the settings store from now on, 0 when it could not be
// read (too large, or no memory for its parse) and the store is unchanged.
// present 0 gives a store without keys.
EMSCRIPTEN_KEEPALIVE int32_t rawbmp_wasm_set_settings(const uint8_t* bytes, uint32_t size,
                                                      int32_t present) {
  static const uint8_t kEmpty = 0;
  if (present == 0) return wasm::SetSettingsBytes(nullptr, 0) ? 1 : 0;
  return wasm::SetSettingsBytes(bytes != nullptr ? bytes : &kEmpty, size) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE uint32_t rawbmp_wasm_max_settings_bytes() {
  return static_cast<uint32_t>(wasm::MaxSettingsBytes());
}

EMSCRIPTEN_KEEPALIVE uint32_t rawbmp_wasm_settings_problems() {
  return static_cast<uint32_t>(wasm::SettingsProblemCount());
}

EMSCRIPTEN_KEEPALIVE uint32_t rawbmp_wasm_listed_settings_problems() {
  return static_cast<uint32_t>(wasm::ListedSettingsProblems());
}

EMSCRIPTEN_KEEPALIVE uint32_t rawbmp_wasm_settings_problem_line(uint32_t index) {
  return wasm::SettingsProblemLine(index);
}

EMSCRIPTEN_KEEPALIVE const char* rawbmp_wasm_settings_problem_reason(uint32_t index) {
  return wasm::SettingsProblemReason(index);
}

EMSCRIPTEN_KEEPALIVE int32_t rawbmp_wasm_settings_header() {
  return wasm::SettingsHaveHeader() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const char* rawbmp_wasm_last_message() { return wasm::LastMessage(); }

EMSCRIPTEN_KEEPALIVE void rawbmp_wasm_clear_message() { wasm::ClearLastMessage(); }

// The bitmap as ProcessRawData leaves it (rows bottom-up, pixels B, G, R)
// into rgba as rows top-down, pixels R, G, B, 255, as a canvas takes them.
EMSCRIPTEN_KEEPALIVE void rawbmp_wasm_bitmap_to_rgba(const uint8_t* bitmap, uint8_t* rgba,
                                                     uint32_t width, uint32_t height) {
  const std::size_t rowBytes = std::size_t{3} * width;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = bitmap + (std::size_t{height} - 1 - y) * rowBytes;
    uint8_t* out = rgba + std::size_t{4} * width * y;
    for (uint32_t x = 0; x < width; ++x) {
      out[4 * x + 0] = in[3 * x + 2];
      out[4 * x + 1] = in[3 * x + 1];
      out[4 * x + 2] = in[3 * x + 0];
      out[4 * x + 3] = 255;
    }
  }
}

}  // extern "C"
