// The render check: screenshots compared by their pixels, the browser driven
// over its pipe, and the verdicts of pages whose rendering is certain.
#include <gtest/gtest.h>

#include <png.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/test_support.h"
#include "verify/base64.h"
#include "verify/browser.h"
#include "verify/png_pixels.h"
#include "verify/render_checker.h"

namespace zempral::verify {

void PrintTo(Verdict v, std::ostream* os) {
  *os << (v == Verdict::kSame ? "same" : v == Verdict::kDifferent ? "different" : "uncheckable");
}

namespace {

namespace fs = std::filesystem;

// An 8-bit PNG of `width` x `height` from RGB triples, written with the
// given colour type and compression.
std::string MakePng(int width, int height, const std::vector<unsigned char>& rgb, int color_type, int level) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int channels = color_type == PNG_COLOR_TYPE_RGBA ? 4 : 3;
  std::vector<unsigned char> row(static_cast<size_t>(width) * channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) row[x * channels + c] = rgb[(y * width + x) * 3 + c];
      if (channels == 4) row[x * channels + 3] = 0xFF;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(ComparePixels, DecodedPixelsDecideNotTheBytes) {
  std::vector<unsigned char> pixels(6 * 4 * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> one_off = pixels;
  one_off[5 * 3 + 3 * 18 + 1] ^= 1;  // one channel of one pixel of the last row
  const std::string rgb = MakePng(6, 4, pixels, PNG_COLOR_TYPE_RGB, 9);
  const std::string rgba_fast = MakePng(6, 4, pixels, PNG_COLOR_TYPE_RGBA, 1);
  ASSERT_NE(rgb, rgba_fast);
  struct Case {
    const char* what;
    std::string a, b;
    PixelComparison expected;
  } cases[] = {
      {"same bytes", rgb, rgb, PixelComparison::kSame},
      {"same pixels, other colour type and compression", rgb, rgba_fast, PixelComparison::kSame},
      {"one channel of one pixel", rgb, MakePng(6, 4, one_off, PNG_COLOR_TYPE_RGB, 9), PixelComparison::kDifferent},
      {"same pixels, one row fewer", rgb,
       MakePng(6, 3, std::vector<unsigned char>(pixels.begin(), pixels.begin() + 6 * 3 * 3), PNG_COLOR_TYPE_RGB, 9),
       PixelComparison::kDifferent},
      {"not a PNG", rgb, "<html>", PixelComparison::kUnreadable},
      {"cut short", rgb, rgba_fast.substr(0, rgba_fast.size() - 20), PixelComparison::kUnreadable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComparePixels(c.a, c.b), c.expected) << c.what;
    EXPECT_EQ(ComparePixels(c.b, c.a), c.expected) << c.what << " (reversed)";
  }
}

TEST(Base64, RoundTripsEveryLengthAndRefusesOtherText) {
  std::string bytes;
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes) << i;
    bytes += static_cast<char>(0xF0 + i * 3);
  }
  EXPECT_EQ(Base64Encode("\x93\xfa\x96\x7b"), "k/qWew==");
  EXPECT_EQ(Base64Decode("k/qWew"), "\x93\xfa\x96\x7b");
  for (const char* bad : {"k/qW e==", "k", "k/qWew=", "=k/q"}) EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
}

using test::TempDir;

// Writes a fixture file and gives its path.
fs::path Put(const TempDir& dir, const std::string& name, const std::string& bytes) {
  test::Write(dir / name, bytes);
  return dir / name;
}

bool HaveBrowser() { return FindProgram("chromium").has_value(); }

std::string Page(const std::string& body) {
  return "<html><head><title>t</title></head><body>\r\n" + body + "\r\n</body></html>\r\n";
}

// A 1x1 GIF of two colours that loops between its two frames.
std::string AnimatedGif() {
  const unsigned char bytes[] = {
      'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,                       // 1x1, two colours
      0xFF, 0, 0, 0, 0, 0xFF,                                                     // red, blue
      0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0,  // loop
      0x21, 0xF9, 4, 0, 5, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0,  // red
      0x21, 0xF9, 4, 0, 5, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0,  // blue
      0x3B};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A checker of the test's own, with the given time limit for a rendering.
std::unique_ptr<RenderChecker> StartChecker(std::chrono::milliseconds timeout) {
  RenderSettings settings;
  settings.timeout = timeout;
  std::string error;
  auto checker = RenderChecker::Start(settings, error);
  EXPECT_NE(checker, nullptr) << error;
  return checker;
}

class RenderCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveBrowser()) return;
    RenderSettings settings;
    settings.targets = 3;
    std::string error;
    checker_ = RenderChecker::Start(settings, error).release();
    ASSERT_NE(checker_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete checker_;
    checker_ = nullptr;
  }
  void SetUp() override {
    if (!HaveBrowser()) GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
  }
  Verdict Check(const fs::path& page, const std::string& original, const std::string& candidate) {
    return checker_->Open(page, original)->Compare(candidate);
  }
  static inline RenderChecker* checker_ = nullptr;
  TempDir dir_;
};

