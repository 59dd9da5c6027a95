// The per-frame work area: 4N bytes of the platform's virtual memory,
// reserved and committed at the start of a frame, decommitted and released
// at its end. Seen as the quarters Q0..Q3 of N bytes each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rawbmp {

class WorkArea {
 public:
  enum class Status { kReady, kReserveFailed, kCommitFailed };

  // Reserves and commits bytes; a failed commit gives the reservation back.
  explicit WorkArea(std::size_t bytes);
  // Releases whatever is still held.
  ~WorkArea();

  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;

  Status status() const { return status_; }
  uint8_t* data() const { return static_cast<uint8_t*>(base_); }

  // Decommits the range and, only if that succeeds, releases the reservation.
  void Release();

 private:
  void* base_ = nullptr;
  std::size_t bytes_ = 0;
  bool committed_ = false;
  Status status_ = Status::kReserveFailed;
};

}  // namespace rawbmp
