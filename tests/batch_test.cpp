// Batch mode: arguments to files, rewriting in place, failures that keep the
// original, and the command line's exit statuses.
#include "app/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/command_line.h"
#include "app/file_io.h"
#include "engine/run_driver.h"
#include "tests/test_support.h"

namespace zempral {
namespace {

namespace fs = std::filesystem;

const std::string kPage = "<html><body>\r\n<blockquote>a</blockquote>\r\n</body></html>\r\n";
const std::string kRewritten = "<html><body>\r\n<ul>a</ul>\r\n</body></html>\r\n";

using test::Result;
using test::RunZempral;
using test::TempDir;
using test::Write;

TEST(WildcardMatch, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.htm", "a.htm", true},  {"*.htm", "a.html", false}, {"a?c", "abc", true},
      {"a?c", "ac", false},      {"*", "x", true},           {"a*b*c", "aXbYbZc", true},
      {"A.htm", "a.htm", false}, {"?.htm", "あ.htm", true},  {"*x*", "abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(MatchArgument, FirstRegularFileInByteOrder) {
  auto lister = [](const std::string& folder) {
    EXPECT_EQ(folder, "site/");
    return std::vector<FolderEntry>{
        {"b.htm", true}, {".a.htm", true}, {"a.htm.d", false}, {"c.htm", true}, {"B.htm", true}};
  };
  EXPECT_EQ(MatchArgument("site/*.htm", lister), "site/B.htm");
  EXPECT_EQ(MatchArgument("site/?.htm", lister), "site/B.htm");
  EXPECT_EQ(MatchArgument("site/c*", lister), "site/c.htm");
  EXPECT_EQ(MatchArgument("site/a.htm*", lister), std::nullopt);  // folders and dot names never match
  EXPECT_EQ(MatchArgument("site/", lister), std::nullopt);
  EXPECT_EQ(MatchArgument("", lister), std::nullopt);
}

TEST(CommandLine, OptionsAndUsage) {
  CommandLine cl;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"a.htm"}, cl, error));
  EXPECT_EQ(cl.options, AllOptions());
  ASSERT_TRUE(ParseCommandLine({"--options=9,3", "a.htm"}, cl, error));
  EXPECT_EQ(cl.options, (Options{0, 0, 0, 1, 0, 0, 2, 0, 0, 1}));
  ASSERT_TRUE(ParseCommandLine({"-O", "5", "a.htm"}, cl, error));
  EXPECT_EQ(cl.options, (Options{0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
  ASSERT_TRUE(ParseCommandLine({"--options=5,6", "-o", "-", "--", "-x"}, cl, error));
  EXPECT_EQ(cl.options, (Options{0, 0, 0, 0, 0, 1, 1, 0, 0, 0}));
  EXPECT_EQ(cl.files, std::vector<std::string>{"-x"});
  ASSERT_TRUE(ParseCommandLine({"--options=none", "-"}, cl, error));
  EXPECT_EQ(cl.options, (Options{0, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(cl.encoding, Encoding::kAuto);
  ASSERT_TRUE(ParseCommandLine({"-E", "euc-jp", "a.htm"}, cl, error));
  EXPECT_EQ(cl.encoding, Encoding::kEucJp);
  ASSERT_TRUE(ParseCommandLine({"--encoding=iso-2022-jp", "a.htm"}, cl, error));
  EXPECT_EQ(cl.encoding, Encoding::kIso2022Jp);
  for (const auto& bad : std::vector<std::vector<std::string>>{{"--options=", "a"},
                                                               {"--options=10", "a"},
                                                               {"--options=1,,2", "a"},
                                                               {"-O"},
                                                               {"--bogus", "a"},
                                                               {"--output=x", "a", "b"},
                                                               {"-o", "x"},
                                                               {"--jobs=0", "a"},
                                                               {"-j", "x", "a"},
                                                               {"--encoding=sjis", "a"},
                                                               {"-E", "UTF-8", "a"}}) {
    EXPECT_FALSE(ParseCommandLine(bad, cl, error)) << bad[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(Batch, RewritesEveryNamedFileInPlace) {
  TempDir dir;
  Write(dir / "one.htm", kPage);
  Write(dir / "two.htm", kPage);
  ::chmod((dir / "two.htm").c_str(), 0640);
  const Result r = RunZempral(dir.path(), "--verbose one.htm two.htm");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::ReadFileBytes(dir / "one.htm"), kRewritten);
  EXPECT_EQ(test::ReadFileBytes(dir / "two.htm"), kRewritten);
  EXPECT_EQ(fs::status(dir / "two.htm").permissions(), fs::perms(0640));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"one.htm", "two.htm"}));  // no temporary file left
  const std::string status =
      "one.htm: (" + std::to_string(kRewritten.size()) + "/" + std::to_string(kPage.size()) + "バイト)終了\n";
  EXPECT_NE(r.err.find(status), std::string::npos) << r.err;
}

// A page that comes back as it was is not replaced: same file, same time,
// its hard links still one file; alone and among others.
TEST(Batch, APageThatComesBackAsItWasIsLeftAlone) {
  TempDir dir;
  const std::string plain = "<p>nothing to rewrite</p>\r\n";
  for (const std::string args : {"same.htm", "same.htm other.htm", "-j 1 --verbose same.htm other.htm"}) {
    Write(dir / "same.htm", plain);
    Write(dir / "other.htm", kPage);
    fs::remove(dir / "link.htm");
    fs::create_hard_link(dir / "same.htm", dir / "link.htm");
    struct timespec old_time[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "same.htm").c_str(), old_time, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat((dir / "same.htm").c_str(), &before), 0);
    const Result r = RunZempral(dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat after {};
    ASSERT_EQ(::stat((dir / "same.htm").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << args;
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000) << args;
    EXPECT_EQ(after.st_nlink, 2u) << args;
    EXPECT_EQ(test::ReadFileBytes(dir / "same.htm"), plain);
    if (args != "same.htm") {
      EXPECT_EQ(test::ReadFileBytes(dir / "other.htm"), kRewritten) << args;
    }
  }
}

TEST(Batch, SkipsArgumentsThatMatchNothingAndSaysSo) {
  TempDir dir;
  Write(dir / "page.htm", kPage);
  const Result r = RunZempral(dir.path(), "missing.htm '' page.htm");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(test::ReadFileBytes(dir / "page.htm"), kRewritten);
  EXPECT_NE(r.err.find("missing.htm: 一致するファイルがありません"), std::string::npos) << r.err;
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"page.htm"});  // nothing created for the missing name
}

TEST(Batch, WildcardRewritesOnlyTheFirstMatch) {
  TempDir dir;
  fs::create_directory(dir / "site");
  for (const char* n : {"b.htm", "a.htm", ".hidden.htm"}) Write(dir / "site" / n, kPage);
  const Result r = RunZempral(dir.path(), "'site/*.htm'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::ReadFileBytes(dir / "site/a.htm"), kRewritten);
  EXPECT_EQ(test::ReadFileBytes(dir / "site/b.htm"), kPage);
  EXPECT_EQ(test::ReadFileBytes(dir / "site/.hidden.htm"), kPage);
}

TEST(Batch, FollowsASymbolicLinkAndKeepsIt) {
  TempDir dir;
  Write(dir / "real.htm", kPage);
  fs::create_symlink("real.htm", dir / "link.htm");
  EXPECT_EQ(RunZempral(dir.path(), "link.htm").status, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link.htm"));
  EXPECT_EQ(test::ReadFileBytes(dir / "real.htm"), kRewritten);
}

TEST(Batch, AFailedWriteLeavesTheOriginalUntouched) {
  TempDir dir;
  std::string big = kPage;
  while (big.size() < 20000) big += "<blockquote>padding padding padding</blockquote>\r\n";
  Write(dir / "big.htm", big);
  // A file size limit of 512 bytes makes the write fail halfway.
  // Quiet, so that only the error line meets the same limit on its way to stderr.
  const Result r = RunZempral(dir.path(), "--quiet big.htm", "ulimit -f 1; ");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(test::ReadFileBytes(dir / "big.htm"), big);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"big.htm"});
  EXPECT_NE(r.err.find("big.htm: 書き込めません"), std::string::npos) << r.err;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(Batch, RunningOutOfMemoryLeavesThePageAndSaysSo) {
  // The address sanitizer reserves more address space than the limit allows.
  if (kAddressSanitizer) GTEST_SKIP() << "an address-space limit cannot be set under the address sanitizer";
  TempDir dir;
  // The smallest address-space limit (in steps of 16 MiB) under which the
  // program starts at all, with the libraries it loads; a 4 MB page needs
  // far more than another 16 MiB.
  int limit_kib = 16384;
  while (RunZempral(dir.path(), "--version >/dev/null", "ulimit -v " + std::to_string(limit_kib) + "; ").status != 0) {
    limit_kib += 16384;
    ASSERT_LT(limit_kib, 4 << 20) << "the program does not start under any limit";
  }
  std::string big = kPage;
  while (big.size() < 4000000) big += "<p><b>bold</b> text <font size=3>x</font></p>\r\n";
  Write(dir / "big.htm", big);
  const Result r = RunZempral(dir.path(), "--quiet big.htm", "ulimit -v " + std::to_string(limit_kib + 16384) + "; ");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(test::ReadFileBytes(dir / "big.htm"), big);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"big.htm"});
  EXPECT_NE(r.err.find("big.htm: 書き換えられません: メモリが足りません"), std::string::npos) << r.err;
}

TEST(Batch, InjectedFlushAndRenameFailuresKeepTheOriginal) {
  TempDir dir;
  Write(dir / "page.htm", kPage);
  for (int fault = 0; fault < 3; ++fault) {
    FileFaults& f = TestFileFaults();
    f = FileFaults{};
    (fault == 0 ? f.fail_write : fault == 1 ? f.fail_fsync : f.fail_rename) = true;
    RunState s;
    s.Check1 = AllOptions();
    std::string error;
    EXPECT_FALSE(RewriteFile(s, (dir / "page.htm").string(), (dir / "page.htm").string(), error));
    EXPECT_NE(error.find("page.htm"), std::string::npos);
    EXPECT_EQ(test::ReadFileBytes(dir / "page.htm"), kPage);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"page.htm"});
    // A result for a new file (which is not flushed) leaves nothing at all.
    if (fault == 1) continue;
    EXPECT_FALSE(RewriteFile(s, (dir / "page.htm").string(), (dir / "new.htm").string(), error));
    EXPECT_NE(error.find("new.htm"), std::string::npos);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"page.htm"});
  }
  TestFileFaults() = FileFaults{};
}

