// The rewrites, in the order the run driver calls them. Each takes the run
// state and the document, and leaves the rewritten document behind.
#pragma once

#include "tokens/run_state.h"
#include "tokens/text.h"

namespace zempral {

// Option 8: blockquote start and end tags become ul.
void BlockquoteToList(RunState& state, Text& document);

}  // namespace zempral
