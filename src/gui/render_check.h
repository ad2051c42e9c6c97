// The window's render check: whether a run's result looks the same as its
// input in the browser, and the best mode, which keeps only the rewrites
// that leave the page looking the same. One browser serves the window: it
// is started by the first run that needs it and kept until Stop.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "tokens/run_state.h"

namespace zempral {

namespace verify {
class RenderChecker;
}

// What the check made of one run, for the save prompt and the status line.
struct RenderVerdict {
  bool shown = false;        // false: no browser, nothing to tell
  QString word;              // 表示は同じです, 表示が変わります or 確かめられません
  QString text;              // the word with what was dropped and why, for the prompt
  int64_t result_bytes = 0;  // the size of the result that is kept
};

class WindowRenderCheck {
 public:
  // `browser`: the program found on PATH, normally "chromium".
  explicit WindowRenderCheck(std::string browser);
  ~WindowRenderCheck();
  WindowRenderCheck(const WindowRenderCheck&) = delete;
  WindowRenderCheck& operator=(const WindowRenderCheck&) = delete;

  // Whether the browser program is installed; looked up afresh each time.
  bool BrowserInstalled() const;
  // The message for a user who asks for the best mode without it.
  QString MissingText() const;

  // On the run's thread, after `state` has rewritten `original` (read from
  // `path`) into `result`. Checks the result and, with `best`, replaces it
  // with the largest saving among the state's options and extras that looks
  // the same (the original when none does). The state's reporter says that
  // the check works. Without the browser a plain check tells nothing; the best mode then fails with `error`, as it
  // cannot keep its promise.
  bool Check(const RunState& state, const std::string& path, const std::string& original, std::string& result,
             bool best, RenderVerdict& verdict, QString& error);

  // Ends the browser; the next check starts it again.
  void Stop();

 private:
  std::string browser_;
  std::unique_ptr<verify::RenderChecker> checker_;
};

}  // namespace zempral
