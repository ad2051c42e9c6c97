#include "verify/best_options.h"

#include <algorithm>
#include <vector>

namespace zempral::verify {

namespace {

constexpr OptionSet Bit(int option) { return OptionSet{1} << option; }

// A set of options that is kept or dropped whole, with the page it gives
// alone and what that saves.
struct Unit {
  OptionSet options;
  int64_t saved = 0;
  std::string bytes;
};

// The units of `chosen` that look the same alone, the one saving most
// first (between equal savings the lower option). Option 6 without 5 does
// nothing, so it stays in `base`, every set, as it was asked for.
std::vector<Unit> UnitsThatLookTheSame(const Judge& judge, const std::string& original, OptionSet chosen,
                                       OptionSet base, const Rewriter& rewrite) {
  std::vector<Unit> units;
  for (int option = 0; option < static_cast<int>(8 * sizeof(OptionSet)); ++option) {
    if (option == 6 || (chosen & Bit(option)) == 0) continue;
    const OptionSet options = option == 5 ? chosen & (Bit(5) | Bit(6)) : Bit(option);
    auto bytes = rewrite(base | options);
    if (!bytes) continue;
    const int64_t saved = static_cast<int64_t>(original.size()) - static_cast<int64_t>(bytes->size());
    units.push_back({options, saved, std::move(*bytes)});
  }
  std::vector<std::string> alone;
  for (auto& u : units) alone.push_back(std::move(u.bytes));
  const std::vector<Verdict> verdicts = judge(alone);
  std::vector<Unit> kept;
  for (size_t i = 0; i < units.size(); ++i) {
    if (verdicts[i] != Verdict::kSame) continue;
    units[i].bytes = std::move(alone[i]);
    kept.push_back(std::move(units[i]));
  }
  std::ranges::sort(kept, [](const Unit& a, const Unit& b) {
    return a.saved != b.saved ? a.saved > b.saved : a.options < b.options;
  });
  return kept;
}

}  // namespace

BestChoice FindBest(const Judge& judge, const std::string& original, std::string full, OptionSet chosen,
                    const Rewriter& rewrite) {
  BestChoice choice;
  choice.verdict = judge({full})[0];
  if (choice.verdict == Verdict::kSame) {
    choice.bytes = std::move(full);
    return choice;
  }
  const OptionSet base = (chosen & Bit(5)) == 0 ? chosen & Bit(6) : 0;
  const OptionSet all_units = chosen & ~base;
  std::vector<Unit> kept = UnitsThatLookTheSame(judge, original, chosen, base, rewrite);
  if (kept.empty()) {
    choice.bytes = original;
    choice.dropped = all_units;
    return choice;
  }
  choice.verdict = Verdict::kSame;
  OptionSet every = 0;
  for (const Unit& u : kept) every |= u.options;
  // The union of them all, unless it is the full rewrite, known already.
  if (kept.size() > 1 && every != all_units) {
    if (auto bytes = rewrite(base | every); bytes && judge({*bytes})[0] == Verdict::kSame) {
      choice.bytes = std::move(*bytes);
      choice.dropped = all_units & ~every;
      return choice;
    }
  }
  // Built up one unit at a time; the first looks the same alone.
  OptionSet set = kept.front().options;
  std::string bytes = std::move(kept.front().bytes);
  for (size_t k = 1; k < kept.size(); ++k) {
    auto with = rewrite(base | set | kept[k].options);
    if (!with) continue;
    // The same bytes look the same without being rendered again.
    if (*with != bytes && judge({*with})[0] != Verdict::kSame) continue;
    set |= kept[k].options;
    bytes = std::move(*with);
  }
  choice.bytes = std::move(bytes);
  choice.dropped = all_units & ~set;
  return choice;
}

}  // namespace zempral::verify
