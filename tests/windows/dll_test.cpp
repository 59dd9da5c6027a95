// Tests of the shipped rawbmp.dll through LoadLibrary, as a capture program
// uses it: its export and import tables, the warning boxes, the work area's
// system calls and the outside library (the 32-bit calling convention:
// dll_x86_test.cpp).
#include <gtest/gtest.h>
#include <windows.h>
#include <winver.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rawbmp.h"
#include "support/pe_image.h"
#include "support/windows_test_support.h"

namespace rawbmp::wintest {
namespace {

std::string Lower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
  // which a plain char above 127 could give.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(Dll, ExportsExactlyTheTwoFunctionsAtTheirOrdinals) {
  LoadedDll dll;
  ASSERT_TRUE(dll.ok());
  const ExportTable table = ReadExports(dll.module());
  EXPECT_EQ(Lower(table.dllName), "rawbmp.dll");
  // Base 1 with a count of 2 leaves ordinals 1 and 2 as the whole table, so an extra export
  // without a name would show in the count even though the map below is keyed by name.
  EXPECT_EQ(table.ordinalBase, 1u);
  EXPECT_EQ(table.functionCount, 2u);
  std::map<std::string, unsigned> named;
  for (const ExportEntry& e : table.entries) named[e.name] = e.ordinal;
  EXPECT_EQ(named, (std::map<std::string, unsigned>{{"ProcessRawData", 1}, {"SetParameters", 2}}));
  // MAKEINTRESOURCEA puts the ordinal where the name pointer goes. The address must equal the one
  // LoadedDll holds for the function.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(dll.module(), MAKEINTRESOURCEA(1))),
            reinterpret_cast<void*>(dll.process));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(dll.module(), MAKEINTRESOURCEA(2))),
            reinterpret_cast<void*>(dll.setParameters));
  // No decorated aliases.
  EXPECT_EQ(GetProcAddress(dll.module(), "_ProcessRawData@16"), nullptr);
  EXPECT_EQ(GetProcAddress(dll.module(), "ProcessRawData@16"), nullptr);
}

TEST(Dll, ImportsOnlySystemDlls) {
  LoadedDll dll;
  ASSERT_TRUE(dll.ok());
  // An upper bound, not an exact list: the DLL may import fewer of these, but one name outside the
  // set fails the test.
  const std::set<std::string> allowed = {"kernel32.dll", "user32.dll", "advapi32.dll",
                                         "msvcrt.dll"};
  const std::vector<std::string> dlls = ImportedDlls(dll.module());
  // Without this, an empty import list would pass the loop below without checking anything.
  EXPECT_FALSE(dlls.empty());
  for (const std::string& name : dlls) EXPECT_TRUE(allowed.count(Lower(name)) != 0) << name;
}

// What Explorer's Details tab and GetFileVersionInfo show: the project's
// version (rawbmp.h's, from the one version of the build) and the licence.
TEST(Dll, VersionResourceCarriesTheProjectVersionAndTheLicence) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(RAWBMP_DLL_PATH, &ignored);
  ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(RAWBMP_DLL_PATH, 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Each half holds two 16-bit numbers, the more significant one on top. Version 1.2.3 would give
  // high 0x00010002 and low 0x00030000, so the fourth number of the resource must be 0.
  const DWORD high = (RAWBMP_VERSION_MAJOR << 16) | RAWBMP_VERSION_MINOR;
  const DWORD low = static_cast<DWORD>(RAWBMP_VERSION_PATCH) << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  // A missing value comes back as "(none)", so a comparison fails with readable text instead of
  // building a string from a null pointer. The FileDescription check relies on that marker.
  auto text = [&](const char* name) -> std::string {
    char* value = nullptr;
    UINT chars = 0;
    // The block name is the language and code page in hexadecimal: 0409 is US English, 04B0 is
    // 1200, Unicode. A resource compiled under another pair would not be found here.
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &chars) ||
        value == nullptr)
      return "(none)";
    return value;
  };
  EXPECT_EQ(text("FileVersion"), RAWBMP_VERSION_STRING);
  EXPECT_EQ(text("ProductVersion"), RAWBMP_VERSION_STRING);
  EXPECT_EQ(text("OriginalFilename"), "rawbmp.dll");
  EXPECT_NE(text("LegalCopyright").find("MIT"), std::string::npos) << text("LegalCopyright");
  EXPECT_NE(text("FileDescription"), "(none)");
}