// Only a page rewritten in place, under its own name or another (a link to
// it, which the rewrite follows, or a second name of the file), waits for
// the disk (a failing flush shows it); a result written to another file
// leaves the page as it was and is not flushed, as a copy would not be.
TEST(Batch, OnlyAPageRewrittenInPlaceIsFlushed) {
  TempDir dir;
  Write(dir / "page.htm", kPage);
  std::filesystem::create_symlink("page.htm", dir / "link.htm");
  std::filesystem::create_hard_link(dir / "page.htm", dir / "also.htm");
  TestFileFaults() = FileFaults{};
  TestFileFaults().fail_fsync = true;
  RunState s;
  s.Check1 = AllOptions();
  std::string error;
  for (const char* name : {"page.htm", "link.htm", "also.htm"}) {
    EXPECT_FALSE(RewriteFile(s, (dir / "page.htm").string(), (dir / name).string(), error)) << name;
    EXPECT_EQ(test::ReadFileBytes(dir / "page.htm"), kPage);
  }
  EXPECT_TRUE(RewriteFile(s, (dir / "page.htm").string(), (dir / "out.htm").string(), error)) << error;
  TestFileFaults() = FileFaults{};
  EXPECT_EQ(test::ReadFileBytes(dir / "page.htm"), kPage);
  EXPECT_EQ(test::ReadFileBytes(dir / "out.htm"), RewriteBytes(s, kPage));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"also.htm", "link.htm", "out.htm", "page.htm"}));
}

