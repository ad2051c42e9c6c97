// Option 9: removes font elements that only wrap a line break, and centring
// inside header cells that carry no alignment of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tokens/run.h"
#include "tokens/text.h"
#include "tokens/token_store.h"

namespace zempral {

void RemoveIneffectiveTags(Run& run);

// The indices below `end` of the tokens whose type may start a removal
// (tags named font or th), in order. A long list is read in `stretches`
// stretches at once, each on a thread of its own; the result does not
// depend on `stretches`.
std::vector<int64_t> FindRemovalStarts(const TokenStore& list, int64_t end, size_t stretches = 1);
// The same, read token by token on this thread.
std::vector<int64_t> PlainFindRemovalStarts(const TokenStore& list, int64_t end);

}  // namespace zempral
