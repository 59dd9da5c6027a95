// Interrupted runs leave no partial output: the temporary file an output is
// written to is removed when SIGINT, SIGTERM or SIGHUP ends the command
// (interrupt.cpp; on Windows Ctrl+C, Ctrl+Break or closing the console,
// interrupt_win32.cpp).
#pragma once

#include <string>

namespace rawbmp::tool {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (they remove the
// registered temporary file and end the process with 128 + the signal's
// number) and ignores SIGPIPE, so that a closed standard output is a write
// error (EPIPE) instead of the end of the process.
void InstallInterruptHandlers();

// A temporary file beside path (path.XXXXXX, made by mkstemp) that the
// handlers remove. Up to eight are registered at a time, from any threads; a
// further one, made while eight are open, works the same but is not removed
// by the handlers.
class GuardedTempFile {
 public:
  GuardedTempFile() = default;
  ~GuardedTempFile();
  GuardedTempFile(const GuardedTempFile&) = delete;
  GuardedTempFile& operator=(const GuardedTempFile&) = delete;

  // Creates the file; its descriptor is fd(). False with errno set.
  bool Create(const std::string& path);
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the descriptor (if still open) and renames the file to target.
  // False with errno set; the file is then removed.
  bool CommitTo(const std::string& target);
  // Removes the file.
  void Discard();
  // The descriptor was closed by its owner (fclose of an fdopen'd stream).
  void ForgetDescriptor() { fd_ = -1; }

 private:
  // Forgets the file (with the guarded signals blocked).
  void Release();

  int fd_ = -1;
  int slot_ = -1;  // the handlers' slot, or -1
  std::string path_;
};

}  // namespace rawbmp::tool