// Pages of one folder rewritten in place through the batch's kept folder
// and flushed as a group: each is put in place once the group commits, and
// a page whose name was given another file meanwhile keeps that file and
// says so, with no temporary file left beside it.
TEST(Batch, AGroupReplacesOnlyThePagesStillUnderTheirNames) {
  TempDir dir;
  for (const char* name : {"a.htm", "b.htm", "c.htm"}) Write(dir / name, kPage);
  RunState s;
  s.Check1 = AllOptions();
  OpenFolders folders;
  std::vector<std::string> outcomes(3, "not committed");
  {
    GroupedCommits group(16);
    int k = 0;
    for (const char* name : {"a.htm", "b.htm", "c.htm"}) {
      const std::string path = (dir / name).string();
      bool deferred = false;
      WriteOptions how;
      how.open_folders = &folders;
      how.group = &group;
      how.deferred = &deferred;
      how.committed = [&outcomes, k](const std::string& error) { outcomes[k] = error; };
      std::string error;
      EXPECT_TRUE(RewriteFile(s, path, path, error, how)) << error;
      EXPECT_TRUE(deferred) << name;
      ++k;
    }
    // Still waiting in the group: every page is as it was.
    for (const char* name : {"a.htm", "b.htm", "c.htm"}) EXPECT_EQ(test::ReadFileBytes(dir / name), kPage);
    Write(dir / "other.htm", "other");
    fs::rename(dir / "other.htm", dir / "b.htm");
    group.CommitAll();
  }
  EXPECT_EQ(outcomes[0], "");
  EXPECT_NE(outcomes[1].find("b.htm: 途中で別のファイルに置き換えられました"), std::string::npos) << outcomes[1];
  EXPECT_EQ(outcomes[2], "");
  EXPECT_EQ(test::ReadFileBytes(dir / "a.htm"), kRewritten);
  EXPECT_EQ(test::ReadFileBytes(dir / "b.htm"), "other");
  EXPECT_EQ(test::ReadFileBytes(dir / "c.htm"), kRewritten);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.htm", "b.htm", "c.htm"}));
}