TEST(Dll, ByNameAndByOrdinalAreTheSameFunctions) {
  LoadedDll dll;
  ASSERT_TRUE(dll.ok());
  auto byOrdinal = reinterpret_cast<ProcessRawDataFunction>(
      reinterpret_cast<void*>(GetProcAddress(dll.module(), MAKEINTRESOURCEA(1))));
  auto setByOrdinal = reinterpret_cast<SetParametersFunction>(
      reinterpret_cast<void*>(GetProcAddress(dll.module(), MAKEINTRESOURCEA(2))));
  ASSERT_NE(byOrdinal, nullptr);
  ASSERT_NE(setByOrdinal, nullptr);
  // 48 bytes are exactly the 3 * 4 * 4 that a 4 by 4 frame needs. Both calls start from copies of
  // the same bytes, so equal outputs show that the two routes do the same work.
  const std::vector<uint8_t> raw = RandomBytes(48, 11);
  std::vector<uint8_t> a = raw, b = raw;
  const uint32_t word = PARAM_RGB_PROFILE | PARAM_FORCE_INTERNAL;
  dll.setParameters(&word);
  EXPECT_EQ(dll.process(a.data(), 48, 4, 4), 1);
  setByOrdinal(&word);
  EXPECT_EQ(byOrdinal(b.data(), 48, 4, 4), 1);
  EXPECT_EQ(a, b);
  std::vector<uint8_t> c = raw;
  // One byte short of 3 * 4 * 4: the call must return 0 and leave the buffer as it was.
  EXPECT_EQ(byOrdinal(c.data(), 47, 4, 4), 0);
  EXPECT_EQ(c, raw);
}

// What the DLL asked of the message box and of virtual memory.
struct MessageBoxCall {
  HWND owner;
  std::string text;
  // True when the caller passed a null caption, for which Windows shows its own default title.
  bool defaultCaption;
  UINT style;
};
// Global because the replacement functions must keep the exact Windows signatures and so get no
// context pointer. SetUp empties it before a test.
std::vector<MessageBoxCall> g_boxes;

// Records the request and answers as if OK had been pressed, so a test never waits for a user.
// Null text is stored as "(null)", since a std::string cannot be built from a null pointer.
int WINAPI FakeMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
  g_boxes.push_back({owner, text != nullptr ? text : "(null)", caption == nullptr, style});
  return IDOK;
}

struct MemoryCall {
  std::string what;  // "alloc" or "free"
  void* base;
  SIZE_T size;
  DWORD type;
  DWORD protect;
};
std::vector<MemoryCall> g_memory;
bool g_failCommit = false;

