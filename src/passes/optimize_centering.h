// Option 7: shares one center element between neighbouring centred blocks,
// joins side-by-side center elements and drops centring made redundant by
// an enclosing center element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tokens/run.h"
#include "tokens/text.h"
#include "tokens/token_store.h"

namespace zempral {

void OptimizeCentering(Run& run);

// The tags the sharing walk can act on, found in one reading of the list
// before the walks: table tags, center tags, and tags whose text begins
// "<p", "<l" or "<h" (any case).
struct CentringCandidates {
  // Their indices, in list order.
  std::vector<int64_t> tokens;
  // The places in `tokens` of the center end tags.
  std::vector<size_t> center_ends;
  // The places in `tokens` of those that can matter outside an open run of
  // blocks (and inside a table): table and center tags, and the tags that
  // open a run. The others only matter in an open run outside tables.
  std::vector<size_t> outside_runs;
  // For each of those, +1 for a table start tag, -1 for a table end tag,
  // and 0 for the others.
  std::vector<int8_t> depth_changes;
};

// The candidates of the whole list, read in `stretches` stretches at once
// (one or more), each on a thread of its own; the result does not depend on
// `stretches`.
CentringCandidates FindCentringCandidates(const TokenStore& list, size_t stretches = 1);
// The same, read token by token on this thread.
CentringCandidates PlainFindCentringCandidates(const TokenStore& list);

}  // namespace zempral