// A result written elsewhere trades places with the file it replaces, which
// is then removed. When that file cannot be removed it takes its place back:
// the target keeps its content and nothing is left over. Otherwise the target
// holds the result, with its permission bits.
TEST(Batch, AResultReplacesAnotherFileWholeOrNotAtAll) {
  TempDir dir;
  Write(dir / "page.htm", kPage);
  Write(dir / "out.htm", "old");
  fs::permissions(dir / "out.htm", fs::perms(0640));
  RunState s;
  s.Check1 = AllOptions();
  std::string error;
  TestFileFaults() = FileFaults{};
  TestFileFaults().fail_remove_old = true;
  const bool replaced = RewriteFile(s, (dir / "page.htm").string(), (dir / "out.htm").string(), error);
  TestFileFaults() = FileFaults{};
  if (replaced) GTEST_SKIP() << "this file system cannot trade two files' places";
  EXPECT_NE(error.find("out.htm: 置き換えられません"), std::string::npos) << error;
  EXPECT_EQ(test::ReadFileBytes(dir / "out.htm"), "old");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"out.htm", "page.htm"}));
  EXPECT_TRUE(RewriteFile(s, (dir / "page.htm").string(), (dir / "out.htm").string(), error)) << error;
  EXPECT_EQ(test::ReadFileBytes(dir / "out.htm"), RewriteBytes(s, kPage));
  EXPECT_EQ(fs::status(dir / "out.htm").permissions(), fs::perms(0640));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"out.htm", "page.htm"}));
}

// Content produced while it is written: a producer that stops (a failed
// piece) or throws (no memory to encode) leaves no temporary file and the
// target as it was; pieces written in turn make the whole file.
TEST(Batch, ContentWrittenInPiecesIsAllOrNothing) {
  TempDir dir;
  Write(dir / "page.htm", kPage);
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(
      dir / "page.htm", [](const std::function<bool(std::string_view)>& write) { return write("new") && false; },
      error));
  EXPECT_THROW(WriteFileAtomically(
                   dir / "page.htm",
                   [](const std::function<bool(std::string_view)>& write) -> bool {
                     write("new");
                     throw std::bad_alloc();
                   },
                   error),
               std::bad_alloc);
  EXPECT_EQ(test::ReadFileBytes(dir / "page.htm"), kPage);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"page.htm"});
  EXPECT_TRUE(WriteFileAtomically(
      dir / "page.htm",
      [](const std::function<bool(std::string_view)>& write) { return write("ab") && write("") && write("c"); },
      error));
  EXPECT_EQ(test::ReadFileBytes(dir / "page.htm"), "abc");
}

// A page held as tokens after the rewrites is cut into pieces by the
// tokens' lengths: cuts fall inside the text before the first tag, inside a
// tag longer than a piece, between changed and emptied tokens. Every way
// gives the bytes of the encode on one thread.
TEST(Batch, LargeResultIsTheSameInPieces) {
  std::string page(300000, 'x');
  page += "\x8A\xBF";
  page += "<font size=\"+1\">" + std::string(400000, 'y') + "</font>\r\n";
  page += "<img alt=\"" + std::string(300000, 'z') + "\">";
  for (int k = 0; page.size() < 3000000; ++k) {
    page += k % 3 == 0 ? "<b></b>\r\n \r\n" : "<td><b>cell\x8A\xBF</b></td>";
    page += "<font size=" + std::to_string(k % 7) + ">" + std::to_string(k) + "</font><br>\r\n";
  }
  std::string expected;
  for (int threads : {1, 3, 8}) {
    RunState s;
    s.Check1 = AllOptions();
    s.Threads = threads;
    PageRun run(s, std::string(page));
    ASSERT_EQ(s.DocumentHolder, RunState::Holder::kTokens);
    std::string out;
    size_t pieces = 0;
    std::vector<size_t> ends;  // where each piece ends in the result
    EXPECT_TRUE(run.Encode([&](std::string_view piece) {
      out.append(piece);
      ++pieces;
      ends.push_back(out.size());
      return true;
    }));
    if (threads == 1) {
      expected = run.EncodeAll();
      EXPECT_LT(expected.size(), page.size());
    } else {
      EXPECT_GT(pieces, 10u);
      // On several threads every piece but the last ends at a multiple of
      // 64 KiB, which the system writes faster.
      for (size_t k = 0; k + 1 < ends.size(); ++k) EXPECT_EQ(ends[k] % 65536, 0u) << threads << " threads";
    }
    EXPECT_TRUE(out == expected) << threads << " threads";
  }
}