// Logs the call before making it, so failed attempts are in the log too. The base is the address
// asked for, not the one returned: a reservation shows null, and tests take the real address from
// the commit that follows it. With g_failCommit set only commits fail; reservations still reach
// the system.
LPVOID WINAPI LoggingVirtualAlloc(LPVOID base, SIZE_T size, DWORD type, DWORD protect) {
  g_memory.push_back({"alloc", base, size, type, protect});
  if (g_failCommit && (type & MEM_COMMIT) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return VirtualAlloc(base, size, type, protect);
}

BOOL WINAPI LoggingVirtualFree(LPVOID base, SIZE_T size, DWORD type) {
  g_memory.push_back({"free", base, size, type, 0});
  return VirtualFree(base, size, type);
}

// Loads the DLL and routes its message box and virtual memory calls through the logging functions
// above. The logs are globals that outlive a test, so SetUp resets them, including g_failCommit,
// which the failed-commit test leaves set.
class DllHooked : public ::testing::Test {
 protected:
  void SetUp() override {
    g_boxes.clear();
    g_memory.clear();
    g_failCommit = false;
    ASSERT_TRUE(dll_.ok());
    box_ = std::make_unique<ImportHook>(dll_.module(), "user32.dll", "MessageBoxA",
                                        reinterpret_cast<void*>(&FakeMessageBoxA));
    alloc_ = std::make_unique<ImportHook>(dll_.module(), "kernel32.dll", "VirtualAlloc",
                                          reinterpret_cast<void*>(&LoggingVirtualAlloc));
    free_ = std::make_unique<ImportHook>(dll_.module(), "kernel32.dll", "VirtualFree",
                                         reinterpret_cast<void*>(&LoggingVirtualFree));
    ASSERT_TRUE(box_->installed() && alloc_->installed() && free_->installed());
  }
  // Runs even when SetUp stopped at a failed assertion, where some hooks may still be null; reset
  // accepts that. The hooks go before the module they were installed in.
  void TearDown() override {
    free_.reset();
    alloc_.reset();
    box_.reset();
  }
  // Declared before the hooks, so it is also destroyed after them.
  LoadedDll dll_;
  std::unique_ptr<ImportHook> box_, alloc_, free_;
};

TEST_F(DllHooked, WorkAreaIsReservedCommittedDecommittedAndReleased) {
  // Processed (48 bytes) and refused for its length (47): the same four calls.
  for (uint32_t length : {48u, 47u}) {
    g_memory.clear();
    // The length doubles as the seed, so the two rounds use different frames.
    const std::vector<uint8_t> raw = RandomBytes(48, length);
    std::vector<uint8_t> buffer = raw;
    EXPECT_EQ(dll_.process(buffer.data(), length, 4, 4), length == 48 ? 1 : 0);
    if (length == 47) {
      EXPECT_EQ(buffer, raw);
    }
    ASSERT_EQ(g_memory.size(), 4u) << length;
    // The reservation was logged with a null base, so the commit is the first entry that names the
    // area's address.
    void* base = g_memory[1].base;
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(g_memory[0].what, "alloc");
    EXPECT_EQ(g_memory[0].base, nullptr);
    // Four bytes for each of the 4 * 4 pixels: 64.
    EXPECT_EQ(g_memory[0].size, 64u);
    EXPECT_EQ(g_memory[0].type, DWORD{MEM_RESERVE});
    EXPECT_EQ(g_memory[0].protect, DWORD{PAGE_NOACCESS});
    EXPECT_EQ(g_memory[1].what, "alloc");
    EXPECT_EQ(g_memory[1].size, 64u);
    EXPECT_EQ(g_memory[1].type, DWORD{MEM_COMMIT});
    EXPECT_EQ(g_memory[1].protect, DWORD{PAGE_READWRITE});
    EXPECT_EQ(g_memory[2].what, "free");
    EXPECT_EQ(g_memory[2].base, base);
    EXPECT_EQ(g_memory[2].size, 64u);
    EXPECT_EQ(g_memory[2].type, DWORD{MEM_DECOMMIT});
    EXPECT_EQ(g_memory[3].what, "free");
    EXPECT_EQ(g_memory[3].base, base);
    // VirtualFree demands size 0 with MEM_RELEASE and frees the whole reservation, whereas the
    // decommit above names its 64 bytes.
    EXPECT_EQ(g_memory[3].size, 0u);
    EXPECT_EQ(g_memory[3].type, DWORD{MEM_RELEASE});
    MEMORY_BASIC_INFORMATION info;
    // Asks the system itself, so the area is known to be free rather than merely logged as freed.
    ASSERT_NE(VirtualQuery(base, &info, sizeof(info)), 0u);
    EXPECT_EQ(info.State, DWORD{MEM_FREE});
  }
  // Refusing a frame for its length is silent; the warning boxes belong to memory failures.
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(DllHooked, FailedReservationShowsTheAllocateWarning) {
  const std::vector<uint8_t> raw = RandomBytes(48, 5);
  std::vector<uint8_t> buffer = raw;
  EXPECT_EQ(dll_.process(buffer.data(), 48, 0, 4), 0);  // 4N = 0 cannot be reserved
  EXPECT_EQ(buffer, raw);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].owner, nullptr);
  EXPECT_EQ(g_boxes[0].text, "Allocate Virtual memory failure\n");
  EXPECT_TRUE(g_boxes[0].defaultCaption);
  EXPECT_EQ(g_boxes[0].style, UINT{MB_TASKMODAL | MB_ICONWARNING});
  // The same style as a number, 0x2000 | 0x30, which pins the value that callers see independently
  // of the header's names.
  EXPECT_EQ(g_boxes[0].style, 0x2030u);
  ASSERT_EQ(g_memory.size(), 1u);  // the failed reservation, nothing to free
  EXPECT_EQ(g_memory[0].type, DWORD{MEM_RESERVE});
}

TEST_F(DllHooked, FailedCommitShowsTheCommittingWarningAndReleases) {
  g_failCommit = true;
  const std::vector<uint8_t> raw = RandomBytes(48, 6);
  std::vector<uint8_t> buffer = raw;
  EXPECT_EQ(dll_.process(buffer.data(), 48, 4, 4), 0);
  EXPECT_EQ(buffer, raw);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].owner, nullptr);
  EXPECT_EQ(g_boxes[0].text, "Committing Virtual memory failure\n");
  EXPECT_TRUE(g_boxes[0].defaultCaption);
  EXPECT_EQ(g_boxes[0].style, 0x2030u);
  // Reserve, failed commit, release: with nothing committed there is no decommit step, but the
  // reservation must still be given back.
  ASSERT_EQ(g_memory.size(), 3u);
  EXPECT_EQ(g_memory[2].what, "free");
  EXPECT_EQ(g_memory[2].base, g_memory[1].base);
  EXPECT_EQ(g_memory[2].size, 0u);
  EXPECT_EQ(g_memory[2].type, DWORD{MEM_RELEASE});
  MEMORY_BASIC_INFORMATION info;
  ASSERT_NE(VirtualQuery(g_memory[1].base, &info, sizeof(info)), 0u);
  EXPECT_EQ(info.State, DWORD{MEM_FREE});
}

