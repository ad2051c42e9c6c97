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
  // Lists whose growth writes nothing into the new entries, so that the
  // threads that fill them take their memory.
  template <typename T>
  using List = std::vector<T, TokenStore::UnwrittenAllocator<T>>;
  // Their indices, in list order.
  List<int64_t> tokens;
  // The places in `tokens` of the center end tags.
  List<size_t> center_ends;
  // The places in `tokens` of those that can matter outside an open run of
  // blocks (and inside a table): table and center tags, and the tags that
  // open a run. The others only matter in an open run outside tables.
  List<size_t> outside_runs;
  // For each of those, +1 for a table start tag, -1 for a table end tag,
  // and 0 for the others.
  List<int8_t> depth_changes;
};

// The candidates of the whole list, read in `stretches` stretches at once
// (one or more), each on a thread of its own; the result does not depend on
// `stretches`.
CentringCandidates FindCentringCandidates(const TokenStore& list, size_t stretches = 1);
// The same, read token by token on this thread.
CentringCandidates PlainFindCentringCandidates(const TokenStore& list);

// Writes `text` without its centring attributes (' align="center"', any
// case) to `out`, taken out one at a time, the leftmost first, until none
// is left (so also one that a removal brings together), and returns
// whether there was any; `out` is left as it was when there was none.
bool StripCentringInto(TextView text, Text& out);
// The same by the general replacement.
bool PlainStripCentringInto(TextView text, Text& out);
// Whether a tag holds align="center" in any case, searched for from its
// second letter on; PlainHoldsCentreAlign searches for the whole.
bool HoldsCentreAlign(TextView t);
bool PlainHoldsCentreAlign(TextView t);

// The first index in [from, to) (to at most the list's size) whose token is
// a tag or raw block holding "</body" (any case), or `to`.
int64_t FindBodyEnd(const TokenStore& list, int64_t from, int64_t to);
// The same, read token by token.
int64_t PlainFindBodyEnd(const TokenStore& list, int64_t from, int64_t to);

}  // namespace zempral
