/*
 * Drives the engine and the built binary for the tests and turns what comes back into comparable
 * text. A fragment is wrapped and widened to 16-bit text, run with one option ticked, and compared
 * after both sides are escaped to printable UTF-8. Corpus checks list the pages, read and decode
 * each one, and feed the first result through the same run again. Command-line tests work in a
 * temporary folder and get back an exit status with the captured standard error.
 */
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "codec/codec.h"
#include "codec/utf8.h"
#include "engine/run_driver.h"

namespace zempral::test {

Text RunOptionAlone(Option option, Text document, Reporter* reporter, int threads) {
  RunState state;
  // Comes before SetOption, since assigning the whole set later would wipe the ticked option.
  state.Check1 = Options{};
  state.SetOption(option, kTicked);
  state.Threads = threads;
  if (reporter != nullptr) state.reporter = reporter;
  // Rewrites the by-value parameter in place, so the caller's text stays as it was for comparison.
  RunPasses(state, document);
  return document;
}

Text Wrap(std::string_view before, const char* fragment, std::string_view after) {
  return U(std::string(before) + fragment + std::string(after));
}

void ExpectRewrites(Option option, std::string_view before, std::string_view after,
                    std::initializer_list<RewriteCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(Show(RunOptionAlone(option, Wrap(before, c.input, after))), Show(Wrap(before, c.expected, after)))
        << "option " << static_cast<int>(option) << ": " << c.input;
  }
}

void ExpectCorpusPagesStable(Option option) {
  const auto pages = CorpusPages();
  // The skip returns from this function only; statements after the call in the test body still
  // run.
  if (pages.empty()) GTEST_SKIP() << "corpus not found";
  int changed = 0;
  for (const auto& page : pages) {
    const Text input = DecodeAnsi(ReadFileBytes(page));
    const Text once = RunOptionAlone(option, input);
    if (once != input) ++changed;
    EXPECT_EQ(RunOptionAlone(option, once), once) << "option " << static_cast<int>(option) << ": " << page;
  }
  EXPECT_GT(changed, 0) << "option " << static_cast<int>(option);
}

std::u16string U(std::string_view utf8) { return FromUtf8(utf8); }

// Works unit by unit, so a surrogate pair prints as two escapes. Doubling the backslash keeps a
// literal "\r" in the text distinct from a real CR.
std::string Show(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\\')
      out += "\\\\";
    else if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c < 0xE000)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    } else if (c < 0x80)
      out += static_cast<char>(c);
    else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Three-byte form: U+3042 gives E3 81 82.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string ShowBytes(std::string_view bytes) {
  std::string out;
  // Unsigned, so that byte 0x82 prints as \x82 instead of being sign-extended.
  for (unsigned char c : bytes) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c >= 0x20 && c < 0x7F && c != '\\')
      out += static_cast<char>(c);
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

std::filesystem::path CorpusDir() {
  std::filesystem::path dir = ZEMPRAL_CORPUS_DIR;
  std::error_code ec;
  // With an error code, a missing folder gives false instead of throwing.
  if (std::filesystem::is_directory(dir, ec)) return dir;
  return {};
}

std::vector<std::filesystem::path> CorpusPages() {
  std::vector<std::filesystem::path> pages;
  auto dir = CorpusDir();
  if (dir.empty()) return pages;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    auto ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".htm" || ext == ".html") pages.push_back(e.path());
  }
  // Directory iteration has no specified order; sorting makes runs repeatable.
  std::sort(pages.begin(), pages.end());
  return pages;
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  // A file that can't be opened yields an empty string.
  ss << in.rdbuf();
  return ss.str();
}

void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

Result RunZempral(const std::filesystem::path& dir, const std::string& args, const std::string& prefix) {
  // Placed beside `dir`, not in it, so the capture never shows up among the folder's own files.
  const std::filesystem::path err = dir.parent_path() / (dir.filename().string() + ".stderr");
  const std::string cmd =
      "cd '" + dir.string() + "' && " + prefix + "'" + ZEMPRAL_BINARY + "' " + args + " 2>'" + err.string() + "'";
  const int raw = std::system(cmd.c_str());
  // A normal shell exit gives its code, anything else -1. The capture must be read before it is
  // removed.
  Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFileBytes(err)};
  std::filesystem::remove(err);
  return r;
}

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so it needs a writable buffer.
  std::string t = (std::filesystem::temp_directory_path() / "zempral-test-XXXXXX").string();
  path_ = ::mkdtemp(t.data());
}

TempDir::~TempDir() {
  std::error_code ec;
  // Filesystem errors land in `ec` and are dropped, so cleanup doesn't throw them from a
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  // Not recursive: a subfolder counts as one name.
  for (auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zempral::test
