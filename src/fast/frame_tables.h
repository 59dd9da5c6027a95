// The per-frame tables of the fast path. Every per-sample map is taken from
// the plain stage itself, run over the 256 values: a table is right by
// construction, whatever the settings.
#pragma once

#include <cstdint>

#include "color/color.h"
#include "color/color_kernels.h"
#include "lumachroma/lumachroma_kernels.h"
#include "settings/tuning_state.h"

namespace rawbmp::fast {

// ApplyToneCurve of every value.
void MakeToneTable(uint8_t table[256]);

// StretchLevels of every value with the frame's black point and contrast
// gain; returns table, or null when it leaves every value as it is.
const uint8_t* MakeStretchTable(const FrameSettings& settings, const TuningState& tuning,
                                uint8_t table[256]);

// Gamma, saturation, sharpening and the black levels of the luma/chroma rows.
LumaChromaTables MakeLumaChromaTables(const FrameSettings& settings, const TuningState& tuning,
                                      const BlackLevels& black);

// White balance by the gains above the black levels (of samples the tone
// curve has mapped), and the colour matrix.
ColorTables MakeColorTables(const BlackLevels& black, const WhiteBalanceGains& gains,
                            const ColorMatrix& matrix);

}  // namespace rawbmp::fast
