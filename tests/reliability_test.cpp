// Hostile input and a batch killed at random moments: every input gives a
// sound result, and no page is ever lost or truncated.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/codec.h"
#include "app/file_io.h"
#include "app/run_driver.h"
#include "tests/test_support.h"

namespace zempral {
namespace {

namespace fs = std::filesystem;

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// With every option on, each input must give a result that encodes without
// loss and does not depend on earlier runs; with none, the input itself.
TEST(HostileInput, EveryInputGivesASoundResult) {
  std::string invalid;
  for (int i = 0; i < 200000; ++i) invalid += static_cast<char>(0x80 + (i * 37) % 128);
  std::string binary;
  for (int i = 0; i < 100000; ++i) binary += static_cast<char>((i * 131) % 256);
  const std::pair<const char*, std::string> inputs[] = {
      {"empty", ""},
      {"binary with NUL bytes", binary},
      {"a million < without >", std::string(1000000, '<')},
      {"raw-content start tag with no end", "<html><script>" + Repeat("a<b>c", 100000)},
      {"invalid CP932 everywhere", invalid},
      {"deeply nested tags", Repeat("<font size=2><b><p>", 300000) + "x" + Repeat("</p></b></font>", 300000)},
      {"deeply nested, never closed", Repeat("<font size=2><b>", 500000)},
      {"one tag of 5 MB", "<p " + std::string(5 << 20, 'a') + ">x</p>"},
      {"lead bytes before markup", Repeat("\x81<\x82>\x83\"", 100000)},
  };
  for (const auto& [name, page] : inputs) {
    RunState s;
    s.Check1 = AllOptions();
    s.BatchMode = true;
    const std::string out = RewriteBytes(s, page);
    EXPECT_EQ(RewriteBytes(s, page), out) << name << ": runs are independent";
    int64_t unencodable = 0;
    EncodeAnsi(DecodeAnsi(out), &unencodable);
    EXPECT_EQ(unencodable, 0) << name;
    s.Check1 = Options{};
    EXPECT_EQ(RewriteBytes(s, page), page) << name;
  }
}

class Folder {
 public:
  Folder() {
    std::string t = (fs::temp_directory_path() / "zempral-kill-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~Folder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A batch of 200 pages killed with SIGKILL at random moments: afterwards
// every page holds either its old or its new content, and a leftover
// temporary file is recognisable by its name.
TEST(KilledBatch, EveryPageIsOldOrNewNeverTruncated) {
  Folder dir;
  const std::string old_page =
      "<html><body>\r\n" + Repeat("<blockquote><font size=2>text text</font><br></blockquote>\r\n", 1500) + "</body></html>\r\n";
  std::vector<std::string> args = {ZEMPRAL_BINARY, "--quiet"};
  for (int i = 0; i < 200; ++i) {
    const fs::path p = dir.path() / ("page" + std::to_string(i) + ".htm");
    std::ofstream(p, std::ios::binary) << old_page;
    args.push_back(p.string());
  }
  // The new content, from a run on one copy.
  RunState s;
  s.Check1 = AllOptions();
  s.BatchMode = true;
  const std::string new_page = RewriteBytes(s, old_page);
  ASSERT_NE(new_page, old_page);

  std::mt19937 rng(2026);
  for (int round = 0; round < 4; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 200));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (auto& e : fs::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      if (name.find(kTempMarker) != std::string::npos) {
        EXPECT_EQ(name[0], '.') << name;
        fs::remove(e.path());  // what a user would clean up; never taken for a page
        continue;
      }
      const std::string content = test::ReadFileBytes(e.path());
      EXPECT_TRUE(content == old_page || content == new_page) << name << " has " << content.size() << " bytes";
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 200);
}

TEST(AwkwardNames, SpacesQuotesNewlinesAndNonUtf8Bytes) {
  Folder dir;
  const std::string page = "<html><blockquote>a</blockquote></html>";
  for (const std::string name : {"a b.htm", "it's \"x\".htm", "line\nbreak.htm", "\xff\xfe.htm", "-dash.htm"}) {
    const fs::path p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << page;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string arg = p.string();
      ::execl(ZEMPRAL_BINARY, ZEMPRAL_BINARY, "--quiet", "--", arg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
    EXPECT_EQ(test::ReadFileBytes(p), "<html><ul>a</ul></html>") << name;
  }
}

}  // namespace
}  // namespace zempral
