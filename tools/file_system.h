// What the command asks of the file system and the terminal, in one form for
// POSIX (file_system_posix.cpp) and one for Windows (file_system_win32.cpp),
// so that the rest of tools/ is the same on both. Failures set errno, as the
// POSIX calls do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace rawbmp::tool::fs {

enum class FileType { kRegular, kDirectory, kFifo, kOther };

struct FileStatus {
  FileType type = FileType::kOther;
  uint64_t size = 0;
  // The same for two names of one file, different for two files.
  uint64_t device = 0;
  uint64_t inode = 0;
  // POSIX only (0 on Windows): the permission bits, the owner and the group.
  unsigned mode = 0;
  unsigned owner = 0;
  unsigned group = 0;
};

// What separates a path's folders: "/", and on Windows "\\" too.
#ifdef _WIN32
constexpr const char* kPathSeparators = "/\\";
inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }
#else
constexpr const char* kPathSeparators = "/";
inline bool IsPathSeparator(char c) { return c == '/'; }
#endif

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// What the path names, through symbolic links. False with errno set.
bool StatusOf(const std::string& path, FileStatus& status);
// What an open descriptor is. False with errno set.
bool StatusOf(int fd, FileStatus& status);

// Opens the file for reading its bytes as they are; a FIFO's open does not
// wait for a writer when nonblocking is set. -1 with errno set.
int OpenForReading(const std::string& path, bool nonblocking);
void Close(int fd);
// Reads until size bytes have come or the input ends, waiting out
// interruptions and a non-blocking descriptor with nothing to read yet. The
// bytes read, or -1 with errno set.
long long ReadUpTo(int fd, uint8_t* out, std::size_t size);
// A stream that writes to the descriptor (and closes it with fclose).
FILE* StreamOver(int fd, const char* mode);

bool IsTerminal(int fd);
// Whether the file could be opened for reading. False with errno set.
bool CanRead(const std::string& path);
// The names in a folder ("." and ".." left out), in no order. False with
// errno set when it cannot be read.
bool ListFolder(const std::string& folder, std::vector<std::string>& names);
// The absolute name of an existing path, with links, "." and ".." resolved.
bool ResolvedPath(const std::string& path, std::string& resolved);
// Gives a newly written file the mode (and, where allowed, the owner and
// group) of the file it replaces, or the usual mode of a new file when
// replaced is nullptr.
void GiveModeOf(int fd, const FileStatus* replaced);

}  // namespace rawbmp::tool::fs
