// The largest saving that still looks the same: which of the chosen
// rewrites to keep when together they change how a page looks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "verify/render_checker.h"

namespace zempral::verify {

// A set of rewrites: bit i is option i of the ten; a caller may give
// further rewrites of its own (the extras) the bits above them, and each
// is kept or dropped alone.
using OptionSet = uint32_t;

struct BestChoice {
  std::string bytes;      // the best rewrite that looks the same, else the original
  OptionSet dropped = 0;  // the chosen options it leaves out
  // kSame when `bytes` is a rewrite that looks the same; otherwise the
  // verdict of the rewrite with every chosen option, which says why none is.
  Verdict verdict = Verdict::kUncheckable;
};

// Gives the page rewritten with a set of options, nothing when that fails.
using Rewriter = std::function<std::optional<std::string>(OptionSet)>;

// `full` is the page rewritten with all of `chosen`. When it does not look
// like the original, each chosen option is tried alone, then the union of
// those that look the same alone, and then that union less the option that
// saved least alone, and so on until one looks the same (or none is left:
// the original). Option 6 only works inside option 5's rewrite, so the two
// are kept or dropped together.
BestChoice FindBest(PageCheck& check, const std::string& original, std::string full, OptionSet chosen,
                    const Rewriter& rewrite);

}  // namespace zempral::verify
