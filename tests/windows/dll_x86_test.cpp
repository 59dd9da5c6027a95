// The calling convention of the 32-bit rawbmp.dll: both functions remove
// their own arguments from the stack (__stdcall). Built into the 32-bit
// tests only (tests/windows/CMakeLists.txt); x86-64 Windows has a single
// calling convention.
#if !defined(_M_IX86) && !defined(__i386__)
#error "dll_x86_test.cpp is for 32-bit x86 only"
#endif

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "rawbmp.h"
#include "support/windows_test_support.h"

namespace rawbmp::wintest {
namespace {

// Calls fn(args[0..3]) on a 16-byte aligned stack and returns by how many
// bytes the stack pointer moved across the call: 0 when the callee removed
// its arguments (__stdcall), -16 when it left them (__cdecl).
int32_t StackMoveOfCall4(void* fn, const uint32_t* args, int32_t* result) {
  int32_t moved;
  int32_t returned;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "pushl 12(%%edi)\n\t"
      "pushl 8(%%edi)\n\t"
      "pushl 4(%%edi)\n\t"
      "pushl (%%edi)\n\t"
      "call *%%ebx\n\t"
      "movl %%esi, %%edx\n\t"
      "andl $-16, %%edx\n\t"
      "movl %%esp, %%ecx\n\t"
      "subl %%edx, %%ecx\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(returned), "=c"(moved)
      : "D"(args), "b"(fn)
      : "esi", "edx", "memory", "cc");
  *result = returned;
  return moved;
}

int32_t StackMoveOfCall1(void* fn, uint32_t arg) {
  int32_t moved;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl $12, %%esp\n\t"
      "pushl %%edi\n\t"
      "call *%%ebx\n\t"
      "movl %%esi, %%edx\n\t"
      "andl $-16, %%edx\n\t"
      "subl $12, %%edx\n\t"
      "movl %%esp, %%ecx\n\t"
      "subl %%edx, %%ecx\n\t"
      "movl %%esi, %%esp\n\t"
      : "=c"(moved)
      : "D"(arg), "b"(fn)
      : "eax", "esi", "edx", "memory", "cc");
  return moved;
}

void CheckBothFunctionsRemoveTheirOwnArguments() {
  LoadedDll dll;
  ASSERT_TRUE(dll.ok());
  const uint32_t word = PARAM_FORCE_INTERNAL;
  EXPECT_EQ(StackMoveOfCall1(reinterpret_cast<void*>(dll.setParameters),
                             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&word))),
            0);
  std::vector<uint8_t> buffer = RandomBytes(48, 3);
  const uint32_t args[4] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer.data())), 48,
                            4, 4};
  int32_t result = -1;
  EXPECT_EQ(StackMoveOfCall4(reinterpret_cast<void*>(dll.process), args, &result), 0);
  EXPECT_EQ(result, 1);
  const uint32_t shortArgs[4] = {args[0], 47, 4, 4};
  EXPECT_EQ(StackMoveOfCall4(reinterpret_cast<void*>(dll.process), shortArgs, &result), 0);
  EXPECT_EQ(result, 0);
}

TEST(Dll, BothFunctionsRemoveTheirOwnArgumentsOn32BitX86) {
  CheckBothFunctionsRemoveTheirOwnArguments();
}

}  // namespace
}  // namespace rawbmp::wintest
