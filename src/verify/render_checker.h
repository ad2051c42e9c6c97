// Whether a rewritten page still looks the same in a real browser.
//
// One headless Chromium serves a whole run: it is started once, renders
// several pages at once (one target each) and is closed at the end. Each
// rendering is a full-page screenshot at a fixed width, and two renderings
// are the same when their decoded pixels are. The original is rendered
// twice; when those two differ the page cannot be checked. Everything the
// browser writes stays in a private temporary folder, which is removed at
// the end, also after an error or an interrupt.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zempral::verify {

enum class Verdict { kSame, kDifferent, kUncheckable };

struct RenderSettings {
  std::string program = "chromium";          // found on PATH
  int width = 1024;                          // CSS pixels, at one device pixel each
  int targets = 1;                           // pages rendered at once
  std::chrono::milliseconds timeout{20000};  // for each rendering of a page
};

class PageCheck;

class RenderChecker {
 public:
  // Starts the browser. Nothing, with a message for the user, when it is
  // not installed (`missing` is then set) or does not start.
  static std::unique_ptr<RenderChecker> Start(const RenderSettings& settings, std::string& error,
                                              bool* missing = nullptr);
  ~RenderChecker();
  RenderChecker(const RenderChecker&) = delete;
  RenderChecker& operator=(const RenderChecker&) = delete;

  // A page whose rewrites are to be checked: its path, so that its relative
  // addresses reach the files beside it (empty for a page read from standard
  // input, which is rendered from a private folder), and its bytes. Nothing
  // is written beside the page. Safe to call from several threads at once.
  std::unique_ptr<PageCheck> Open(const std::filesystem::path& page, std::string original);

  // The browser's process, for tests that make it crash.
  int BrowserPid() const;
  // The private folder, for tests that see it go.
  std::filesystem::path PrivateFolder() const;

  class Impl;

 private:
  explicit RenderChecker(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

class PageCheck {
 public:
  ~PageCheck();
  PageCheck(const PageCheck&) = delete;
  PageCheck& operator=(const PageCheck&) = delete;

  // The verdict for each candidate, rendered at once as far as the targets
  // allow. A candidate equal to the original is the same without rendering.
  // The original's two renderings are made by the first call that needs
  // them and kept for the later ones.
  std::vector<Verdict> Compare(const std::vector<std::string>& candidates);
  Verdict Compare(const std::string& candidate) { return Compare(std::vector<std::string>{candidate})[0]; }
  // Why the last candidate that could not be checked could not (a message
  // for the user); empty while every one could.
  const std::string& Reason() const;

 private:
  friend class RenderChecker;
  struct State;
  explicit PageCheck(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zempral::verify
