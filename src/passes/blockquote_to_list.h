// Option 8: blockquote start and end tags become ul.
#pragma once

#include "tokens/run_state.h"
#include "tokens/text.h"

namespace zempral {

void BlockquoteToList(RunState& state, Text& document);

}  // namespace zempral
