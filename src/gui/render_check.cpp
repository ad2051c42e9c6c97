#include "gui/render_check.h"

#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <array>
#include <csignal>
#include <optional>
#include <thread>

#include "app/batch.h"
#include "engine/string_resources.h"
#include "verify/best_options.h"
#include "verify/render_checker.h"

namespace zempral {

namespace {

QString FromText(TextView text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

QString Word(verify::Verdict verdict) {
  switch (verdict) {
    case verify::Verdict::kSame: return QStringLiteral("表示は同じです");
    case verify::Verdict::kDifferent: return QStringLiteral("表示が変わります");
    case verify::Verdict::kUncheckable: break;
  }
  return QStringLiteral("確かめられません");
}

// The set's rewrites by their captions: the ten's bits first, then the
// extras' above them.
QString Captions(verify::OptionSet set) {
  QStringList captions;
  for (const auto& info : kOptionTable) {
    if ((set >> info.index) & 1) captions << FromText(info.caption);
  }
  for (int e = 0; e < kExtraCount; ++e) {
    if ((set >> (kOptionCount + e)) & 1) captions << FromText(StringResource(kExtraCaptions + e));
  }
  return captions.join(QStringLiteral("、"));
}

verify::OptionSet Chosen(const RunState& state) {
  verify::OptionSet set = 0;
  for (int i = 0; i < kOptionCount; ++i) {
    if (state.Ticked(static_cast<Option>(i))) set |= verify::OptionSet{1} << i;
  }
  for (int e = 0; e < kExtraCount; ++e) {
    if (state.Extra[static_cast<size_t>(e)]) set |= verify::OptionSet{1} << (kOptionCount + e);
  }
  return set;
}

// Pages rendered at once: the best mode compares each rewrite alone in one
// go.
int Targets() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)); }

// A signal that ends the window must remove both the temporary files being
// written (the file layer's handler) and the browser with its folder (the
// render check's, which takes the signals over when the browser first
// starts). The two are chained: the file layer's handler removes the files
// and raises the signal again with its usual effect; that signal waits
// while this handler runs, and meets the render check's handler once it
// returns, which ends the browser and then the process by the signal.
constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, 3> g_files_handlers{};
std::array<struct sigaction, 3> g_browser_handlers{};

bool IsHandler(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

void FilesThenBrowser(int sig) {
  for (size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (kEndingSignals[i] != sig) continue;
    g_files_handlers[i].sa_handler(sig);
    ::sigaction(sig, &g_browser_handlers[i], nullptr);
  }
}

// Before the browser's first start: the handlers as they were.
void SaveFilesHandlers() {
  for (size_t i = 0; i < kEndingSignals.size(); ++i) ::sigaction(kEndingSignals[i], nullptr, &g_files_handlers[i]);
}

// After it: where the render check has put its handler in place of the
// file layer's, both run. False while the render check has taken none over.
bool ChainHandlers() {
  bool taken = false;
  for (size_t i = 0; i < kEndingSignals.size(); ++i) {
    ::sigaction(kEndingSignals[i], nullptr, &g_browser_handlers[i]);
    if (g_browser_handlers[i].sa_handler == g_files_handlers[i].sa_handler) continue;
    taken = true;
    if (!IsHandler(g_files_handlers[i]) || !IsHandler(g_browser_handlers[i])) continue;
    struct sigaction both = g_files_handlers[i];
    both.sa_handler = FilesThenBrowser;
    ::sigaction(kEndingSignals[i], &both, nullptr);
  }
  return taken;
}

}  // namespace

WindowRenderCheck::WindowRenderCheck(std::string browser) : browser_(std::move(browser)) {}

WindowRenderCheck::~WindowRenderCheck() = default;

bool WindowRenderCheck::BrowserInstalled() const {
  return !QStandardPaths::findExecutable(QString::fromStdString(browser_)).isEmpty();
}

QString WindowRenderCheck::MissingText() const {
  return QStringLiteral(
             "ブラウザ %1 が見つかりません。表示が変わる書き換えを外すには、表示を確かめる Debian のパッケージ "
             "chromium が必要です（apt-get install chromium）。")
      .arg(QString::fromStdString(browser_));
}

void WindowRenderCheck::Stop() { checker_.reset(); }

bool WindowRenderCheck::Check(const RunState& state, const std::string& path, const std::string& original,
                              std::string& result, bool best, RenderVerdict& verdict, QString& error) {
  verdict = RenderVerdict();
  if (!checker_) {
    verify::RenderSettings settings;
    settings.program = browser_;
    settings.targets = Targets();
    std::string why;
    bool missing = false;
    // The render check installs its signal handlers once, at its first
    // start in the process.
    static bool chained = false;
    if (!chained) SaveFilesHandlers();
    checker_ = verify::RenderChecker::Start(settings, why, &missing);
    if (!chained) chained = ChainHandlers();
    if (!checker_) {
      if (best) {
        error = QString::fromStdString(why);
        return false;
      }
      // A browser that is not there has nothing to say; one that would not
      // start is worth a word.
      if (!missing) {
        verdict.shown = true;
        verdict.word = Word(verify::Verdict::kUncheckable);
        verdict.text = verdict.word + QStringLiteral(": ") + QString::fromStdString(why);
      }
      verdict.result_bytes = static_cast<int64_t>(result.size());
      return true;
    }
  }
  state.reporter->SetStatus(u"表示を確かめています");
  const auto check = checker_->Open(path, original);
  verify::Verdict outcome = verify::Verdict::kUncheckable;
  QStringList lines;
  if (best) {
    // The other sets are rewritten on a state of their own, which reports
    // nothing: the window shows the run of every chosen rewrite.
    RunState quiet;
    quiet.Threads = state.Threads;
    const auto rewrite = [&](verify::OptionSet set) -> std::optional<std::string> {
      for (int i = 0; i < kOptionCount; ++i) quiet.Check1[static_cast<size_t>(i)] = (set >> i) & 1;
      for (int e = 0; e < kExtraCount; ++e) quiet.Extra[static_cast<size_t>(e)] = (set >> (kOptionCount + e)) & 1;
      std::string bytes, why;
      if (!TryRewrite(quiet, std::string(original), bytes, path, why)) return std::nullopt;
      return bytes;
    };
    auto choice = verify::FindBest(*check, original, std::move(result), Chosen(state), rewrite);
    outcome = choice.verdict;
    result = std::move(choice.bytes);
    lines << Word(outcome);
    if (choice.dropped != 0) lines << QStringLiteral("外した書き換え: ") + Captions(choice.dropped);
    if (outcome != verify::Verdict::kSame && result == original) lines << QStringLiteral("元のままです");
  } else {
    outcome = check->Compare(result);
    lines << Word(outcome);
  }
  if (outcome == verify::Verdict::kUncheckable && !check->Reason().empty()) {
    lines[0] += QStringLiteral(": ") + QString::fromStdString(check->Reason());
  }
  verdict.shown = true;
  verdict.word = Word(outcome);
  verdict.text = lines.join(u'\n');
  verdict.result_bytes = static_cast<int64_t>(result.size());
  return true;
}

}  // namespace zempral