// A write that fails or throws part way stops the encoding threads: the
// encode says so, or lets the exception through, and nothing hangs.
TEST(Batch, LargeResultStopsAtAFailedPiece) {
  std::string big;
  while (big.size() < 6000000) big += "<p>\x8A\xBF text</p>\r\n";
  for (int threads : {1, 3, 8}) {
    for (int fail_at : {0, 2, 7}) {
      for (const bool throws : {false, true}) {
        RunState s;
        s.Check1.fill(0);  // the page as it is: only the encoding matters here
        s.Threads = threads;
        PageRun run(s, std::string(big));
        int pieces = 0;
        const auto write = [&](std::string_view) {
          if (pieces++ < fail_at) return true;
          if (throws) throw std::bad_alloc();
          return false;
        };
        if (throws) {
          EXPECT_THROW(run.Encode(write), std::bad_alloc);
        } else {
          EXPECT_FALSE(run.Encode(write));
        }
        EXPECT_EQ(pieces, fail_at + 1) << threads << " threads";
      }
    }
  }
}

// The result is written in pieces of a quarter of a megabyte: a page whose
// result spans several comes out the same as when it is encoded whole. In the
// second page an odd number of bytes (x, and the changed <ul>) comes before
// a long run of two-byte characters, which must still fit the piece.
TEST(Batch, LargeResultIsWrittenWhole) {
  TempDir dir;
  std::string mixed;
  // Large enough to be decoded in parts and encoded several pieces at once.
  while (mixed.size() < 5000000) mixed += "<p><b>\x8A\xBF\x8E\x9A</b>\r\n  <font size=+1>text</font></p>\r\n";
  std::string kanji = "x<blockquote>";
  for (int k = 0; k < 600000; ++k) kanji += "\x8A\xBF";
  kanji += "</blockquote>";
  for (const std::string& big : {mixed, kanji}) {
    RunState whole;
    whole.Check1 = AllOptions();
    const std::string expected = RewriteBytes(whole, big);
    for (int threads : {1, 3, 8}) {
      Write(dir / "big.htm", big);
      RunState s;
      s.Check1 = AllOptions();
      s.Threads = threads;
      std::string error;
      ASSERT_TRUE(RewriteFile(s, (dir / "big.htm").string(), (dir / "big.htm").string(), error)) << error;
      EXPECT_TRUE(test::ReadFileBytes(dir / "big.htm") == expected) << threads << " threads";
    }
  }
}

TEST(Batch, AReadOnlyFolderKeepsThePage) {
  TempDir dir;
  fs::create_directory(dir / "site");
  Write(dir / "site/page.htm", kPage);
  // Root ignores permission bits; an immutable folder stops root as well.
  const bool root = ::geteuid() == 0;
  const std::string lock =
      root ? "chattr +i '" + (dir / "site").string() + "' 2>/dev/null" : "chmod 555 '" + (dir / "site").string() + "'";
  const std::string unlock =
      root ? "chattr -i '" + (dir / "site").string() + "' 2>/dev/null" : "chmod 755 '" + (dir / "site").string() + "'";
  if (std::system(lock.c_str()) != 0) GTEST_SKIP() << "cannot make a folder read-only here";
  const Result r = RunZempral(dir.path(), "site/page.htm");
  std::system(unlock.c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(test::ReadFileBytes(dir / "site/page.htm"), kPage);
  EXPECT_NE(r.err.find("site/page.htm: 一時ファイルを作れません"), std::string::npos) << r.err;
}

TEST(Batch, InputThatVanishesOrBecomesAFolderBeforeTheRead) {
  TempDir dir;
  RunState s;
  s.Check1 = AllOptions();
  std::string error;
  // What the lookup found is gone by the time the run reads it.
  EXPECT_FALSE(RewriteFile(s, (dir / "gone.htm").string(), (dir / "gone.htm").string(), error));
  EXPECT_NE(error.find("gone.htm: 開けません"), std::string::npos) << error;
  fs::create_directory(dir / "now-a-folder.htm");
  EXPECT_FALSE(RewriteFile(s, (dir / "now-a-folder.htm").string(), (dir / "now-a-folder.htm").string(), error));
  EXPECT_NE(error.find("フォルダです"), std::string::npos) << error;
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"now-a-folder.htm"});  // nothing created
}

TEST(Batch, RefusesFifosAndDevices) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.htm").c_str(), 0600), 0);
  const Result r = RunZempral(dir.path(), "fifo.htm /dev/null");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("fifo.htm: 通常のファイルではありません"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/dev/null: 通常のファイルではありません"), std::string::npos) << r.err;
}

TEST(Batch, RefusesFoldersAndWritesNothing) {
  TempDir dir;
  fs::create_directory(dir / "folder.htm");
  const Result r = RunZempral(dir.path(), "folder.htm");
  EXPECT_EQ(r.status, 1);
  std::string error, out;
  EXPECT_FALSE(ReadWholeFile(dir / "folder.htm", out, error));
  EXPECT_NE(error.find("folder.htm"), std::string::npos);
}

