// Option 9: removes font elements that only wrap a line break, and centring
// inside header cells that carry no alignment of their own.
#pragma once

#include "tokens/run.h"
#include "tokens/text.h"

namespace zempral {

void RemoveIneffectiveTags(Run& run);
}  // namespace zempral
