// The largest saving that still looks the same: which of the chosen
// rewrites to keep when together they change how a page looks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "verify/render_checker.h"

namespace zempral::verify {

// A set of rewrites: bit i is rewrite i of the ten; the caller may give
// further rewrites the bits after those (each is tried like one of the ten).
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
// The verdict for each candidate page (PageCheck::Compare).
using Judge = std::function<std::vector<Verdict>(const std::vector<std::string>&)>;

// `full` is the page rewritten with all of `chosen`. When it does not look
// like the original, each chosen option is tried alone, then the union of
// those that look the same alone. When that union does not look the same
// either, the set is built up instead: from the option that saves most
// alone, each of the others in the order of what they save alone joins it
// when the page with it still looks the same, so that one option that
// does not go with the rest costs only its own saving. Option 6 only works
// inside option 5's rewrite, so the two are kept or dropped together.
BestChoice FindBest(const Judge& judge, const std::string& original, std::string full, OptionSet chosen,
                    const Rewriter& rewrite);
inline BestChoice FindBest(PageCheck& check, const std::string& original, std::string full, OptionSet chosen,
                           const Rewriter& rewrite) {
  return FindBest([&check](const std::vector<std::string>& pages) { return check.Compare(pages); }, original,
                  std::move(full), chosen, rewrite);
}

}  // namespace zempral::verify
