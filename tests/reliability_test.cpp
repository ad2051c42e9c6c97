// Hostile input and a batch killed at random moments: every input gives a
// sound result, and no page is ever lost or truncated.
#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "app/batch.h"
#include "app/file_io.h"
#include "codec/codec.h"
#include "engine/run_driver.h"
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
// Many pages at once are flushed and renamed in groups: a kill at any moment
// still leaves each page old or new.
TEST(KilledBatch, EveryPageIsOldOrNewNeverTruncated) {
  Folder dir;
  const std::string old_page = "<html><body>\r\n" +
                               Repeat("<blockquote><font size=2>text text</font><br></blockquote>\r\n", 1500) +
                               "</body></html>\r\n";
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

// Runs zempral with `args`; `in_child` runs in the new process before it
// starts (to change its user, say). Returns the wait status; the messages
// go to `err` when it is given.
int Spawn(const std::vector<std::string>& args, const std::function<void()>& in_child = {}, const fs::path& err = {}) {
  std::vector<std::string> all = {ZEMPRAL_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!err.empty()) {
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      ::dup2(fd, 2);
    }
    if (in_child) in_child();
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

std::string AclText(const fs::path& p) {
  acl_t acl = ::acl_get_file(p.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return "no ACL";
  char* text = ::acl_to_any_text(acl, nullptr, ',', 0);
  std::string out = text;
  ::acl_free(text);
  ::acl_free(acl);
  return out;
}

std::string Xattr(const fs::path& p, const char* name) {
  char value[256];
  const ssize_t n = ::getxattr(p.c_str(), name, value, sizeof value);
  return n < 0 ? "missing" : std::string(value, static_cast<size_t>(n));
}

// A page of another user, with setuid and setgid bits, an ACL entry for
// another user (whose mask is wider than the owning group's bits) and an
// extended attribute: after a rewrite by root it has them all still, and
// the owning group has gained nothing.
TEST(KeptAttributes, OwnerSetIdBitsAclAndExtendedAttributes) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a page to another user needs root";
  Folder dir;
  const fs::path page = dir.path() / "p.htm";
  std::ofstream(page, std::ios::binary) << "<html><blockquote>a</blockquote></html>";
  ASSERT_EQ(::chown(page.c_str(), kNobody, kNogroup), 0);
  ASSERT_EQ(::chmod(page.c_str(), 06775), 0);
  acl_t acl = ::acl_from_text("u::rwx,u:65534:rw-,g::r--,m::rw-,o::r-x");
  ASSERT_NE(acl, nullptr);
  const bool acl_set = ::acl_set_file(page.c_str(), ACL_TYPE_ACCESS, acl) == 0;
  ::acl_free(acl);
  if (!acl_set || ::setxattr(page.c_str(), "user.note", "hello", 5, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no ACL or extended attribute";
  }
  ::chmod(page.c_str(), 06775);  // setting the ACL cleared the set-id bits
  const std::string acl_before = AclText(page);
  ASSERT_EQ(Spawn({"--quiet", page.string()}), 0);
  EXPECT_EQ(test::ReadFileBytes(page), "<html><ul>a</ul></html>");
  struct stat st {};
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNogroup);
  EXPECT_EQ(st.st_mode & 07777, 06775u);
  EXPECT_EQ(AclText(page), acl_before);
  EXPECT_NE(acl_before.find("group::r--"), std::string::npos) << acl_before;
  EXPECT_EQ(Xattr(page, "user.note"), "hello");
}

// Only root may give a file away. A user who may replace a page of root's
// (the folder is theirs) gets a page of their own, without the setuid and
// setgid bits that would now be theirs, and is told so.
TEST(KeptAttributes, AnOwnerThatCannotBeKeptLosesTheSetIdBitsAndIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  Folder dir;
  ::chmod(dir.path().c_str(), 0755);
  const fs::path site = dir.path() / "site";
  fs::create_directory(site);
  ASSERT_EQ(::chown(site.c_str(), kNobody, kNogroup), 0);
  const fs::path page = site / "p.htm";
  std::ofstream(page, std::ios::binary) << "<html><blockquote>a</blockquote></html>";
  ASSERT_EQ(::chmod(page.c_str(), 06755), 0);
  const fs::path err = dir.path() / "err";
  const int status = Spawn(
      {page.string()},
      [] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
      },
      err);
  ASSERT_TRUE(ExitedWith(status, 0)) << status << " " << test::ReadFileBytes(err);
  EXPECT_EQ(test::ReadFileBytes(page), "<html><ul>a</ul></html>");
  struct stat st {};
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  const std::string said = test::ReadFileBytes(err);
  EXPECT_NE(said.find("元の所有者とグループ（0:0）を保てない"), std::string::npos) << said;
  EXPECT_NE(said.find("setuid/setgid ビットは外しました"), std::string::npos) << said;
}

// Attributes the file system will not take for the new file: the page
// stays as it was, and the message says why.
TEST(KeptAttributes, AttributesThatCannotBeCopiedKeepThePage) {
  Folder dir;
  const fs::path page = dir.path() / "p.htm";
  const std::string old_page = "<html><blockquote>a</blockquote></html>";
  std::ofstream(page, std::ios::binary) << old_page;
  if (::setxattr(page.c_str(), "user.note", "hello", 5, 0) != 0) GTEST_SKIP() << "no extended attributes here";
  TestFileFaults() = FileFaults{};
  TestFileFaults().fail_attributes = true;
  RunState s;
  s.Check1 = AllOptions();
  std::string error;
  EXPECT_FALSE(RewriteFile(s, page.string(), page.string(), error));
  TestFileFaults() = FileFaults{};
  EXPECT_NE(error.find("p.htm: 拡張属性を写せません"), std::string::npos) << error;
  EXPECT_EQ(test::ReadFileBytes(page), old_page);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Another user swaps the page between a regular file and a link to a file
// they cannot read, as fast as they can, while it is rewritten again and
// again. Whatever each rewrite met, the other file never gets the page's
// content, and the page never gets the other file's.
TEST(LinkRace, ASwappedPageNeverMixesTwoFiles) {
  Folder dir;
  const fs::path secret = dir.path() / "secret";
  fs::create_directory(secret);
  const std::string secret_text = "secret text with no markup\n";
  std::ofstream(secret / "data", std::ios::binary) << secret_text;
  const fs::path site = dir.path() / "site";
  fs::create_directory(site);
  const std::string old_page = "<html><blockquote>a</blockquote></html>";
  const std::string new_page = "<html><ul>a</ul></html>";
  std::ofstream(site / "p.htm", std::ios::binary) << old_page;
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int k = 0; !stop; ++k) {
      if (k % 2 == 0) {
        std::error_code ec;
        fs::create_symlink(secret / "data", site / "link", ec);
        ::rename((site / "link").c_str(), (site / "p.htm").c_str());
      } else {
        std::ofstream(site / "file", std::ios::binary) << old_page;
        ::rename((site / "file").c_str(), (site / "p.htm").c_str());
      }
    }
  });
  RunState s;
  s.Check1 = AllOptions();
  int failed = 0;
  for (int run = 0; run < 300; ++run) {
    std::string error;
    const std::string page = (site / "p.htm").string();
    if (!RewriteFile(s, page, page, error)) ++failed;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(test::ReadFileBytes(secret / "data"), secret_text);
  for (const auto& e : fs::directory_iterator(site)) {
    if (fs::is_symlink(e.symlink_status()) || !e.is_regular_file()) continue;
    const std::string content = test::ReadFileBytes(e.path());
    EXPECT_TRUE(content == old_page || content == new_page) << e.path().filename() << ": " << content;
  }
  EXPECT_LT(failed, 300);
}

