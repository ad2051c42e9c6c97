// The render check where no browser can be driven (the Windows build): the
// command line says so when --verify is asked for, and nothing else of the
// check is ever reached.
#include "cli/verified_run.h"

namespace zempral {

namespace verify {
RenderChecker::~RenderChecker() = default;
}  // namespace verify

std::unique_ptr<verify::RenderChecker> StartRenderCheck(const CommandLine&, size_t, std::string& error) {
  error = "この版では表示の確認（--verify）は使えません";
  return nullptr;
}

CheckedResult CheckResult(verify::RenderChecker&, const CommandLine&, const std::string&, const std::string&,
                          std::string result, bool, PageReport&) {
  return {std::move(result), true};
}

std::string VerdictLine(const PageReport&, const CommandLine&) { return {}; }

}  // namespace zempral