// A file is read whole in one go when its size is known, and also when it
// holds more than its size says (the files of /proc say 0).
// A large one is read in parts on several threads.
TEST(ReadWholeFile, ReadsEveryByte) {
  TempDir dir;
  for (const size_t size : {size_t{300000}, size_t{9000001}}) {
    std::string page(size, 'x');
    for (size_t i = 0; i < page.size(); i += 7) page[i] = static_cast<char>(i);
    Write(dir / "page.htm", page);
    for (const int threads : {1, 3}) {
      std::string out, error;
      ASSERT_TRUE(ReadWholeFile(dir / "page.htm", out, error, threads)) << error;
      EXPECT_TRUE(out == page) << size << " bytes, " << threads << " threads";
      ASSERT_TRUE(ReadWholeFile("/proc/self/maps", out, error, threads)) << error;
      EXPECT_GT(out.size(), 100u);
      EXPECT_EQ(out.back(), '\n');
    }
  }
}

TEST(Batch, OutputAndStandardStreams) {
  TempDir dir;
  Write(dir / "in.htm", kPage);
  EXPECT_EQ(RunZempral(dir.path(), "--options=8 --output=out.htm in.htm").status, 0);
  EXPECT_EQ(test::ReadFileBytes(dir / "out.htm"), kRewritten);
  EXPECT_EQ(test::ReadFileBytes(dir / "in.htm"), kPage);
  EXPECT_EQ(RunZempral(dir.path(), "--quiet - < in.htm > piped.htm").status, 0);
  EXPECT_EQ(test::ReadFileBytes(dir / "piped.htm"), kRewritten);
  EXPECT_EQ(RunZempral(dir.path(), "-o - in.htm > std.htm").status, 0);
  EXPECT_EQ(test::ReadFileBytes(dir / "std.htm"), kRewritten);
  EXPECT_EQ(RunZempral(dir.path(), "--output=x in.htm in.htm").status, 2);
  EXPECT_EQ(RunZempral(dir.path(), "--options=12 in.htm").status, 2);
  EXPECT_EQ(RunZempral(dir.path(), "--help > /dev/null").status, 0);
}

