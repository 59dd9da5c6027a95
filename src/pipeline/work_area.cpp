/*
 * Obtains a block of virtual memory in two steps, reserve then commit, records in status_ which
 * step failed, and gives the block back in reverse order.
 */
#include "pipeline/work_area.h"

#include "platform/platform.h"

namespace rawbmp {

WorkArea::WorkArea(std::size_t bytes) : bytes_(bytes) {
  const platform::Api& api = platform::Current();
  base_ = api.ReserveAddressSpace(bytes);
  if (base_ == nullptr) {
    status_ = Status::kReserveFailed;
    return;
  }
  if (!api.CommitMemory(base_, bytes)) {
    api.ReleaseAddressSpace(base_, bytes);
    base_ = nullptr;
    status_ = Status::kCommitFailed;
    return;
  }
  committed_ = true;
  status_ = Status::kReady;
}

WorkArea::~WorkArea() { Release(); }

void WorkArea::Release() {
  // Null after a failed constructor or an earlier Release, so the destructor may follow an
  // explicit Release.
  if (base_ == nullptr) return;
  const platform::Api& api = platform::Current();
  if (committed_ && api.DecommitMemory(base_, bytes_)) api.ReleaseAddressSpace(base_, bytes_);
  base_ = nullptr;
  committed_ = false;
}

}  // namespace rawbmp
