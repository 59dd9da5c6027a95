// librawbmp_binding.so: what the Python binding does in C beside the two
// functions of librawbmp.so. It holds none of the pipeline: the frames still
// run in librawbmp.so. It turns the library's bitmap into the picture the
// binding returns (top row first, R, G, B or B, G, R) with the GStreamer
// element's row writer, in bands on as many threads as the frames take
// (RAWBMP_THREADS, which the binding sets before either library is loaded),
// and it turns tuning values given by name into settings text from the
// library's one table of them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/image_rows.h"
#include "pipeline/pipeline_mode.h"
#include "platform/worker_pool.h"
#include "settings/tuning_assignments.h"
#include "settings/tuning_state.h"
#include "settings/tuning_values.h"

#define RAWBMP_BINDING_API extern "C" __attribute__((visibility("default")))

namespace {

// Copies text into out (room bytes, always terminated when room > 0).
void CopyOut(const std::string& text, char* out, uint64_t room) {
  if (out == nullptr || room == 0) return;
  const std::size_t n = text.size() < room - 1 ? text.size() : static_cast<std::size_t>(room - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The workers are joined before the helper's code and data go away.
__attribute__((destructor)) void OnUnload() { rawbmp::platform::StopWorkers(); }

}  // namespace

// Writes the bitmap of a width x height frame (bottom-up rows of 3·width
// bytes, B, G, R) to destination, top row first, rows `stride` bytes apart,
// as R, G, B when rgb is not 0.
RAWBMP_BINDING_API void rawbmp_binding_write_image(const uint8_t* bitmap, uint8_t* destination, uint64_t stride,
                                                   uint32_t width, uint32_t height, int32_t rgb) {
  if (bitmap == nullptr || destination == nullptr || stride < 3 * uint64_t{width}) return;
  rawbmp::ImageRows rows{bitmap, destination, static_cast<std::size_t>(stride), width, height, rgb != 0};
  rawbmp::WriteImage(rows, rawbmp::FrameThreads());
}

// The settings text for "NAME=VALUE,NAME=VALUE" in the profile's key (rgb
// not 0: RGB, else Indoor). Returns the text's length and writes it to text;
// when a name or a value is refused, returns -1 and writes the reason. Either
// is cut to room - 1 bytes and terminated.
RAWBMP_BINDING_API int64_t rawbmp_binding_settings_text(int32_t rgb, const char* assignments, char* text,
                                                        uint64_t room) {
  try {
    const rawbmp::Profile profile = rgb != 0 ? rawbmp::Profile::kRgb : rawbmp::Profile::kIndoor;
    std::vector<rawbmp::TuningAssignment> list;
    std::string error;
    if (!rawbmp::ParseTuningAssignments(assignments != nullptr ? assignments : "", profile, list, error)) {
      CopyOut(error, text, room);
      return -1;
    }
    const std::string settings = list.empty() ? std::string() : rawbmp::TuningSettingsText(profile, list);
    CopyOut(settings, text, room);
    return static_cast<int64_t>(settings.size());
  } catch (...) {
    CopyOut("out of memory", text, room);
    return -1;
  }
}

// One row of the tuning table: its name, room, whether both profiles have it
// (a bit per profile: 1 Indoor, 2 RGB), its defaults, its range and its
// group's name. False past the last row.
RAWBMP_BINDING_API int32_t rawbmp_binding_tuning_value(int32_t index, const char** name, uint32_t* room,
                                                       uint32_t* profiles, int32_t* indoor_default,
                                                       int32_t* rgb_default, int32_t* minimum, int32_t* maximum,
                                                       const char** group) {
  if (index < 0 || index >= rawbmp::kProfileValueCount) return 0;
  const rawbmp::ProfileValue& v = rawbmp::kProfileValues[index];
  *name = v.name;
  *room = v.room;
  *profiles = v.profiles;
  *indoor_default = rawbmp::ProfileDefault(index, rawbmp::Profile::kIndoor);
  *rgb_default = rawbmp::ProfileDefault(index, rawbmp::Profile::kRgb);
  *minimum = v.minimum;
  *maximum = v.maximum;
  *group = rawbmp::TuningGroupName(v.group);
  return 1;
}