TEST_F(RenderCheck, SameLookSameVerdictOtherLookDifferent) {
  const std::string original = Page("<b>太字</b><b>の続き</b><br>\r\n<font size=4>\x93\xfa\x96\x7b\x8c\xea</font>");
  const fs::path page = Put(dir_, "page.htm", original);
  const std::string merged = Page("<b>太字の続き</b><br>\r\n<font size=4>\x93\xfa\x96\x7b\x8c\xea</font>");
  const std::string big = Page("<b>太字</b><b>の続き</b><br>\r\n<big>\x93\xfa\x96\x7b\x8c\xea</big>");
  const auto check = checker_->Open(page, original);
  EXPECT_EQ(check->Compare(std::vector<std::string>{merged, big, original, merged}),
            (std::vector<Verdict>{Verdict::kSame, Verdict::kDifferent, Verdict::kSame, Verdict::kSame}));
  // Later candidates are compared with the renderings already made.
  EXPECT_EQ(check->Compare(big), Verdict::kDifferent);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"page.htm"});  // nothing written beside the page
}

TEST_F(RenderCheck, RelativeAddressesReachTheFilesBesideThePage) {
  // The picture is only there for the page's own folder: a candidate that
  // names it differently shows a broken image instead.
  std::vector<unsigned char> green(40 * 30 * 3);
  for (size_t i = 1; i < green.size(); i += 3) green[i] = 0xC0;
  fs::create_directory(dir_.path() / "img");
  Put(dir_, "img/pic.png", MakePng(40, 30, green, PNG_COLOR_TYPE_RGB, 6));
  const std::string original = Page("<img src=\"img/pic.png\"><img src=\"missing.gif\" width=20 height=20>"
                                    "<img src=\"http://example.com/counter.gif\" width=20 height=20>");
  const fs::path page = Put(dir_, "page.htm", original);
  const auto check = checker_->Open(page, original);
  EXPECT_EQ(check->Compare(std::vector<std::string>{
                Page("<img src=\"./img/pic.png\"><img src=\"missing.gif\" width=20 height=20>"
                     "<img src=\"http://example.com/counter.gif\" width=20 height=20>"),
                Page("<img src=\"img/other.png\"><img src=\"missing.gif\" width=20 height=20>"
                     "<img src=\"http://example.com/counter.gif\" width=20 height=20>")}),
            (std::vector<Verdict>{Verdict::kSame, Verdict::kDifferent}));
}

TEST_F(RenderCheck, MovingPartsStandStill) {
  // An animated picture, a marquee, a clock script and a timer that keeps
  // changing the page: the original renders the same twice, so a candidate
  // that changes only markup around them gets a verdict.
  Put(dir_, "anim.gif", AnimatedGif());
  const std::string moving =
      "<img src=\"anim.gif\" width=200 height=100>\r\n<marquee>流れる文字 流れる文字</marquee>\r\n"
      "<div id=clock></div><div id=n>0</div>\r\n"
      "<script>function tick(){document.getElementById('clock').innerHTML=new Date().toString()+' '+Date.now();"
      "var n=document.getElementById('n');n.innerHTML=+n.innerHTML+1;setTimeout('tick()',97);}tick();</script>";
  const std::string original = Page("<b>a</b><b>b</b>\r\n" + moving);
  const fs::path page = Put(dir_, "page.htm", original);
  EXPECT_EQ(Check(page, original, Page("<b>ab</b>\r\n" + moving)), Verdict::kSame);
  EXPECT_EQ(Check(page, original, Page("<b>ab</b><br>\r\n" + moving)), Verdict::kDifferent);
}

TEST_F(RenderCheck, ScriptsRunAndDialogsAreAnswered) {
  // A script that writes the layout, an alert and a confirm that would stop
  // the page until answered, and a pop-up window that does not open.
  const std::string script =
      "<script>alert('ようこそ');if(confirm('?'))document.write('<h1>はい</h1>');window.open('x.htm');</script>";
  const std::string original = Page("<i>x</i><i>y</i>" + script);
  const fs::path page = Put(dir_, "page.htm", original);
  const auto check = checker_->Open(page, original);
  EXPECT_EQ(check->Compare(std::vector<std::string>{Page("<i>xy</i>" + script), Page("<i>xy</i>")}),
            (std::vector<Verdict>{Verdict::kSame, Verdict::kDifferent}));
}

