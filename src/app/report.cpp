/*
 * Turns the results of a batch into text for the caller to print or store; nothing is written here
 * and no state is kept between calls. The total line and the JSON totals both come from Sum, so
 * they agree for the same pages. The JSON also breaks each successful page's saving down by
 * rewrite, which SavedByRewrite derives from the recorded byte counts.
 */
#include "app/report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "tokens/options.h"

namespace zempral {

namespace {

// 200 to 150 bytes gives "25.0%", and growth from 200 to 250 gives "-25.0%". An empty page gives
// "0.0%" instead of a division by zero.
std::string Percent(int64_t before, int64_t after) {
  char buf[32];
  const double saved = before > 0 ? 100.0 * static_cast<double>(before - after) / static_cast<double>(before) : 0.0;
  std::snprintf(buf, sizeof buf, "%.1f%%", saved);
  return buf;
}

struct Totals {
  int64_t files = 0, failed = 0, unchanged = 0, before = 0, after = 0;
};

Totals Sum(const std::vector<PageReport>& pages) {
  Totals t;
  for (const auto& p : pages) {
    ++t.files;
    if (!p.ok) {
      // A failed page counts as a file, but its sizes stay out of the sums, so the total
      // percentage covers the successful pages alone.
      ++t.failed;
      continue;
    }
    if (p.unchanged) ++t.unchanged;
    t.before += p.before;
    t.after += p.after;
  }
  return t;
}

}  // namespace

// For example, (9, 1000), (tokenizing, 980), (8, 900), (end, 850) gives (9, 100), (8, 50): the 980
// is skipped, so what changed around that tokenization is credited to option 9.
std::vector<std::pair<int, int64_t>> SavedByRewrite(const std::vector<std::pair<int, int64_t>>& figures) {
  std::vector<std::pair<int, int64_t>> saved;
  for (size_t i = 0; i < figures.size(); ++i) {
    if (figures[i].first == kTokenizingStatus || figures[i].first == kEndStatus) continue;
    size_t next = i + 1;
    while (next < figures.size() && figures[next].first == kTokenizingStatus) ++next;
    // With no later count there is nothing to subtract, so a run whose figures stop early loses
    // its last entry.
    if (next == figures.size()) break;
    saved.emplace_back(figures[i].first, figures[i].second - figures[next].second);
  }
  return saved;
}

std::string SummaryLine(const PageReport& page, bool dry_run) {
  if (!page.ok) return page.error;
  std::string line = page.path + ": ";
  // Equal sizes do not prove equal bytes, so `unchanged` picks the wording.
  if (page.before == page.after) {
    line += std::to_string(page.before) + " バイト（" + (page.unchanged ? "変わりません" : "大きさは同じです");
  } else {
    line += std::to_string(page.before) + " → " + std::to_string(page.after) + " バイト（" +
            Percent(page.before, page.after) + " 減";
  }
  line += dry_run ? "、試しなので書き込みません）" : "）";
  for (const auto& m : page.messages) line += " " + m;
  return line;
}

std::string TotalLine(const std::vector<PageReport>& pages, bool dry_run) {
  const Totals t = Sum(pages);
  std::string line = "合計 " + std::to_string(t.files) + " ファイル: " + std::to_string(t.before) + " → " +
                     std::to_string(t.after) + " バイト（" + Percent(t.before, t.after) + " 減）、変わらない " +
                     std::to_string(t.unchanged) + "、失敗 " + std::to_string(t.failed);
  if (dry_run) line += "（試しなので何も書き込んでいません）";
  return line;
}

std::string ReportJson(const std::vector<PageReport>& pages, bool dry_run) {
  using nlohmann::json;
  json files = json::array();
  for (const auto& p : pages) {
    json f = {{"path", p.path}, {"ok", p.ok}};
    if (!p.output.empty()) f["output"] = p.output;
    if (p.ok) {
      f["bytes_before"] = p.before;
      f["bytes_after"] = p.after;
      f["unchanged"] = p.unchanged;
      json saved = json::array();
      for (const auto& [option, bytes] : SavedByRewrite(p.figures)) {
        // The ten by their numbers, the extras by their names.
        const int extra = option - kExtraKind;
        // Only an index inside kExtraNames is looked up; any other option is written as its
        // number.
        json name = extra >= 0 && extra < kExtraCount ? json(kExtraNames[static_cast<size_t>(extra)]) : json(option);
        saved.push_back({{"option", std::move(name)}, {"saved", bytes}});
      }
      f["saved_by_rewrite"] = std::move(saved);
      if (!p.messages.empty()) f["messages"] = p.messages;
      // An empty verdict leaves out all three keys, so readers of the report must treat them as
      // optional.
      if (!p.verdict.empty()) {
        f["verdict"] = p.verdict;
        f["dropped_options"] = p.dropped;
        if (!p.verdict_reason.empty()) f["verdict_reason"] = p.verdict_reason;
      }
    } else {
      f["error"] = p.error;
    }
    files.push_back(std::move(f));
  }
  const Totals t = Sum(pages);
  const json report = {{"dry_run", dry_run},
                       {"files", std::move(files)},
                       {"totals",
                        {{"files", t.files},
                         {"failed", t.failed},
                         {"unchanged", t.unchanged},
                         {"bytes_before", t.before},
                         {"bytes_after", t.after}}}};
  // By default dump throws on a string that is not UTF-8, and one odd path would cost the report
  // of the whole batch.
  return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace zempral
