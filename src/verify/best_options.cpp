#include "verify/best_options.h"

#include <algorithm>
#include <vector>

namespace zempral::verify {

namespace {

constexpr OptionSet Bit(int option) { return OptionSet{1} << option; }

}  // namespace

BestChoice FindBest(PageCheck& check, const std::string& original, std::string full, OptionSet chosen,
                    const Rewriter& rewrite) {
  BestChoice choice;
  choice.verdict = check.Compare(full);
  if (choice.verdict == Verdict::kSame) {
    choice.bytes = std::move(full);
    return choice;
  }
  // The units that are kept or dropped whole. Option 6 without 5 does
  // nothing, so it stays in every set as it was asked for.
  const OptionSet base = (chosen & Bit(5)) == 0 ? chosen & Bit(6) : 0;
  struct Unit {
    OptionSet options;
    int64_t saved = 0;  // alone
    std::string bytes;  // alone
  };
  std::vector<Unit> units;
  for (int option = 0; option < 32; ++option) {
    if (option == 6 || (chosen & Bit(option)) == 0) continue;
    const OptionSet options = option == 5 ? chosen & (Bit(5) | Bit(6)) : Bit(option);
    auto bytes = rewrite(base | options);
    if (!bytes) continue;
    const int64_t saved = static_cast<int64_t>(original.size()) - static_cast<int64_t>(bytes->size());
    units.push_back({options, saved, std::move(*bytes)});
  }
  std::vector<std::string> alone;
  for (auto& u : units) alone.push_back(std::move(u.bytes));
  const std::vector<Verdict> verdicts = check.Compare(alone);
  std::vector<Unit> kept;
  for (size_t i = 0; i < units.size(); ++i) {
    if (verdicts[i] != Verdict::kSame) continue;
    units[i].bytes = std::move(alone[i]);
    kept.push_back(std::move(units[i]));
  }
  // The one saving least goes first; between equal savings the higher option.
  std::sort(kept.begin(), kept.end(), [](const Unit& a, const Unit& b) {
    return a.saved != b.saved ? a.saved > b.saved : a.options < b.options;
  });
  const OptionSet all_units = chosen & ~base;
  while (!kept.empty()) {
    OptionSet set = 0;
    for (const Unit& u : kept) set |= u.options;
    choice.dropped = all_units & ~set;
    if (kept.size() == 1) {
      // Known to look the same already.
      choice.verdict = Verdict::kSame;
      choice.bytes = std::move(kept.front().bytes);
      return choice;
    }
    // When every option looks the same alone but not all of them together,
    // that set is the full rewrite, already known.
    if (set != all_units) {
      if (auto bytes = rewrite(base | set); bytes && check.Compare(*bytes) == Verdict::kSame) {
        choice.verdict = Verdict::kSame;
        choice.bytes = std::move(*bytes);
        return choice;
      }
    }
    kept.pop_back();
  }
  choice.bytes = original;
  choice.dropped = all_units;
  return choice;
}

}  // namespace zempral::verify