// The file a result is to replace is put aside for another while the result
// is written: nothing is replaced, and the message says why.
TEST(LinkRace, ATargetSwappedWhileTheResultIsWrittenIsLeftAlone) {
  Folder dir;
  const fs::path out = dir.path() / "out.htm";
  for (const bool existed : {true, false}) {
    fs::remove(out);
    if (existed) std::ofstream(out, std::ios::binary) << "old";
    std::string error;
    WriteOptions how;
    how.to_disk = false;
    const bool written = WriteFileAtomically(
        out,
        [&](const std::function<bool(std::string_view)>& write) {
          std::ofstream(dir.path() / "other", std::ios::binary) << "someone else's";
          ::rename((dir.path() / "other").c_str(), out.c_str());
          return write("result");
        },
        error, how);
    EXPECT_FALSE(written) << existed;
    EXPECT_NE(error.find("out.htm: 途中で別のファイルに置き換えられました"), std::string::npos) << error;
    EXPECT_EQ(test::ReadFileBytes(out), "someone else's");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << existed;
  }
}

// SIGTERM, SIGINT or SIGHUP in the middle of a batch on four threads: no
// temporary file is left, every page is old or new, and the process ends
// by that signal (or had finished before it came).
TEST(SignalledBatch, TemporaryFilesGoAndEveryPageIsOldOrNew) {
  Folder dir;
  const std::string old_page = "<html><body>\r\n" +
                               Repeat("<blockquote><font size=2>text text</font><br></blockquote>\r\n", 3000) +
                               "</body></html>\r\n";
  std::vector<std::string> args = {"--quiet", "-j", "4"};
  for (int i = 0; i < 200; ++i) {
    const fs::path p = dir.path() / ("page" + std::to_string(i) + ".htm");
    args.push_back(p.string());
  }
  RunState s;
  s.Check1 = AllOptions();
  const std::string new_page = RewriteBytes(s, old_page);
  std::mt19937 rng(2027);
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int round = 0; round < 6; ++round) {
    for (size_t i = 3; i < args.size(); ++i) std::ofstream(args[i], std::ios::binary) << old_page;
    const int sig = signals[round % 3];
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The signals as a shell leaves them for a command it runs.
      for (const int k : signals) ::signal(k, SIG_DFL);
      std::vector<std::string> all = {ZEMPRAL_BINARY};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 150));
    ::kill(pid, sig);
    // A process that hangs on its way out is a failure, not a test that
    // never ends.
    int status = 0;
    for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; ++waited) {
      if (waited == 600) {
        ADD_FAILURE() << "still running a minute after signal " << sig;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == sig) || ExitedWith(status, 0)) << status;
    size_t pages = 0;
    for (auto& e : fs::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(name.find(kTempMarker), std::string::npos) << "left after signal " << sig << ": " << name;
      const std::string content = test::ReadFileBytes(e.path());
      EXPECT_TRUE(content == old_page || content == new_page) << name << " has " << content.size() << " bytes";
      ++pages;
    }
    EXPECT_EQ(pages, 200u);
  }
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
