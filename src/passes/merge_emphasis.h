// Option 3: joins neighbouring runs of the same emphasis element (strong, b,
// u, em, i) into one element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tokens/run.h"
#include "tokens/text.h"
#include "tokens/token_store.h"

namespace zempral {

// Leaves the tokens it emptied in the list; the next pass's compaction drops them.
void MergeEmphasis(Run& run);

// One byte a token of the list: 1 to 5 for a bare start tag of strong, b,
// u, em or i (in any case), 6 to 10 for the bare end tag, 0 for any other
// token. Found in `parts` stretches of the list at once.
constexpr uint8_t kLastEmphasisCode = 10;
using EmphasisCodeList = std::vector<uint8_t, TokenStore::UnwrittenAllocator<uint8_t>>;
EmphasisCodeList EmphasisCodes(const TokenStore& list, size_t parts = 1);

}  // namespace zempral