// Headless, the real box returns at once; the frame is still refused.
TEST(DllWarnings, RealMessageBoxReturnsWithoutADisplay) {
  // No hooks here. Height 0 makes the work area 0 bytes, so the real reservation fails and the
  // real box is called; on a desktop with a user it would wait to be dismissed.
  LoadedDll dll;
  ASSERT_TRUE(dll.ok());
  std::vector<uint8_t> buffer(48, 1);
  EXPECT_EQ(dll.process(buffer.data(), 48, 4, 0), 0);
  EXPECT_EQ(buffer, std::vector<uint8_t>(48, 1));
}

uint32_t Word(const std::vector<uint8_t>& b, std::size_t at) {
  uint32_t v;
  // Copied with memcpy because a byte offset need not be aligned for a uint32_t.
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The folder this program runs from holds a decoy BMPProc.dll (built next to
// it), and the current folder another: the default search order would find
// either of them before any other.
std::string ProgramFolder() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s = path;
  return s.substr(0, s.find_last_of("\\/"));
}

TEST(DllOutside, HandsTheFrameToBmpProcBesideTheDll) {
  // The decoy must really be there, or the path check at the end would prove nothing about the
  // search order.
  ASSERT_NE(GetFileAttributesA((ProgramFolder() + "\\BMPProc.dll").c_str()),
            INVALID_FILE_ATTRIBUTES);
  TempFolder cwd;
  CopyFileA(RAWBMP_DECOY_BMPPROC_PATH, cwd.File("BMPProc.dll").c_str(), FALSE);
  // Declared after cwd and so destroyed before it: Windows does not delete a folder that is still
  // a process's current one.
  CurrentFolder inside(cwd.path());
  LoadedDll dll(true);
  ASSERT_TRUE(dll.ok());
  const uint32_t word = PARAM_RGB_PROFILE;
  dll.setParameters(&word);
  for (int frame = 0; frame < 2; ++frame) {
    std::vector<uint8_t> buffer(24, 0);
    // Far below 3N: the outside path makes no test on the frame.
    EXPECT_EQ(dll.process(buffer.data(), 24, 640, 480), 1);
    EXPECT_EQ(Word(buffer, 0), 0xB3B9C0DEu);
    EXPECT_EQ(Word(buffer, 4), 640u);
    EXPECT_EQ(Word(buffer, 8), 480u);
    uint64_t address;
    std::memcpy(&address, buffer.data() + 12, 8);
    // The outside library must get the caller's own buffer, not a copy.
    EXPECT_EQ(address, reinterpret_cast<uintptr_t>(buffer.data()));
  }
  char loaded[MAX_PATH] = {};
  HMODULE outside = GetModuleHandleA("BMPProc.dll");
  ASSERT_NE(outside, nullptr);
  GetModuleFileNameA(outside, loaded, MAX_PATH);
  // A decoy would have the same module name, so only the full path tells which file was loaded.
  // Case is folded because Windows paths ignore it.
  EXPECT_EQ(Lower(loaded), Lower(dll.folder().File("BMPProc.dll")));
}

TEST(DllOutside, NeverRunsABmpProcFromTheProgramOrCurrentFolder) {
  TempFolder cwd;
  CopyFileA(RAWBMP_DECOY_BMPPROC_PATH, cwd.File("BMPProc.dll").c_str(), FALSE);
  CurrentFolder inside(cwd.path());
  LoadedDll dll(false);
  ASSERT_TRUE(dll.ok());
  // Two words of one bit each, neither of which may end in success when no BMPProc.dll can be
  // used.
  for (uint32_t word : {1u << 22, 1u << 31}) {
    dll.setParameters(&word);
    std::vector<uint8_t> buffer(48, 6);
    EXPECT_EQ(dll.process(buffer.data(), 48, 4, 4), 0);  // not handed over: not a success
    EXPECT_EQ(buffer, std::vector<uint8_t>(48, 6));
  }
  // Looks through the whole process by module name, so a copy still loaded from an earlier test
  // would fail this as well.
  EXPECT_EQ(GetModuleHandleA("BMPProc.dll"), nullptr);
  // The internal pipeline still runs.
  const uint32_t internal = PARAM_FORCE_INTERNAL | (1u << 22);
  dll.setParameters(&internal);
  std::vector<uint8_t> buffer(48, 6);
  EXPECT_EQ(dll.process(buffer.data(), 48, 4, 4), 1);
}

}  // namespace
}  // namespace rawbmp::wintest