TEST_F(RenderCheck, StandardInputRendersFromThePrivateFolder) {
  const std::string original = Page("<font size=4>大きい</font>");
  const auto check = checker_->Open({}, original);
  EXPECT_EQ(check->Compare(std::vector<std::string>{Page("<font size=\"4\">大きい</font>"), Page("<big>大きい</big>")}),
            (std::vector<Verdict>{Verdict::kSame, Verdict::kDifferent}));
}

TEST_F(RenderCheck, PagesCheckedFromSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<Verdict> verdicts(6);
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      const std::string original = Page("<b>" + std::to_string(i) + "</b><b>頁</b>");
      const fs::path page = Put(dir_, "p" + std::to_string(i) + ".htm", original);
      const std::string candidate = Page(i % 2 == 0 ? "<b>" + std::to_string(i) + "頁</b>" : std::string("頁"));
      verdicts[i] = Check(page, original, candidate);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(verdicts[i], i % 2 == 0 ? Verdict::kSame : Verdict::kDifferent) << i;
}

TEST(RenderCheckBrowser, AHangingPageTimesOutAndTheNextIsChecked) {
  if (!HaveBrowser()) GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
  TempDir dir;
  const auto checker = StartChecker(std::chrono::seconds(3));
  ASSERT_NE(checker, nullptr);
  const std::string hang = Page("<b>a</b><b>b</b><script>while (true) {}</script>");
  EXPECT_EQ(checker->Open(Put(dir, "hang.htm", hang), hang)->Compare(Page("<b>ab</b><script>while (true) {}</script>")),
            Verdict::kUncheckable);
  const std::string page = Page("<b>a</b><b>b</b>");
  EXPECT_EQ(checker->Open(Put(dir, "page.htm", page), page)->Compare(Page("<b>ab</b>")), Verdict::kSame);
}

TEST(RenderCheckBrowser, ACrashedBrowserIsStartedAgainOnce) {
  if (!HaveBrowser()) GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
  TempDir dir;
  const auto checker = StartChecker(std::chrono::seconds(60));
  ASSERT_NE(checker, nullptr);
  const std::string page = Page("<b>a</b><b>b</b>");
  const fs::path path = Put(dir, "page.htm", page);
  // A page the browser holds when it crashes cannot be checked ...
  const std::string hang = Page("<b>a</b><b>b</b><script>while (true) {}</script>");
  Verdict held = Verdict::kSame;
  std::thread holder([&] {
    held = checker->Open(Put(dir, "hang.htm", hang), hang)->Compare(Page("<b>ab</b><script>while (true) {}</script>"));
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ::kill(checker->BrowserPid(), SIGKILL);
  holder.join();
  EXPECT_EQ(held, Verdict::kUncheckable);
  // ... the next is checked in a new browser ...
  EXPECT_EQ(checker->Open(path, page)->Compare(Page("<b>ab</b>")), Verdict::kSame);
  // ... and a second crash ends the checking for the rest of the run.
  ::kill(checker->BrowserPid(), SIGKILL);
  EXPECT_EQ(checker->Open(path, page)->Compare(Page("<b>ab</b>")), Verdict::kUncheckable);
}

TEST(RenderCheckBrowser, ThePrivateFolderGoesWithTheChecker) {
  if (!HaveBrowser()) GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
  std::string error;
  auto checker = RenderChecker::Start(RenderSettings{}, error);
  ASSERT_NE(checker, nullptr) << error;
  const fs::path folder = checker->PrivateFolder();
  const pid_t pid = checker->BrowserPid();
  EXPECT_TRUE(fs::is_directory(folder / "profile-0"));
  EXPECT_EQ(::kill(pid, 0), 0);
  checker.reset();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_NE(::kill(pid, 0), 0);  // the browser is gone
}

TEST(RenderCheckBrowser, AMissingBrowserIsNamed) {
  RenderSettings settings;
  settings.program = "no-such-browser-program";
  std::string error;
  bool missing = false;
  EXPECT_EQ(RenderChecker::Start(settings, error, &missing), nullptr);
  EXPECT_TRUE(missing);
  EXPECT_NE(error.find("chromium"), std::string::npos) << error;
}

}  // namespace
}  // namespace zempral::verify
