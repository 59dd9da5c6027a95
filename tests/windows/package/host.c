/* A C host of rawbmp.dll, linked with the zip's import library as a capture
 * program is:
 *   host IN W H OUT [WORD]
 * reads the W*H raw samples of IN, sets the parameter word WORD (decimal or
 * 0x hex) when it is given, runs ProcessRawData and writes the 3*W*H bytes of
 * the bitmap to OUT. Exit status 0 when the frame was processed, 1 when it
 * was refused (nothing is written then), 2 for a usage or file error.
 * It calls KERNEL32 alone, no C runtime: built with HOST_FREESTANDING its
 * entry point is HostEntry (an MSVC-style link with /nodefaultlib), without
 * it main (MinGW, or the CMake project). */
#include "rawbmp.h"
#include "win32_host_api.h"

static char arguments[4096];

static void Say(const char* text) {
  unsigned long done = 0;
  unsigned long length = 0;
  while (text[length] != '\0') ++length;
  WriteFile(GetStdHandle(HOST_STD_ERROR), text, length, &done, 0);
}

/* Splits the command line at spaces (a word may be in double quotes). */
static int SplitArguments(char** words, int most) {
  const char* line = GetCommandLineA();
  int count = 0;
  unsigned long at = 0;
  while (*line != '\0' && count < most && at + 1 < sizeof(arguments)) {
    char end = ' ';
    while (*line == ' ' || *line == '\t') ++line;
    if (*line == '\0') break;
    if (*line == '"') {
      end = '"';
      ++line;
    }
    words[count++] = &arguments[at];
    while (*line != '\0' && *line != end && !(end == ' ' && *line == '\t') &&
           at + 1 < sizeof(arguments))
      arguments[at++] = *line++;
    if (*line == end) ++line;
    arguments[at++] = '\0';
  }
  return count;
}

static int ParseNumber(const char* text, uint32_t* value) {
  uint32_t base = 10, result = 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  if (*text == '\0') return 0;
  for (; *text != '\0'; ++text) {
    uint32_t digit;
    if (*text >= '0' && *text <= '9') digit = (uint32_t)(*text - '0');
    else if (base == 16 && *text >= 'a' && *text <= 'f') digit = (uint32_t)(*text - 'a' + 10);
    else if (base == 16 && *text >= 'A' && *text <= 'F') digit = (uint32_t)(*text - 'A' + 10);
    else return 0;
    result = result * base + digit;
  }
  *value = result;
  return 1;
}

static int Transfer(const char* name, void* data, unsigned long size, int writing) {
  unsigned long done = 0;
  int ok;
  void* file = CreateFileA(name, writing ? HOST_GENERIC_WRITE : HOST_GENERIC_READ, 0, 0,
                           writing ? HOST_CREATE_ALWAYS : HOST_OPEN_EXISTING, 0, 0);
  if (file == HOST_INVALID_HANDLE) return 0;
  ok = writing ? WriteFile(file, data, size, &done, 0) : ReadFile(file, data, size, &done, 0);
  CloseHandle(file);
  return ok && done == size;
}

static int Run(void) {
  char* words[8];
  uint32_t width, height, word;
  uint8_t* buffer;
  int32_t result;
  const int count = SplitArguments(words, 8);
  if ((count != 5 && count != 6) || !ParseNumber(words[2], &width) ||
      !ParseNumber(words[3], &height) || (count == 6 && !ParseNumber(words[5], &word)) ||
      width == 0 || height == 0 || width > 16384 || height > 16384) {
    Say("usage: host IN W H OUT [WORD]\n");
    return 2;
  }
  buffer = (uint8_t*)VirtualAlloc(0, 3ul * width * height, HOST_MEM_COMMIT_RESERVE,
                                  HOST_PAGE_READWRITE);
  if (buffer == 0 || !Transfer(words[1], buffer, width * height, 0)) {
    Say("host: cannot read the frame\n");
    return 2;
  }
  if (count == 6) SetParameters(&word);
  result = ProcessRawData(buffer, 3 * width * height, width, height);
  if (result == 1 && !Transfer(words[4], buffer, 3 * width * height, 1)) {
    Say("host: cannot write the bitmap\n");
    return 2;
  }
  VirtualFree(buffer, 0, HOST_MEM_RELEASE);
  return result == 1 ? 0 : 1;
}

#ifdef HOST_FREESTANDING
void HostEntry(void) { ExitProcess((unsigned int)Run()); }
#else
int main(void) { return Run(); }
#endif
