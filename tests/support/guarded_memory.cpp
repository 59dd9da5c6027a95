/*
 * Maps whole pages with an inaccessible page on either side and places the requested bytes against
 * one of the two.
 */
#include "support/guarded_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

namespace rawbmp::test {

GuardedBuffer::GuardedBuffer(std::size_t bytes, bool atStart) : bytes_(bytes) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 5000 bytes take 8192, and data_ starts 3192
  // bytes into them by default.
  const std::size_t usable = (bytes + page - 1) / page * page;
  mappingBytes_ = usable + 2 * page;
  void* base = mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::runtime_error("mmap for guarded memory failed");
  mapping_ = static_cast<uint8_t*>(base);
  if (mprotect(mapping_, page, PROT_NONE) != 0 ||
      mprotect(mapping_ + page + usable, page, PROT_NONE) != 0) {
    // A throwing constructor runs no destructor, so the mapping is released here.
    munmap(mapping_, mappingBytes_);
    throw std::runtime_error("mprotect for the guard pages failed");
  }
  data_ = atStart ? mapping_ + page : mapping_ + page + usable - bytes;
}

GuardedBuffer::~GuardedBuffer() { munmap(mapping_, mappingBytes_); }

}  // namespace rawbmp::test
