// Scratch rows carved out of one block of memory, 64-byte aligned. A pass
// lays its rows out in one function, run twice: once over no memory to
// measure the block it needs, once over the block to carve it, so the size
// and the layout cannot disagree.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rawbmp::fast {

// Rows padded to whole 16-byte units.
inline std::size_t RowStride(std::size_t samples) { return (samples + 15) / 16 * 16; }

class ScratchCarver {
 public:
  static constexpr std::size_t kAlignment = 64;

  // Measures only: Take returns null.
  ScratchCarver() = default;
  // Carves the block at base, which must hold Bytes() of the measuring run.
  explicit ScratchCarver(uint8_t* base)
      : base_(base), start_(reinterpret_cast<std::uintptr_t>(base)), next_(start_) {}

  template <class T>
  T* Take(std::size_t count) {
    next_ = (next_ + kAlignment - 1) / kAlignment * kAlignment;
    const std::uintptr_t at = next_;
    next_ += count * sizeof(T);
    return base_ == nullptr ? nullptr : reinterpret_cast<T*>(at);
  }

  // The block size the layout needs, whatever the alignment of its base.
  std::size_t Bytes() const { return static_cast<std::size_t>(next_ - start_) + kAlignment - 1; }

 private:
  uint8_t* base_ = nullptr;
  std::uintptr_t start_ = 0;
  std::uintptr_t next_ = 0;
};

}  // namespace rawbmp::fast
