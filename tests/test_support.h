// Helpers shared by the tests: literals in UTF-8, escaped printing, corpus access.
#pragma once

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tokens/reporter.h"
#include "tokens/run.h"

namespace zempral::test {

// One rewrite on a document held in its variable.
inline void Apply(void (*rewrite)(Run&), RunState& state, Text& document) {
  Run run(state, document);
  rewrite(run);
}
// `page` after one rewrite on `threads` threads, as the text it leaves.
inline Text ApplyOnThreads(void (*rewrite)(Run&), const Text& page, int threads) {
  RunState state;
  state.Threads = threads;
  Text document = page;
  Run run(state, document);
  rewrite(run);
  run.Release();
  return document;
}
// The options the font size rewrite reads: bit 0 of `mode` the bracketing
// (kFontBracketing), bit 1 the size conversions (kBigSmall).
inline void ChooseFontModes(RunState& state, int mode) {
  state.SetOption(Option::kFontBracketing, mode & 1);
  state.SetOption(Option::kBigSmall, (mode >> 1) & 1);
}

// `document` rewritten through the driver by one option alone, on
// `threads` threads; with a reporter given, the run's reports go to it.
Text RunOptionAlone(Option option, Text document, Reporter* reporter = nullptr, int threads = 1);

// A fragment and what the rewrite makes of it, placed between `before` and
// `after` so that the walk reaches it with neighbours on both sides.
struct RewriteCase {
  const char* input;
  const char* expected;
};
inline constexpr std::string_view kBody = "<html><body>";
inline constexpr std::string_view kBodyEnd = "</body></html>";
Text Wrap(std::string_view before, const char* fragment, std::string_view after);
void ExpectRewrites(Option option, std::string_view before, std::string_view after,
                    std::initializer_list<RewriteCase> cases);
// Every corpus page, with the option alone: the run ends, a second run on
// its output changes nothing, and some page is changed (or the property
// says nothing). Skips when the corpus is absent.
void ExpectCorpusPagesStable(Option option);

// UTF-8 to the engine's 16-bit text (only for test literals, which are valid UTF-8).
std::u16string U(std::string_view utf8);
// The engine's text as UTF-8, with CR, LF, tab and non-printing units escaped,
// so that failures show invisible characters.
std::string Show(std::u16string_view text);
std::string ShowBytes(std::string_view bytes);

// Keeps everything a run reports, for tests to look at.
class RecordingReporter final : public Reporter {
 public:
  void SetStatus(TextView text) override { statuses.emplace_back(text); }
  void ProgressStart(int64_t maximum) override { starts.push_back(maximum); }
  void ProgressStep(int64_t value) override { steps.push_back(value); }
  void ProgressHide() override { ++hides; }
  void Message(TextView text) override { messages.emplace_back(text); }
  std::vector<Text> statuses, messages;
  std::vector<int64_t> starts, steps;
  int hides = 0;
};

// The shared corpus folder, or an empty path when it is not beside the checkout.
std::filesystem::path CorpusDir();
// Every HTML page of the corpus (sorted), empty when the corpus is absent.
std::vector<std::filesystem::path> CorpusPages();
std::string ReadFileBytes(const std::filesystem::path& path);
void Write(const std::filesystem::path& path, const std::string& bytes);

// What a run of the zempral binary gave: its exit status and standard error.
struct Result {
  int status;
  std::string err;
};
// Runs the zempral binary through the shell in `dir`; `args` is shell text
// and `prefix` comes before the program (e.g. "VAR=x ").
Result RunZempral(const std::filesystem::path& dir, const std::string& args, const std::string& prefix = "");

// A fresh folder under the system's temporary folder, removed with all it
// holds at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }
  // The names in the folder, sorted.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path path_;
};

// `rounds` copies of `items` one after another, each in its own shuffled
// order, for tests that want every item in many neighbourhoods.
template <typename T, size_t N>
std::vector<T> ShuffledRounds(const T (&items)[N], int rounds, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<T> out;
  for (int round = 0; round < rounds; ++round) {
    std::vector<T> some(std::begin(items), std::end(items));
    std::shuffle(some.begin(), some.end(), rng);
    out.insert(out.end(), some.begin(), some.end());
  }
  return out;
}

}  // namespace zempral::test
