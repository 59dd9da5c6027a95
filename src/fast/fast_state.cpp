/*
 * One function-local static, built on the first call, serves every caller.
 */
#include "fast/fast_state.h"

namespace rawbmp::fast {

FastState& FastStateOf() {
  static FastState state;
  return state;
}

}  // namespace rawbmp::fast
