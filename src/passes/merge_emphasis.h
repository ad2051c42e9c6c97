// Option 3: joins neighbouring runs of the same emphasis element (strong, b,
// u, em, i) into one element.
#pragma once

#include "tokens/run.h"

namespace zempral {

// Leaves the tokens it emptied in the list; the next pass's compaction drops them.
void MergeEmphasis(Run& run);

}  // namespace zempral
