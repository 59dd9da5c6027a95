/*
 * Holds the one process-wide state, built on the first State() call.
 */
#include "interface/process_state.h"

namespace rawbmp {

ProcessState& State() {
  static ProcessState state;
  return state;
}

}  // namespace rawbmp
