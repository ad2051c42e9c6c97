// Whole sites: which files a folder gives, the mirror tree, backups, dry
// runs, the summary lines and the JSON report.
#include "app/site.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/report.h"
#include "tests/test_support.h"

namespace zempral {
namespace {

namespace fs = std::filesystem;

// 58 bytes with CRLF line ends. Each blockquote tag pair turned into ul saves 16 bytes, so the
// rewritten page has 42, and a byte comparison also catches a changed line end.
const std::string kPage = "<html><body>\r\n<blockquote>a</blockquote>\r\n</body></html>\r\n";
const std::string kRewritten = "<html><body>\r\n<ul>a</ul>\r\n</body></html>\r\n";
const std::string kPlain = "<p>nothing to do</p>";

// A temporary folder that lives as long as the object. Put and Get take paths relative to root,
// and Run starts the binary there, so the same relative names work in both.
struct Tree {
  fs::path root;
  Tree() {
    std::string t = (fs::temp_directory_path() / "zempral-site-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs the writable buffer of t.
    root = ::mkdtemp(t.data());
  }
  ~Tree() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    fs::remove_all(root, ec);
  }
  void Put(const std::string& relative, const std::string& bytes) const {
    fs::create_directories((root / relative).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a later Run reads it.
    std::ofstream(root / relative, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& relative) const { return test::ReadFileBytes(root / relative); }
  // Runs zempral through the shell in the tree's root.
  int Run(const std::string& args, std::string* err = nullptr) const {
    // The error file lies beside the root, not in it, so a recursive run does not meet it. Its ../
    // is resolved after the cd. The args go in unquoted and the shell splits them into words.
    const std::string cmd =
        "cd '" + root.string() + "' && '" ZEMPRAL_BINARY "' " + args + " 2> ../" + root.filename().string() + ".err";
    const int raw = std::system(cmd.c_str());
    const fs::path err_file = root.parent_path() / (root.filename().string() + ".err");
    if (err != nullptr) *err = test::ReadFileBytes(err_file);
    fs::remove(err_file);
    // -1 lies outside the range of exit statuses and marks a shell that did not exit normally.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
};

TEST(PathGlob, Table) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"*.htm", "a.htm", true},
      {"*.htm", "d/a.htm", false},
      {"d/*.htm", "d/a.htm", true},
      {"d/*", "d/e/a.htm", false},
      {"d/**", "d/e/a.htm", true},
      {"**/a.htm", "a.htm", true},
      {"**/a.htm", "d/e/a.htm", true},
      {"**/a.htm", "da.htm", false},
      {"d/**/a.htm", "d/a.htm", true},
      {"d/**/a.htm", "d/x/y/a.htm", true},
      {"**.htm", "d/e/a.htm", true},
      {"?.htm", "あ.htm", true},
      {"?.htm", "ab.htm", false},
      {"a?b", "a/b", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"A.HTM", "a.htm", false},
      {"ペ*ジ.htm", "ページ.htm", true},
  };
  for (const Case& c : cases) EXPECT_EQ(PathGlobMatch(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
  // Long runs of stars stay linear in the path for each of them.
  EXPECT_FALSE(PathGlobMatch(std::string(200, '*') + "b", std::string(20000, 'a')));
}

// With no include list the page endings htm, html and shtml are taken in either case. The first
// list of a SiteChoice includes and the second excludes.
TEST(SiteChoice, PagesByNameIncludesAndExcludes) {
  EXPECT_TRUE(SiteChoice{}.Chosen("d/a.HTM"));
  EXPECT_TRUE(SiteChoice{}.Chosen("a.shtml"));
  EXPECT_TRUE(SiteChoice{}.Chosen("a.Html"));
  EXPECT_FALSE(SiteChoice{}.Chosen("a.htm.txt"));
  EXPECT_FALSE(SiteChoice{}.Chosen("a.asp"));
  // An include list replaces the usual endings, so d/a.html is no longer chosen. A pattern without
  // a slash is held against the file name alone: *.asp takes d/a.asp, although PathGlobMatch
  // itself would not let the star cross the slash.
  const SiteChoice widened{{"*.asp", "*.htm"}, {}};
  EXPECT_TRUE(widened.Chosen("d/a.asp"));
  EXPECT_FALSE(widened.Chosen("d/a.html"));
  const SiteChoice narrowed{{}, {"old/**", "*.shtml"}};
  EXPECT_FALSE(narrowed.Chosen("old/x/a.htm"));
  EXPECT_FALSE(narrowed.Chosen("new/a.shtml"));
  EXPECT_TRUE(narrowed.Chosen("new/a.htm"));
}

TEST(WalkSite, SortedDepthFirstSkippingDotNamesAndFolderLinks) {
  Tree t;
  for (const char* name :
       {"b.htm", "a/z.html", "a/b/c.shtml", "a.htm", ".hidden.htm", ".git/x.htm", "n.txt", "a/B.HTM"}) {
    t.Put(name, kPage);
  }
  fs::create_directory_symlink(t.root / "a", t.root / "a/loop");  // would walk for ever
  fs::create_symlink(t.root / "b.htm", t.root / "link.htm");      // a link to a page is a page
  std::vector<std::string> errors;
  std::vector<std::string> found;
  for (const auto& p : WalkSite(t.root.string(), SiteChoice{}, errors)) found.push_back(p.relative);
  // Names are sorted within each folder by byte value, so B.HTM precedes b. Folder a precedes
  // a.htm because the bare name a is shorter; sorting whole paths would reverse them, since a dot
  // sorts before a slash.
  EXPECT_EQ(found, (std::vector<std::string>{"a/B.HTM", "a/b/c.shtml", "a/z.html", "a.htm", "b.htm", "link.htm"}));
  EXPECT_TRUE(errors.empty());
  // The mirror tree is not walked when it lies inside.
  t.Put("out/a.htm", kPage);
  found.clear();
  // The slash at the end of the root must not upset the relative names or the comparison with the
  // skipped folder, given as the last argument.
  for (const auto& p : WalkSite(t.root.string() + "/", SiteChoice{}, errors, (t.root / "out").string())) {
    found.push_back(p.relative);
  }
  EXPECT_EQ(std::count(found.begin(), found.end(), "out/a.htm"), 0);
  // The mirror path is the folder plus the page's relative path, joined by one slash. A page with
  // an empty relative path keeps only its file name, so x/y/a.htm lands at m/a.htm.
  EXPECT_EQ(MirrorPath("m", {"x/y/a.htm", "y/a.htm"}), "m/y/a.htm");
  EXPECT_EQ(MirrorPath("m/", {"x/y/a.htm", ""}), "m/a.htm");
}

TEST(Site, RecursiveMirrorTreeLeavesTheOriginals) {
  Tree t;
  t.Put("site/a.htm", kPage);
  t.Put("site/sub/deep/b.html", kPage);
  t.Put("site/style.css", "p{}");
  // Paths in the mirror start below the folder named on the command line: site/a.htm becomes
  // out/a.htm, not out/site/a.htm.
  ASSERT_EQ(t.Run("-r --output-dir=out site"), 0);
  EXPECT_EQ(t.Get("out/a.htm"), kRewritten);
  EXPECT_EQ(t.Get("out/sub/deep/b.html"), kRewritten);
  EXPECT_FALSE(fs::exists(t.root / "out/style.css"));
  EXPECT_EQ(t.Get("site/a.htm"), kPage);
  EXPECT_EQ(t.Get("site/sub/deep/b.html"), kPage);
  // Without -r a folder is still refused.
  std::string err;
  EXPECT_EQ(t.Run("site", &err), 1);
  EXPECT_NE(err.find("site: フォルダです"), std::string::npos) << err;
}

// Each step depends on the files the one before left behind, so the order of the runs matters.
TEST(Site, BackupsAreKeptAndReplacedOnlyWhenForced) {
  Tree t;
  t.Put("a.htm", kPage);
  ASSERT_EQ(t.Run("--backup a.htm"), 0);
  EXPECT_EQ(t.Get("a.htm"), kRewritten);
  EXPECT_EQ(t.Get("a.htm.orig"), kPage);
  // A second run would lose the first original: refused, page untouched.
  t.Put("a.htm", kPage + "<blockquote>2</blockquote>\r\n");
  std::string err;
  EXPECT_EQ(t.Run("--backup a.htm", &err), 1);
  EXPECT_NE(err.find("がすでにあります"), std::string::npos) << err;
  EXPECT_EQ(t.Get("a.htm"), kPage + "<blockquote>2</blockquote>\r\n");
  EXPECT_EQ(t.Get("a.htm.orig"), kPage);
  // The .orig file from the first run does not stand in the way, because the suffix differs. This
  // run also rewrites a.htm, which the next backup then copies.
  ASSERT_EQ(t.Run("--backup=.bak a.htm --force"), 0);
  EXPECT_EQ(t.Get("a.htm.bak"), kPage + "<blockquote>2</blockquote>\r\n");
  ASSERT_EQ(t.Run("--backup --force a.htm"), 0);
  // The backup holds the page as it was just before this run, already rewritten by the .bak run.
  // Forcing has therefore replaced the first original.
  EXPECT_EQ(t.Get("a.htm.orig"), kRewritten + "<ul>2</ul>\r\n");
}

TEST(Site, DryRunWritesNothingAndSaysWhatItWouldSave) {
  Tree t;
  t.Put("site/a.htm", kPage);
  t.Put("site/b.htm", kPlain);
  std::string err;
  // The report is written even in a dry run; only the pages stay untouched.
  ASSERT_EQ(t.Run("-n -r site --report=r.json", &err), 0);
  EXPECT_EQ(t.Get("site/a.htm"), kPage);
  EXPECT_EQ(t.Get("site/b.htm"), kPlain);
  // For this page the line reads 58 → 42, the sizes in bytes.
  const std::string line = "site/a.htm: " + std::to_string(kPage.size()) + " → " + std::to_string(kRewritten.size());
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_NE(err.find("試し"), std::string::npos) << err;
  const auto report = nlohmann::json::parse(t.Get("r.json"));
  EXPECT_TRUE(report["dry_run"].get<bool>());
}

TEST(Site, SummaryTotalAndReportAgreeWithTheFiles) {
  Tree t;
  t.Put("a.htm", kPage);
  t.Put("b.htm", kPlain);
  t.Put("c.htm", "<font size=3>x</font><blockquote>q</blockquote>");
  std::string err;
  // One failed file makes the status 1, but the files after it are still handled: c.htm comes
  // after the missing one.
  EXPECT_EQ(t.Run("a.htm b.htm missing.htm c.htm --report=report.json", &err), 1);
  // One line a file, in argument order, then the total.
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(err.substr(at, nl - at));
  // Four arguments and the total.
  ASSERT_EQ(lines.size(), 5u) << err;
  EXPECT_EQ(lines[0].rfind("a.htm: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("b.htm: ", 0), 0u);
  EXPECT_EQ(lines[2], "missing.htm: 一致するファイルがありません");
  EXPECT_EQ(lines[3].rfind("c.htm: ", 0), 0u);
  EXPECT_EQ(lines[4].rfind("合計 4 ファイル: ", 0), 0u) << lines[4];
  EXPECT_NE(lines[4].find("失敗 1"), std::string::npos) << lines[4];

  const auto report = nlohmann::json::parse(t.Get("report.json"));
  ASSERT_EQ(report["files"].size(), 4u);
  int64_t before = 0, after = 0;
  for (const auto& f : report["files"]) {
    if (!f["ok"].get<bool>()) {
      EXPECT_EQ(f["path"], "missing.htm");
      EXPECT_FALSE(f["error"].get<std::string>().empty());
      continue;
    }
    const std::string name = f["path"];
    // The pages were rewritten in place, so the size on disk is the size after.
    EXPECT_EQ(f["bytes_after"].get<int64_t>(), static_cast<int64_t>(t.Get(name).size())) << name;
    int64_t saved = 0;
    for (const auto& s : f["saved_by_rewrite"]) saved += s["saved"].get<int64_t>();
    // The savings of the single rewrites must account for the whole difference: for a.htm 58 less
    // 16 is 42.
    EXPECT_EQ(f["bytes_before"].get<int64_t>() - saved, f["bytes_after"].get<int64_t>()) << name;
    before += f["bytes_before"].get<int64_t>();
    after += f["bytes_after"].get<int64_t>();
  }
  // The totals count the failed file among the four, while its bytes are in neither sum.
  EXPECT_EQ(report["totals"]["files"], 4);
  EXPECT_EQ(report["totals"]["failed"], 1);
  EXPECT_EQ(report["totals"]["bytes_before"].get<int64_t>(), before);
  EXPECT_EQ(report["totals"]["bytes_after"].get<int64_t>(), after);
}

// The README's GNU parallel form gives the same pages as a plain run.
TEST(Site, GnuParallelGivesTheSameResults) {
  if (std::system("command -v parallel >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";
  Tree t;
  // Page i has i extra spaces between its two halves, so outputs swapped between jobs would
  // differ.
  for (int i = 0; i < 8; ++i)
    t.Put("site/p" + std::to_string(i) + ".htm", kPage + std::string(static_cast<size_t>(i), ' ') + kPage);
  fs::create_directories(t.root / "out");
  // GNU parallel puts the path for {} and its last name for {/}. The double quotes pass the
  // command on as one argument, and the single quotes inside protect the binary's path in the
  // shell that parallel starts.
  const std::string cmd = "cd '" + t.root.string() +
                          "' && parallel --will-cite -j 4 \"'" ZEMPRAL_BINARY "' -q -o out/{/} {}\" ::: site/*.htm";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_EQ(t.Run("-q -r --output-dir=plain site"), 0);
  for (int i = 0; i < 8; ++i) {
    const std::string name = "p" + std::to_string(i) + ".htm";
    EXPECT_EQ(t.Get("out/" + name), t.Get("plain/" + name)) << name;
    // Two untouched copies would agree as well, so this makes sure that a rewrite took place.
    EXPECT_NE(t.Get("out/" + name), t.Get("site/" + name)) << name;
  }
}

// A pair holds a step and the size before it. A step saves its size less that of the next real
// entry: step 1 has 90, the -1 entry is passed over, step 2 has 80, so it saved 10. The closing -2
// entry gives the last size and gets no line of its own.
TEST(SavedByRewrite, EachStepLessTheNext) {
  const std::vector<std::pair<int, int64_t>> figures = {{-1, 0}, {9, 100}, {8, 90}, {1, 90},
                                                        {-1, 0}, {2, 80},  {-1, 0}, {-2, 70}};
  EXPECT_EQ(SavedByRewrite(figures), (std::vector<std::pair<int, int64_t>>{{9, 10}, {8, 0}, {1, 10}, {2, 10}}));
}

}  // namespace
}  // namespace zempral
