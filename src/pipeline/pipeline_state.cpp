/*
 * Gives every caller the same PipelineState, constructed on the first call.
 */
#include "pipeline/pipeline_state.h"

namespace rawbmp {

PipelineState& PipelineStateOf() {
  static PipelineState state;
  return state;
}

}  // namespace rawbmp
