// Loads the test pool DLL, runs tasks on 8 threads with workers that would
// stay idle for ten minutes, and returns from main: the process must end
// at once, not when the workers would have left.
//   rawbmp_pool_exit_helper POOL_DLL
#include <windows.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HMODULE pool = LoadLibraryA(argv[1]);
  if (pool == nullptr) return 3;
  auto run = reinterpret_cast<int (*)(uint32_t, uint32_t, uint32_t)>(
      reinterpret_cast<void*>(GetProcAddress(pool, "RawbmpPoolTestRun")));
  if (run == nullptr || run(8, 64, 600000) != 1) return 4;
  std::printf("pool exit helper: ran\n");
  return 0;  // the workers are still waiting
}
