// What a batch says about its pages: the summary line of each, the total
// line, and the JSON report.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zempral {

struct PageReport {
  std::string path;    // the page as it was named or found
  std::string output;  // where its result went ("" in place, "-" standard output)
  bool ok = false;
  bool unchanged = false;  // the result was the page's own bytes
  int64_t before = 0, after = 0;
  // The byte count at each status of its run (Reporter::StatusFigures).
  std::vector<std::pair<int, int64_t>> figures;
  std::vector<std::string> messages;
  std::string error;
  // The render check, when asked for: "same", "different" or "uncheckable"
  // for the rewrite with the options asked for, and the options the written
  // result leaves out (--verify=best).
  std::string verdict;
  std::vector<std::string> dropped;  // "2" for one of the ten, the name for an extra
  std::string verdict_reason;        // why it could not be checked
};

// The bytes each rewrite saved, in the order they ran: the count before it
// less the count before the next step (or at the end). The first rewrite
// that runs also carries the changes of the first tokenization (font size
// values, and options 0 and 4).
std::vector<std::pair<int, int64_t>> SavedByRewrite(const std::vector<std::pair<int, int64_t>>& figures);

// "p.htm: 1633 → 1233 バイト（24.5% 減）" and its kin; a failure's line is its
// error.
std::string SummaryLine(const PageReport& page, bool dry_run);
std::string TotalLine(const std::vector<PageReport>& pages, bool dry_run);

// One object a page, with the totals; paths that are not UTF-8 have their
// odd bytes replaced.
std::string ReportJson(const std::vector<PageReport>& pages, bool dry_run);

}  // namespace zempral
