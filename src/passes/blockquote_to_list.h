// Option 8: blockquote start and end tags become ul.
#pragma once

#include "tokens/run.h"
#include "tokens/text.h"

namespace zempral {

void BlockquoteToList(Run& run);

}  // namespace zempral