// Without file names zempral starts its window, a program of its own; with
// no screen to show it on, either way, it asks for file names.
TEST(Batch, NoFileNamesAndNoScreen) {
  TempDir dir;
  const Result r = RunZempral(dir.path(), "", "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("ファイルを指定してください"), std::string::npos) << r.err;
}

TEST(Batch, ParallelJobsPrintEachFileWholeAndInArgumentOrder) {
  TempDir one, many;
  std::string names;
  for (int i = 0; i < 24; ++i) {
    const std::string name = "p" + std::to_string(i) + ".htm";
    std::string page = kPage;
    for (int k = 0; k < (i * 7) % 5; ++k) page += "<blockquote>more</blockquote>\r\n";
    Write(one / name, page);
    Write(many / name, page);
    names += name + " ";
  }
  names += "missing.htm";
  const Result serial = RunZempral(one.path(), "-j 1 " + names);
  const Result parallel = RunZempral(many.path(), "--jobs=6 " + names);
  EXPECT_EQ(serial.status, 1);
  EXPECT_EQ(parallel.status, 1);
  EXPECT_EQ(parallel.err, serial.err);
  for (int i = 0; i < 24; ++i) {
    const std::string name = "p" + std::to_string(i) + ".htm";
    EXPECT_EQ(test::ReadFileBytes(many / name), test::ReadFileBytes(one / name));
  }
}

// Names up to the longest a file system allows: the temporary file's name
// does not grow with the page's.
TEST(Batch, TheLongestPageNamesAreRewritten) {
  TempDir dir;
  for (const size_t length : {size_t{200}, size_t{240}, size_t{255}}) {
    const std::string name = std::string(length - 4, 'n') + ".htm";
    Write(dir / name, kPage);
    const Result r = RunZempral(dir.path(), "--quiet " + name);
    EXPECT_EQ(r.status, 0) << length << ": " << r.err;
    EXPECT_EQ(test::ReadFileBytes(dir / name), kRewritten) << length;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
    fs::remove(dir / name);
  }
}

// Standard input that is a folder, or closed, is an error: nothing is
// written, and -o leaves its file as it was. So is standard output that
// takes nothing.
TEST(Batch, StandardInputThatCannotBeReadIsAnError) {
  TempDir dir;
  Write(dir / "keep.htm", kPage);
  const struct {
    const char* args;
    const char* said;
  } cases[] = {
      {"- -o keep.htm < .", "(標準入力): フォルダです"},
      {"- -o keep.htm <&-", "(標準入力): 読めません"},
      {"- <&- > out.htm", "(標準入力): 読めません"},
      {"- < keep.htm > /dev/full", "(標準出力): 書き込めません"},
      {"-o - keep.htm > /dev/full", "(標準出力): 書き込めません"},
  };
  for (const auto& c : cases) {
    const Result r = RunZempral(dir.path(), std::string("--quiet ") + c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(test::ReadFileBytes(dir / "keep.htm"), kPage) << c.args;
    if (fs::exists(dir / "out.htm")) {
      EXPECT_EQ(fs::file_size(dir / "out.htm"), 0u) << c.args;  // made by the shell, and nothing written
    }
  }
  EXPECT_EQ(RunZempral(dir.path(), "--quiet - < keep.htm > out.htm").status, 0);
  EXPECT_EQ(test::ReadFileBytes(dir / "out.htm"), kRewritten);
}

// Every byte of a pipe, in blocks of a megabyte and more, and of a file
// from where its descriptor stands; a folder, or a descriptor open only for
// writing, is an error.
TEST(ReadAll, PipesFilesFromTheirOffsetAndErrors) {
  TempDir dir;
  std::string page(3000001, 'x');
  for (size_t i = 0; i < page.size(); i += 5) page[i] = static_cast<char>(i * 7);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::thread writer([&] {
    for (size_t at = 0; at < page.size(); at += 70000) {
      const std::string_view piece = std::string_view(page).substr(at, 70000);
      ASSERT_EQ(::write(pipe_fds[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    ::close(pipe_fds[1]);
  });
  std::string out, error;
  EXPECT_TRUE(ReadAll(pipe_fds[0], "(標準入力)", out, error, 4)) << error;
  writer.join();
  ::close(pipe_fds[0]);
  EXPECT_TRUE(out == page) << out.size();

  Write(dir / "page.htm", page);
  for (const int threads : {1, 4}) {
    const int fd = ::open((dir / "page.htm").c_str(), O_RDONLY);
    ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
    EXPECT_TRUE(ReadAll(fd, "(標準入力)", out, error, threads)) << error;
    EXPECT_TRUE(out == page.substr(5)) << out.size();
    ::close(fd);
  }

  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_FALSE(ReadAll(folder, "(標準入力)", out, error));
  EXPECT_EQ(error, "(標準入力): フォルダです（ファイルではありません）");
  ::close(folder);
  const int write_only = ::open("/dev/null", O_WRONLY);
  EXPECT_FALSE(ReadAll(write_only, "(標準入力)", out, error));
  EXPECT_EQ(error, std::string("(標準入力): 読めません: ") + std::strerror(EBADF));
  ::close(write_only);
}

TEST(DisplayPath, OneLineOfUtf8WithOddBytesEscaped) {
  const struct {
    std::string path, shown;
  } cases[] = {
      {"site/ページ.htm", "site/ページ.htm"},
      {"line\nbreak\t.htm", "line\\nbreak\\t.htm"},
      {"cr\r.htm", "cr\\r.htm"},
      {"back\\slash", "back\\\\slash"},
      {"\xff\xfe.htm", "\\xFF\\xFE.htm"},
      {"\x82\xa0 sjis", "\\x82\\xA0 sjis"},  // Shift_JIS is not UTF-8
      {"\xe3\x81", "\\xE3\\x81"},            // a character cut short
      {"\xc0\xaf", "\\xC0\\xAF"},            // an overlong form
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},   // a surrogate
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"bell\x07\x7f", "bell\\x07\\x7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayPath(c.path), c.shown) << c.shown;
}

// An argument that names nothing says why, also when the reason is not
// that the file is missing.
TEST(Batch, AnArgumentThatNamesNothingSaysWhy) {
  TempDir dir;
  std::string deep;
  while (deep.size() <= PATH_MAX) deep += "folder/";
  deep += "p.htm";
  EXPECT_EQ(NoMatchMessage(deep), deep + ": " + std::strerror(ENAMETOOLONG));
  EXPECT_EQ(NoMatchMessage((dir / "missing.htm").string()),
            (dir / "missing.htm").string() + ": 一致するファイルがありません");
  EXPECT_EQ(NoMatchMessage(dir.path().string()), dir.path().string() + ": フォルダです（ファイルではありません）");
  EXPECT_EQ(NoMatchMessage("line\n.htm"), "line\\n.htm: 一致するファイルがありません");
  const Result r = RunZempral(dir.path(), "'" + deep + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(std::strerror(ENAMETOOLONG)), std::string::npos) << r.err.substr(r.err.size() - 100);
}

// The modification time becomes the rewrite's, or with --keep-time stays
// the page's, in place and written elsewhere.
TEST(Batch, KeepTimeKeepsTheModificationTime) {
  TempDir dir;
  const struct timespec old_times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  for (const char* args : {"--quiet p.htm", "--quiet --keep-time p.htm", "--quiet --keep-time -o out.htm p.htm"}) {
    Write(dir / "p.htm", kPage);
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "p.htm").c_str(), old_times, 0), 0);
    EXPECT_EQ(RunZempral(dir.path(), args).status, 0) << args;
    const bool keep = std::string(args).find("--keep-time") != std::string::npos;
    const fs::path written = std::string(args).find("-o") != std::string::npos ? dir / "out.htm" : dir / "p.htm";
    EXPECT_EQ(test::ReadFileBytes(written), kRewritten) << args;
    struct stat st {};
    ASSERT_EQ(::stat(written.c_str(), &st), 0);
    if (keep) {
      EXPECT_EQ(st.st_mtim.tv_sec, old_times[1].tv_sec) << args;
    } else {
      EXPECT_GT(st.st_mtim.tv_sec, old_times[1].tv_sec + 1000000) << args;
    }
  }
}

// -o through a link that leads nowhere would make a file at a place never
// named: refused, and nothing is made. A link to a file is written through.
TEST(Batch, OutputThroughALinkToNothingIsRefused) {
  TempDir dir;
  Write(dir / "p.htm", kPage);
  fs::create_symlink("nowhere.htm", dir / "dangling.htm");
  const Result r = RunZempral(dir.path(), "--quiet -o dangling.htm p.htm");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("dangling.htm: リンク先がありません"), std::string::npos) << r.err;
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"dangling.htm", "p.htm"}));
  Write(dir / "target.htm", "old");
  fs::create_symlink("target.htm", dir / "link.htm");
  EXPECT_EQ(RunZempral(dir.path(), "--quiet -o link.htm p.htm").status, 0);
  EXPECT_EQ(test::ReadFileBytes(dir / "target.htm"), kRewritten);
  EXPECT_TRUE(fs::is_symlink(dir / "link.htm"));
}

