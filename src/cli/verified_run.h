// The render check of a batch (--verify): whether each page's result looks
// the same in the browser, and what is written because of it.
#pragma once

#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/report.h"
#include "verify/render_checker.h"

namespace zempral {

// The browser for the whole batch, with `targets` pages rendered at once.
// Nothing and a message when it cannot be had.
std::unique_ptr<verify::RenderChecker> StartRenderCheck(const CommandLine& cl, size_t targets, std::string& error);

struct CheckedResult {
  std::string bytes;  // what to write
  bool write = true;  // false: the page stays as it is
};

// Checks `result`, the page rewritten with the batch's options, as the mode
// asks, and notes the verdict in `page`. `path` is the page's file ("" for
// standard input); `in_place` says the result would replace it.
CheckedResult CheckResult(verify::RenderChecker& checker, const CommandLine& cl, const std::string& path,
                          const std::string& original, std::string result, bool in_place, PageReport& page);

// "p.htm: 表示が変わります（1633 → 1400 バイト、外した書き換え: 2）" and its kin.
std::string VerdictLine(const PageReport& page, const CommandLine& cl);

}  // namespace zempral
