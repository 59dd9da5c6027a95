// DllMain and the Win32 platform functions, linked into this program from
// the same objects as rawbmp.dll. The system functions they call are
// replaced through this program's own import table where a test needs a
// failure the system would not give.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "interface/process_state.h"
#include "platform/platform.h"
#include "platform/native_platform.h"
#include "support/pe_image.h"

// Calls DllMain directly, with reasons chosen by each test, and checks its return value and
// whether State().processor exists afterwards. Two failures are forced from here: GetUserNameA is
// hooked to replay the outcome held in g_probe, and the nothrow operator new returns null while
// g_failNothrowNew is set. The DllMain tests share one process-wide State(), so a test that
// expects a fresh attach detaches first. The Win32Platform tests bypass DllMain and call the
// platform::native functions against the real system.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {
// Must be true only around the attach that has to fail, because the operator new below serves the
// whole program.
bool g_failNothrowNew = false;
}

// The processing object is made with new (std::nothrow); a test can make
// that fail.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_failNothrowNew) return nullptr;
  // malloc(0) may return null, which would look like a failed allocation, so an empty request asks
  // for one byte.
  return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace rawbmp::wintest {
namespace {

// One answer for the fake GetUserNameA and the DllMain result it must lead to. The error becomes
// the last error only when succeeds is FALSE.
struct ProbeCase {
  BOOL succeeds;
  DWORD error;
  BOOL attaches;
};
ProbeCase g_probe;
// The buffer size the caller offered. It is reset to 0 before each attach, so finding 256 there
// also proves that the fake was called.
DWORD g_probeSize = 0;

BOOL WINAPI FakeGetUserNameA(LPSTR buffer, LPDWORD size) {
  g_probeSize = *size;
  if (g_probe.succeeds) {
    // GetUserNameA counts the terminating zero in the size it reports: 6 characters plus 1 give 7.
    std::strcpy(buffer, "tester");
    *size = 7;
    return TRUE;
  }
  SetLastError(g_probe.error);
  return FALSE;
}

// DllMain is linked into this program, so the program's own module is both the instance it
// receives and the place where its imports are hooked.
HMODULE Self() { return GetModuleHandleA(nullptr); }

TEST(DllMainAttach, RefusedOnlyWhenTheUserNameServiceIsNotImplemented) {
  ImportHook hook(Self(), "advapi32.dll", "GetUserNameA",
                  reinterpret_cast<void*>(&FakeGetUserNameA));
  ASSERT_TRUE(hook.installed());
  const ProbeCase cases[] = {
      {TRUE, 0, TRUE},
      {FALSE, ERROR_ACCESS_DENIED, TRUE},
      {FALSE, ERROR_INSUFFICIENT_BUFFER, TRUE},
      {FALSE, ERROR_CALL_NOT_IMPLEMENTED, FALSE},  // 120
  };
  for (const ProbeCase& c : cases) {
    // Without this detach a processor left by the case or test before could pass for the result of
    // this attach.
    EXPECT_EQ(DllMain(Self(), DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(State().processor, nullptr);
    g_probe = c;
    g_probeSize = 0;
    EXPECT_EQ(DllMain(Self(), DLL_PROCESS_ATTACH, nullptr), c.attaches) << c.error;
    EXPECT_EQ(g_probeSize, 256u);
    if (c.attaches) {
      ASSERT_NE(State().processor, nullptr);
      EXPECT_EQ(State().processor->moduleInstance(), static_cast<void*>(Self()));
    } else {
      EXPECT_EQ(State().processor, nullptr);
    }
  }
  // The last case was refused, so this detach finds no processor and must still return TRUE.
  EXPECT_EQ(DllMain(Self(), DLL_PROCESS_DETACH, nullptr), TRUE);
}

TEST(DllMainAttach, RefusedWhenTheObjectCannotBeMade) {
  EXPECT_EQ(DllMain(Self(), DLL_PROCESS_DETACH, nullptr), TRUE);
  g_failNothrowNew = true;
  const BOOL attached = DllMain(Self(), DLL_PROCESS_ATTACH, nullptr);
  // Cleared before the first check, so that no other code runs with failing allocations.
  g_failNothrowNew = false;
  EXPECT_EQ(attached, FALSE);
  EXPECT_EQ(State().processor, nullptr);
  // A refused attach must not spoil the state: the next one succeeds in the same process.
  EXPECT_EQ(DllMain(Self(), DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_NE(State().processor, nullptr);
}

TEST(DllMainAttach, ThreadNotificationsChangeNothing) {
  ASSERT_EQ(DllMain(Self(), DLL_PROCESS_ATTACH, nullptr), TRUE);
  RawImageProcessor* processor = State().processor;
  EXPECT_EQ(DllMain(Self(), DLL_THREAD_ATTACH, nullptr), TRUE);
  EXPECT_EQ(DllMain(Self(), DLL_THREAD_DETACH, nullptr), TRUE);
  EXPECT_EQ(State().processor, processor);
  EXPECT_EQ(DllMain(Self(), DLL_PROCESS_DETACH, nullptr), TRUE);
  EXPECT_EQ(State().processor, nullptr);
  EXPECT_EQ(DllMain(Self(), DLL_PROCESS_DETACH, nullptr), TRUE);  // nothing left to destroy
}

TEST(Win32Platform, RealUserNameServiceAnswers) {
  char name[256];
  uint32_t size = sizeof(name);
  uint32_t error = 0;
  EXPECT_TRUE(platform::native::QueryUserName(name, &size, &error)) << error;
  EXPECT_GT(size, 1u);
}

TEST(Win32Platform, VirtualMemoryMovesThroughReserveCommitDecommitRelease) {
  EXPECT_EQ(platform::native::ReserveAddressSpace(0), nullptr);
  // 12388 bytes end 100 bytes into a fourth page, so a size that is not a multiple of the page
  // goes through all four steps.
  const std::size_t bytes = 3 * 4096 + 100;
  void* base = platform::native::ReserveAddressSpace(bytes);
  ASSERT_NE(base, nullptr);
  MEMORY_BASIC_INFORMATION info;
  ASSERT_NE(VirtualQuery(base, &info, sizeof(info)), 0u);
  EXPECT_EQ(info.State, DWORD{MEM_RESERVE});
  EXPECT_EQ(info.AllocationProtect, DWORD{PAGE_NOACCESS});
  ASSERT_TRUE(platform::native::CommitMemory(base, bytes));
  ASSERT_NE(VirtualQuery(base, &info, sizeof(info)), 0u);
  EXPECT_EQ(info.State, DWORD{MEM_COMMIT});
  EXPECT_EQ(info.Protect, DWORD{PAGE_READWRITE});
  EXPECT_GE(info.RegionSize, bytes);
  // Writes each requested byte, including the 100 on the last page; memory that was not committed
  // would fault here.
  std::memset(base, 0x5A, bytes);
  ASSERT_TRUE(platform::native::DecommitMemory(base, bytes));
  ASSERT_NE(VirtualQuery(base, &info, sizeof(info)), 0u);
  EXPECT_EQ(info.State, DWORD{MEM_RESERVE});
  ASSERT_TRUE(platform::native::ReleaseAddressSpace(base, bytes));
  ASSERT_NE(VirtualQuery(base, &info, sizeof(info)), 0u);
  EXPECT_EQ(info.State, DWORD{MEM_FREE});
}

// Gives FormatText a limit of size but a buffer eight bytes longer, filled with '#', so a write
// past the limit shows in the tail. The whole buffer is returned, hence the c_str() in the callers
// that want only the text.
std::string Format(std::size_t size, const char* format, ...) {
  std::string buffer(size + 8, '#');
  va_list args;
  va_start(args, format);
  platform::native::FormatText(&buffer[0], size, format, args);
  va_end(args);
  return buffer;
}

TEST(Win32Platform, FormatTextUsesWvsprintfWithinTheBuffer) {
  EXPECT_STREQ(Format(2000, "%s %d %x\n", "frame", -12, 255u).c_str(), "frame -12 ff\n");
  // A limit of 6 leaves room for five characters and the terminating zero.
  const std::string cut = Format(6, "%s", "0123456789");
  EXPECT_STREQ(cut.c_str(), "01234");
  EXPECT_EQ(cut.substr(6, 8), std::string(8, '#'));  // nothing past the buffer
}

}  // namespace
}  // namespace rawbmp::wintest