// Where no thread can be started (each would take a gigabyte of address
// space for its stack, above the limit), four jobs run on fewer threads,
// down to one, and every page is rewritten.
TEST(Batch, JobsRunOnFewerThreadsWhenNoneCanStart) {
  if (kAddressSanitizer) GTEST_SKIP() << "an address-space limit cannot be set under the address sanitizer";
  TempDir dir;
  std::string names;
  for (int i = 0; i < 6; ++i) {
    Write(dir / ("p" + std::to_string(i) + ".htm"), kPage);
    names += " p" + std::to_string(i) + ".htm";
  }
  const Result r = RunZempral(dir.path(), "--quiet -j 4" + names, "ulimit -s 1000000 && ulimit -v 2000000 && ");
  EXPECT_EQ(r.status, 0) << r.err;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(test::ReadFileBytes(dir / ("p" + std::to_string(i) + ".htm")), kRewritten) << i;
}

// A large page under a range of address-space limits: wherever memory runs
// out, on the run's thread or on one of the threads that help it, the
// page is kept and the run says so; it never ends in a crash.
TEST(Batch, RunningOutOfMemoryOnAnyThreadIsReported) {
  if (kAddressSanitizer) GTEST_SKIP() << "an address-space limit cannot be set under the address sanitizer";
  TempDir dir;
  std::string big = kPage;
  big.reserve(20000100);
  while (big.size() < 20000000) big += "<p><b>bold</b> text <font size=3>x</font><blockquote>q</blockquote></p>\r\n";
  RunState s;
  s.Check1 = AllOptions();
  const std::string rewritten = RewriteBytes(s, big);
  for (int limit_mib = 96; limit_mib <= 576; limit_mib += 48) {
    Write(dir / "big.htm", big);
    const Result r = RunZempral(dir.path(), "--quiet big.htm", "ulimit -v " + std::to_string(limit_mib * 1024) + "; ");
    EXPECT_TRUE(r.status == 0 || r.status == 1) << limit_mib << " MiB: " << r.status << " " << r.err;
    const std::string now = test::ReadFileBytes(dir / "big.htm");
    EXPECT_TRUE(now == (r.status == 0 ? rewritten : big)) << limit_mib << " MiB";
    if (r.status == 1) {
      EXPECT_NE(r.err.find("big.htm"), std::string::npos) << r.err;
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"big.htm"}) << limit_mib << " MiB";
  }
}

TEST(Corpus, NoOptionGivesEveryPageBackByteForByte) {
  const auto pages = test::CorpusPages();
  if (pages.empty()) GTEST_SKIP() << "the shared corpus is not beside this checkout";
  for (const auto& page : pages) {
    const std::string bytes = test::ReadFileBytes(page);
    RunState s;
    s.Check1 = Options{};
    ASSERT_EQ(RewriteBytes(s, bytes), bytes) << page;
  }
}

}  // namespace
}  // namespace zempral
