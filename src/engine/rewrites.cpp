#include "engine/rewrites.h"

#include <array>

#include "passes/blockquote_to_list.h"
#include "passes/bold_to_headers.h"
#include "passes/extras.h"
#include "passes/font_size_pass.h"
#include "passes/merge_emphasis.h"
#include "passes/optimize_centering.h"
#include "passes/remove_ineffective_tags.h"

namespace zempral {

namespace {

// The generator tag and the trimming are done by the first tokenization.
// When a rewrite before has already made it, a later tokenization applies
// nothing, and splitting and joining the document gives it back unchanged:
// the step is only reported.
void TokenizeOnce(Run& run) {
  RunState& state = run.State();
  if (run.TokensValid()) {
    ShowStatus(state, kTokenizingStatus, 0);
    state.Progress().Start(run.Length());
    state.Progress().Hide();
  } else {
    run.Tokenize();
    run.Join();
  }
}

// A rewrite of one option that joins at its end.
constexpr RewriteEntry OfOption(Option option, void (*rewrite)(Run&)) {
  return {OptionBit(option), -1, StatusKindOf(option), Ending::kJoined, rewrite};
}

// An extra rewrite; every extra joins at its end.
constexpr RewriteEntry OfExtra(ExtraRewrite extra, void (*rewrite)(Run&)) {
  return {0, static_cast<int>(IndexOf(extra)), StatusKindOf(extra), Ending::kJoined, rewrite};
}

constexpr std::array<RewriteEntry, 7 + kExtraCount> kRewrites = {{
    OfOption(Option::kIneffective, RemoveIneffectiveTags),
    OfOption(Option::kBlockquote, BlockquoteToList),
    OfOption(Option::kEmphasis, MergeEmphasis),
    OfOption(Option::kBoldCells, BoldToHeaders),
    OfOption(Option::kCentering, OptimizeCentering),
    // It shows the status of each of its two options as it comes to it.
    {OptionBit(Option::kFontBracketing) | OptionBit(Option::kBigSmall), -1, StatusKindOf(Option::kFontBracketing),
     Ending::kJoinedIfFontsBalance, FontSizePass},
    {OptionBit(Option::kTrim) | OptionBit(Option::kGenerator), -1, kTokenizingStatus, Ending::kJoinedIfTokenized,
     TokenizeOnce},
    OfExtra(ExtraRewrite::kNewlines, ExtraNewlines),
    OfExtra(ExtraRewrite::kComments, ExtraComments),
    OfExtra(ExtraRewrite::kSpaces, ExtraSpaces),
    OfExtra(ExtraRewrite::kQuotes, ExtraQuotes),
    OfExtra(ExtraRewrite::kDefaults, ExtraDefaults),
    OfExtra(ExtraRewrite::kEndTags, ExtraEndTags),
    OfExtra(ExtraRewrite::kDocTags, ExtraDocTags),
}};

// The extras stand in the order of kExtraNames, each once.
constexpr bool ExtrasInTheirOrder() {
  int next = 0;
  for (const RewriteEntry& entry : kRewrites) {
    if (entry.extra >= 0 && entry.extra != next++) return false;
  }
  return next == kExtraCount;
}
static_assert(ExtrasInTheirOrder(), "one line per extra rewrite, in the order of kExtraNames");

}  // namespace

bool RewriteEntry::Chosen(const RunState& state) const {
  if (extra >= 0) return state.Extra[static_cast<size_t>(extra)];
  for (int k = 0; k < kOptionCount; ++k) {
    if ((options >> k & 1) != 0 && !state.Clear(static_cast<Option>(k))) return true;
  }
  return false;
}

std::span<const RewriteEntry> Rewrites() { return kRewrites; }

}  // namespace zempral
