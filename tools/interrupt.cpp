#include "interrupt.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rawbmp::tool {

namespace {

// The registered temporary files, one a slot (the command writes several
// PNG files at once, on threads of their own). The handlers read them, so
// they live in static storage; a slot's path is filled before the slot is
// armed and changed only after it is disarmed, with the three signals blocked
// on the thread that changes it.
constexpr int kSlots = 8;
char gTempPath[kSlots][PATH_MAX + 8];
volatile sig_atomic_t gTempArmed[kSlots] = {};
std::atomic<bool> gTempTaken[kSlots] = {};

constexpr int kGuardedSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnInterrupt(int signal) {
  for (int i = 0; i < kSlots; ++i)
    if (gTempArmed[i]) unlink(gTempPath[i]);
  _exit(128 + signal);
}

// Blocks the guarded signals for the life of the object.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kGuardedSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int s : kGuardedSignals) sigaddset(&action.sa_mask, s);
  for (int s : kGuardedSignals) sigaction(s, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

GuardedTempFile::~GuardedTempFile() { Discard(); }

bool GuardedTempFile::Create(const std::string& path) {
  Discard();
  std::string pattern = path + ".XXXXXX";
  for (int i = 0; i < kSlots && pattern.size() < sizeof(gTempPath[i]); ++i) {
    bool expected = false;
    if (!gTempTaken[i].compare_exchange_strong(expected, true)) continue;
    SignalBlock block;
    std::memcpy(gTempPath[i], pattern.c_str(), pattern.size() + 1);
    fd_ = mkstemp(gTempPath[i]);
    if (fd_ < 0) {
      const int saved = errno;
      gTempTaken[i] = false;
      errno = saved;
      return false;
    }
    path_ = gTempPath[i];
    gTempArmed[i] = 1;
    slot_ = i;
    return true;
  }
  fd_ = mkstemp(&pattern[0]);
  if (fd_ < 0) return false;
  path_ = pattern;
  return true;
}

bool GuardedTempFile::CommitTo(const std::string& target) {
  if (path_.empty()) {
    errno = EBADF;
    return false;
  }
  // A failed close can report a late write error, so it prevents the rename.
  bool ok = fd_ < 0 || close(fd_) == 0;
  fd_ = -1;
  SignalBlock block;
  if (ok) ok = std::rename(path_.c_str(), target.c_str()) == 0;
  const int saved = errno;
  if (!ok) unlink(path_.c_str());
  Release();
  errno = saved;
  return ok;
}

void GuardedTempFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (path_.empty()) return;
  SignalBlock block;
  unlink(path_.c_str());
  Release();
}

void GuardedTempFile::Release() {
  if (slot_ >= 0) {
    gTempArmed[slot_] = 0;
    gTempTaken[slot_] = false;
    slot_ = -1;
  }
  path_.clear();
}

}  // namespace rawbmp::tool
