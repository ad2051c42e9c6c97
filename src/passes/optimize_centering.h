// Option 7: shares one center element between neighbouring centred blocks,
// joins side-by-side center elements and drops centring made redundant by
// an enclosing center element.
#pragma once

#include "tokens/run_state.h"
#include "tokens/text.h"

namespace zempral {

void OptimizeCentering(RunState& state, Text& document);

}  // namespace zempral
