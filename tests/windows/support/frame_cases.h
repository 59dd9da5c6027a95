// A list of frames, parameter words and profile settings, run in order
// through one loaded library. The same list runs through the Linux library
// and through rawbmp.dll; every frame's result and buffer must agree byte for
// byte. Lines of the list (# starts a comment):
//   clear                             remove both profile keys
//   param WORD                        SetParameters(WORD), decimal or 0x hex
//   set PROFILE NAME int VALUE        a 32-bit value (REG_DWORD)
//   set PROFILE NAME bytes COUNT SEED COUNT random bytes (REG_BINARY)
//   delete PROFILE NAME               remove one value
//   frame NAME FILE W H [LENGTH]      a frame from the data folder
//   random NAME SEED W H [LENGTH]     random samples
// PROFILE is RGB or Indoor. LENGTH is the length passed with the frame
// (3*W*H when absent); the buffer holds max(LENGTH, 3*W*H) bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rawbmp::frames {

struct CaseLine {
  enum class Kind { kClear, kParam, kSet, kDelete, kFrame, kRandom } kind;
  std::string name;     // frame or value name
  std::string profile;  // RGB or Indoor
  std::string file;
  uint32_t word = 0;
  uint32_t seed = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t length = 0;
  bool isInt = false;
  std::vector<uint8_t> data;
};

// The key of a profile under HKEY_LOCAL_MACHINE.
const char* ProfileKey(const std::string& profile);

bool ParseCases(const std::string& text, std::vector<CaseLine>& lines, std::string& error);

// What one list runs through.
class Target {
 public:
  virtual ~Target() = default;
  virtual void Clear() = 0;
  virtual void Set(const std::string& profile, const std::string& name,
                   const std::vector<uint8_t>& data, bool isInt) = 0;
  virtual void Delete(const std::string& profile, const std::string& name) = 0;
  virtual void SetParameters(uint32_t word) = 0;
  virtual int32_t Process(uint8_t* buffer, uint32_t length, uint32_t width, uint32_t height) = 0;
};

// Runs the list. Each frame's outcome (its result as 4 little-endian bytes,
// then the whole buffer) is written to outDir/NAME.out. With referenceDir,
// each outcome is also compared with the file of the same name there.
// Returns the number of frames that differ or could not be run.
int RunCases(const std::vector<CaseLine>& lines, const std::string& dataDir, Target& target,
             const std::string& outDir, const std::string& referenceDir);

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes);

}  // namespace rawbmp::frames
