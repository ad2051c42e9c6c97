// The registry of rewrites: every rewrite a run can make, in the order they
// run, with what chooses it, its status kind, and how it leaves the
// document. The driver (run_driver.cpp) loops over this table; nothing
// else lists the rewrites.
#pragma once

#include <cstdint>
#include <span>

#include "tokens/options.h"
#include "tokens/run.h"
#include "tokens/text.h"

namespace zempral {

// How a rewrite leaves the document when it returns.
enum class Ending {
  kJoined,                // always the joined token list
  kJoinedIfFontsBalance,  // joined unless the font tags do not balance; then the
                          // tokens unjoined, the document as given
  kJoinedIfTokenized,     // joined when it was the first to tokenize
};

struct RewriteEntry {
  // The options that choose it (any one not clear), as bits 1 << option;
  // 0 for an extra rewrite.
  uint32_t options;
  // The extra rewrite's index in RunState::Extra and kExtraNames, or -1.
  int extra;
  // The status kind shown while it runs (its text: StatusText).
  int status_kind;
  Ending ending;
  void (*rewrite)(Run&);

  bool Chosen(const RunState& state) const;
};

constexpr uint32_t OptionBit(Option option) { return uint32_t{1} << static_cast<int>(option); }

// Every rewrite in its order: the ten options' (kBoldHeadings is read by
// the bold cells rewrite; kGenerator and kTrim are done by the first
// tokenization), then the extras in the order of kExtraNames.
std::span<const RewriteEntry> Rewrites();

}  // namespace zempral
