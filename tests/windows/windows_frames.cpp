// Runs a frame list (support/frame_cases.h) through rawbmp.dll, with the
// profile settings in the registry, and compares each outcome with the one
// the Linux library gave.
//   rawbmp_frames DLL LIST DATA_DIR OUT_DIR [REFERENCE_DIR]
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rawbmp.h"
#include "support/frame_cases.h"

namespace {

using rawbmp::frames::ProfileKey;

// Gives the frame runner its target on Windows: settings go to the registry under
// HKEY_LOCAL_MACHINE, frames to the loaded DLL. Load must succeed before SetParameters or Process
// is called, since both call through pointers that are null until then.
class DllTarget : public rawbmp::frames::Target {
 public:
  using Process_ = int32_t(RAWBMP_CALL*)(uint8_t*, uint32_t, uint32_t, uint32_t);
  using SetParameters_ = void(RAWBMP_CALL*)(const uint32_t*);

  // The module handle is not kept and never freed, so the DLL stays loaded and both pointers stay
  // valid until the process ends.
  bool Load(const char* path) {
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) return false;
    // The step through void* avoids GCC's warning about casts between unlike function types.
    process_ = reinterpret_cast<Process_>(
        reinterpret_cast<void*>(GetProcAddress(module, "ProcessRawData")));
    setParameters_ = reinterpret_cast<SetParameters_>(
        reinterpret_cast<void*>(GetProcAddress(module, "SetParameters")));
    return process_ != nullptr && setParameters_ != nullptr;
  }

  void Clear() override {
    HKEY software;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_ALL_ACCESS, &software) != ERROR_SUCCESS)
      return;
    // Removes the key with all its subkeys and values, so settings there from outside the run are
    // lost too.
    RegDeleteTreeA(software, "Morrowane");
    RegCloseKey(software);
  }

  void Set(const std::string& profile, const std::string& name, const std::vector<uint8_t>& data,
           bool isInt) override {
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, ProfileKey(profile), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
      std::printf("cannot create %s\n", ProfileKey(profile));
      return;
    }
    // Empty data still creates the value, with length zero, which is not the same as the absent
    // value Delete leaves.
    RegSetValueExA(key, name.c_str(), 0, isInt ? REG_DWORD : REG_BINARY,
                   data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
  }

  void Delete(const std::string& profile, const std::string& name) override {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ProfileKey(profile), 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
      return;
    RegDeleteValueA(key, name.c_str());
    RegCloseKey(key);
  }

  // The pointer handed over is to this call's own argument, valid only until the call returns.
  void SetParameters(uint32_t word) override { setParameters_(&word); }

  int32_t Process(uint8_t* buffer, uint32_t length, uint32_t width, uint32_t height) override {
    return process_(buffer, length, width, height);
  }

 private:
  Process_ process_ = nullptr;
  SetParameters_ setParameters_ = nullptr;
};

}  // namespace

// Exits with 0 when no case failed, 1 when some did, and 2 when the run could not start.
int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: rawbmp_frames DLL LIST DATA_DIR OUT_DIR [REFERENCE_DIR]\n");
    return 2;
  }
  std::vector<uint8_t> text;
  std::vector<rawbmp::frames::CaseLine> lines;
  std::string error;
  if (!rawbmp::frames::ReadFile(argv[2], text) ||
      !rawbmp::frames::ParseCases(std::string(text.begin(), text.end()), lines, error)) {
    std::fprintf(stderr, "rawbmp_frames: %s: %s\n", argv[2], error.c_str());
    return 2;
  }
  DllTarget target;
  if (!target.Load(argv[1])) {
    std::fprintf(stderr, "rawbmp_frames: cannot load %s\n", argv[1]);
    return 2;
  }
  CreateDirectoryA(argv[4], nullptr);
  // Settings left by an earlier run would otherwise reach the first case.
  target.Clear();
  const int failures =
      rawbmp::frames::RunCases(lines, argv[3], target, argv[4], argc == 6 ? argv[5] : "");
  target.Clear();
  return failures == 0 ? 0 : 1;
}
