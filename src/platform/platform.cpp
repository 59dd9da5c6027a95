#include "platform/platform.h"

namespace rawbmp::platform {

Api& Current() {
  static Api api = NativeApi();
  return api;
}

}  // namespace rawbmp::platform
