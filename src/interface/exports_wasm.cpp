// The functions the module's JavaScript wrapper (wasm/rawbmp.mjs) calls
// beside ProcessRawData and SetParameters: memory for the frames it passes
// in, the settings text and what a profile key of it holds, the table of
// tuning values, the last warning, and the conversion of a bitmap into the
// rows of a canvas. They exist only in the WebAssembly module; the shared
// libraries export the two C functions alone.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interface/process_state.h"
#include "platform/platform.h"
#include "platform/wasm/wasm_platform.h"
#include "settings/settings_origins.h"
#include "settings/tuning_values.h"

namespace wasm = rawbmp::platform::wasm;

namespace {

using rawbmp::kProfileValueCount;
using rawbmp::kProfileValues;
using rawbmp::Profile;

void AppendQuoted(std::string& out, const char* text) {
  out += '"';
  for (; *text != '\0'; ++text) {
    if (*text == '"' || *text == '\\') out += '\\';
    out += *text;
  }
  out += '"';
}

// The tuning values as JSON, for the tuning page and the module's users:
// { "groups": [...], "keys": { "indoor": PATH, "rgb": PATH },
//   "gamma": [256 built-in entries],
//   "values": [{ "name", "room", "profiles": [...], "persistent",
//                "defaults": { "indoor", "rgb" }, "minimum", "maximum",
//                "group" }, ...] } in reading order.
std::string TuningTableJson() {
  std::string out = "{\"groups\":[";
  for (int g = 0; g < rawbmp::kTuningGroupCount; ++g) {
    if (g > 0) out += ',';
    AppendQuoted(out, rawbmp::TuningGroupName(static_cast<rawbmp::TuningGroup>(g)));
  }
  out += "],\"keys\":{\"indoor\":";
  AppendQuoted(out, rawbmp::ProfileKeyPath(Profile::kIndoor));
  out += ",\"rgb\":";
  AppendQuoted(out, rawbmp::ProfileKeyPath(Profile::kRgb));
  out += "},\"gamma\":[";
  const rawbmp::TuningState builtIn = rawbmp::BuiltInTuningState();
  for (int i = 0; i < 256; ++i) {
    if (i > 0) out += ',';
    out += std::to_string(builtIn.gamma[i]);
  }
  out += "],\"values\":[";
  for (int i = 0; i < kProfileValueCount; ++i) {
    const rawbmp::ProfileValue& v = kProfileValues[i];
    if (i > 0) out += ',';
    out += "{\"name\":";
    AppendQuoted(out, v.name);
    out += ",\"room\":" + std::to_string(v.room) + ",\"profiles\":[";
    bool first = true;
    for (auto [bit, name] : {std::pair{rawbmp::kIndoorProfileBit, "indoor"}, std::pair{rawbmp::kRgbProfileBit, "rgb"}}) {
      if ((v.profiles & bit) == 0) continue;
      if (!first) out += ',';
      first = false;
      AppendQuoted(out, name);
    }
    out += std::string("],\"persistent\":") + (v.persistent ? "true" : "false");
    out += ",\"defaults\":{\"indoor\":" + std::to_string(v.defaults[0]) +
           ",\"rgb\":" + std::to_string(v.defaults[1]) + "}";
    out += ",\"minimum\":" + std::to_string(v.minimum) + ",\"maximum\":" + std::to_string(v.maximum);
    out += ",\"group\":";
    AppendQuoted(out, rawbmp::TuningGroupName(v.group));
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace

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

// The JSON of the tuning values (TuningTableJson), made once.
EMSCRIPTEN_KEEPALIVE const char* rawbmp_wasm_tuning_table() {
  static const std::string json = TuningTableJson();
  return json.c_str();
}

// What a frame of the profile (rgb: 1 for the RGB profile, 0 for Indoor)
// reads from the settings store now, through the frames' own reader: for
// each value of the table in reading order its outcome (a ValueOutcome) in
// outcomes[i] and, when it was taken, its bytes at data + 256 * i. Returns 1
// when the profile key exists, 0 when it does not (and nothing is read). The
// library's own state is not touched.
EMSCRIPTEN_KEEPALIVE int32_t rawbmp_wasm_read_profile_key(int32_t rgb, int32_t* outcomes, uint8_t* data) {
  const Profile profile = rgb != 0 ? Profile::kRgb : Profile::kIndoor;
  rawbmp::FrameSettings settings{};
  rawbmp::TuningState state = rawbmp::State().tuning;
  rawbmp::KeyRead report;
  rawbmp::ReadTuningSettings(profile, settings, state, &report);
  std::memset(data, 0, std::size_t{256} * kProfileValueCount);
  for (int i = 0; i < kProfileValueCount; ++i) outcomes[i] = static_cast<int32_t>(report.values[i].outcome);
  if (!report.opened) return 0;
  const rawbmp::platform::Api& api = rawbmp::platform::Current();
  rawbmp::platform::SettingsKey* key = api.OpenSettingsKey(rawbmp::ProfileKeyPath(profile));
  if (key == nullptr) return 0;
  for (int i = 0; i < kProfileValueCount; ++i) {
    if (report.values[i].outcome != rawbmp::ValueOutcome::kTaken) continue;
    uint32_t size = kProfileValues[i].room;
    api.QuerySettingsValue(key, kProfileValues[i].name, data + std::size_t{256} * i, &size);
  }
  api.CloseSettingsKey(key);
  return 1;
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
