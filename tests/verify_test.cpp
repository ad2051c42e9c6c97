// The render check: screenshots compared by their pixels, the browser driven
// over its pipe, and the verdicts of pages whose rendering is certain.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "engine/run_driver.h"
#include "tests/test_support.h"
#include "verify/base64.h"
#include "verify/best_options.h"
#include "verify/browser.h"
#include "verify/png_pixels.h"
#include "verify/render_checker.h"

namespace zempral::verify {

// GoogleTest finds this printer by argument-dependent lookup on Verdict, so it stands in the
// verify namespace and not in the unnamed one below, where that lookup would miss it. It makes a
// failed EXPECT_EQ, also on a vector of verdicts, show words.
void PrintTo(Verdict v, std::ostream* os) {
  *os << (v == Verdict::kSame ? "same" : v == Verdict::kDifferent ? "different" : "uncheckable");
}

namespace {

namespace fs = std::filesystem;

// An 8-bit PNG of `width` x `height` from RGB triples, written with the
// given colour type and compression.
std::string MakePng(int width, int height, const std::vector<unsigned char>& rgb, int color_type, int level) {
  // The encoded file is gathered in memory: libpng hands its output to the callback below in
  // pieces, and the callback appends each one here through the io pointer.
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
  // One row buffer serves the whole picture, as png_write_row has taken its bytes by the time it
  // returns.
  std::vector<unsigned char> row(static_cast<size_t>(width) * channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // In a picture 6 wide, the pixel x=2, y=1 is read from rgb[(1*6+2)*3] = rgb[24] on, and goes
      // to row[6] on for RGB or row[8] on for RGBA.
      for (int c = 0; c < 3; ++c) row[x * channels + c] = rgb[(y * width + x) * 3 + c];
      // Full opacity keeps an RGBA picture equal in colour to the RGB one made from the same
      // triples.
      if (channels == 4) row[x * channels + 3] = 0xFF;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// ComparePixels gets pairs whose bytes and pixels agree or disagree independently, so a comparison
// of the encoded files alone would fail the second case.
TEST(ComparePixels, DecodedPixelsDecideNotTheBytes) {
  std::vector<unsigned char> pixels(6 * 4 * 3);
  // The 72 values wrap modulo 256 but never repeat, because 7 is odd, so a shifted or swapped
  // pixel could not pass for its neighbour.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> one_off = pixels;
  // Index 15 + 54 + 1 = 70: column 5, row 3 (a row has 6*3 = 18 bytes), the green channel.
  // Flipping the lowest bit is the smallest change a channel can have.
  one_off[5 * 3 + 3 * 18 + 1] ^= 1;  // one channel of one pixel of the last row
  const std::string rgb = MakePng(6, 4, pixels, PNG_COLOR_TYPE_RGB, 9);
  const std::string rgba_fast = MakePng(6, 4, pixels, PNG_COLOR_TYPE_RGBA, 1);
  // Without a difference in the encoded bytes the second case below would only repeat the first.
  ASSERT_NE(rgb, rgba_fast);
  // The case with one row fewer takes the first 6*3*3 = 54 bytes of the pixels, so the rows both
  // pictures have are equal and only the height differs. The cut of 20 bytes takes the closing
  // 12-byte IEND chunk and 8 bytes of the image data chunk before it, while the signature and
  // header stay whole.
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
  // Each pair is compared both ways round, so an unreadable picture must be noticed as the first
  // argument as well as the second.
  for (const auto& c : cases) {
    EXPECT_EQ(ComparePixels(c.a, c.b), c.expected) << c.what;
    EXPECT_EQ(ComparePixels(c.b, c.a), c.expected) << c.what << " (reversed)";
  }
}

// The search for the best set, over a page of digits where option d takes
// out every "d" (option d saves d + 1 bytes alone) and a judge that calls a
// page different when `looks_different` says so.
struct SearchCase {
  const char* name;
  // Option numbers are single digits here, as each one names the character it removes.
  std::vector<int> chosen;
  // The judge's rule sees only the page, so a case states its rule by which digits are missing.
  std::function<bool(const std::string&)> looks_different;
  std::string kept;  // the options of the written page
};

// Runs FindBest on a made-up rewriter and judge, so the search is tested without a browser. Each
// case fixes which digits may vanish, and the test checks the page, the dropped options, the
// verdict and the number of pages that had to be rendered.
TEST(FindBest, KeepsTheLargestSetThatLooksTheSame) {
  const std::string original = "0112223333444445555556666666777777778888888889999999999";
  // A digit missing from the page means that its option was applied.
  const auto gone = [](const std::string& page, char d) { return page.find(d) == std::string::npos; };
  // In the last case 5 and 6 count as one unit, saving 6 + 7 = 13 bytes against the 8 of option 7,
  // so the unit is kept and 7 goes. Taken singly, 7 would come first and push out 6, which would
  // leave 5 and 7.
  const SearchCase cases[] = {
      {"all look the same together", {1, 2, 3}, [](const std::string&) { return false; }, "123"},
      {"none looks the same alone", {1, 2}, [](const std::string&) { return true; }, ""},
      {"one differs alone", {1, 2, 4}, [&](const std::string& p) { return gone(p, '4'); }, "12"},
      // 2 and 3 only differ together: the search keeps 3 (the larger) and
      // still finds that 1 goes with it.
      {"two differ together",
       {1, 2, 3, 4},
       [&](const std::string& p) { return gone(p, '4') || (gone(p, '2') && gone(p, '3')); },
       "13"},
      {"6 goes with 5", {5, 6, 7}, [&](const std::string& p) { return gone(p, '6') && gone(p, '7'); }, "56"},
  };
  for (const SearchCase& c : cases) {
    // A set holds option n as bit n: {1, 2, 4} becomes 2 + 4 + 16 = 22.
    OptionSet chosen = 0;
    for (int option : c.chosen) chosen |= OptionSet{1} << option;
    // Builds the page anew from the original for whichever set is asked for, so the result depends
    // on the set alone and not on the order of the calls. It returns a page for every set, which
    // is why the results can be dereferenced below without a check.
    const auto rewrite = [&](OptionSet set) -> std::optional<std::string> {
      std::string page;
      for (char ch : original) {
        if (((set >> (ch - '0')) & 1) == 0) page += ch;
      }
      return page;
    };
    int renderings = 0;
    // Gives one verdict for each page, in the order of the pages.
    const Judge judge = [&](const std::vector<std::string>& pages) {
      std::vector<Verdict> verdicts;
      for (const std::string& p : pages) {
        // The original is not counted, so the limit checked below concerns rewritten pages only.
        renderings += p != original;
        verdicts.push_back(p == original || !c.looks_different(p) ? Verdict::kSame : Verdict::kDifferent);
      }
      return verdicts;
    };
    // The search starts from the page with all chosen options applied, and calls `rewrite` for the
    // smaller sets it wants to try.
    const BestChoice choice = FindBest(judge, original, *rewrite(chosen), chosen, rewrite);
    OptionSet kept = 0;
    for (const char ch : c.kept) kept |= OptionSet{1} << (ch - '0');
    // With nothing kept the set is empty and the expected page is the original itself.
    EXPECT_EQ(choice.bytes, *rewrite(kept)) << c.name;
    // For chosen {1, 2, 4} and kept "12" this is 22 & ~6 = 16, which is option 4 alone.
    EXPECT_EQ(choice.dropped, chosen & ~kept) << c.name;
    // The verdict tells whether any rewrite survived: a choice that falls back to the original
    // reports that the rewritten page looked different.
    EXPECT_EQ(choice.verdict, c.kept.empty() ? Verdict::kDifferent : Verdict::kSame) << c.name;
    // At most the full page, each unit alone, their union and one page
    // for each unit after the first.
    EXPECT_LE(renderings, static_cast<int>(2 * c.chosen.size()) + 1) << c.name;
  }
}

TEST(Base64, RoundTripsEveryLengthAndRefusesOtherText) {
  std::string bytes;
  // The byte is added after the check, so lengths 0 to 6 are tried, and with them every remainder
  // modulo 3 and each amount of padding. The bytes start at 0xF0, which also catches a sign
  // extension of char.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes) << i;
    bytes += static_cast<char>(0xF0 + i * 3);
  }
  // Four bytes fill one group of three and leave one over, which takes two characters and two
  // padding signs. The sample also yields a slash, one of the two signs of the alphabet that are
  // neither letters nor digits.
  EXPECT_EQ(Base64Encode("\x93\xfa\x96\x7b"), "k/qWew==");
  // Padding may be left out altogether, though it may not be half there, as the next line shows.
  EXPECT_EQ(Base64Decode("k/qWew"), "\x93\xfa\x96\x7b");
  // In turn: a space within the text, a lone character whose 6 bits cannot fill a byte, one
  // padding sign where two belong, and padding at the front.
  for (const char* bad : {"k/qW e==", "k", "k/qWew=", "=k/q"}) EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
}

using test::TempDir;

// Writes a fixture file and gives its path.
fs::path Put(const TempDir& dir, const std::string& name, const std::string& bytes) {
  test::Write(dir / name, bytes);
  return dir / name;
}

bool HaveBrowser() { return FindProgram("chromium").has_value(); }

// Original and candidate get the same frame from here, so two pages of a test differ only in the
// body passed in.
std::string Page(const std::string& body) {
  return "<html><head><title>t</title></head><body>\r\n" + body + "\r\n</body></html>\r\n";
}

// A 1x1 GIF of two colours that loops between its two frames.
std::string AnimatedGif() {
  const unsigned char bytes[] = {
      'G',  'I',  'F',  '8', '9', 'a',  1,   0,   1,    0,   0x80, 0,   0,                        // 1x1, two colours
      0xFF, 0,    0,    0,   0,   0xFF,                                                           // red, blue
      0x21, 0xFF, 0x0B, 'N', 'E', 'T',  'S', 'C', 'A',  'P', 'E',  '2', '.', '0', 3, 1, 0, 0, 0,  // loop
      0x21, 0xF9, 4,    0,   5,   0,    0,   0,   0x2C, 0,   0,    0,   0,   1,   0, 1, 0, 0, 2,
      2,    0x44, 0x01, 0,  // red
      0x21, 0xF9, 4,    0,   5,   0,    0,   0,   0x2C, 0,   0,    0,   0,   1,   0, 1, 0, 0, 2,
      2,    0x4C, 0x01, 0,  // blue
      0x3B};
  // The length is given because the data contains zero bytes, at which a string made from the
  // pointer alone would end.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A checker of the test's own, with the given time limit for a rendering.
std::unique_ptr<RenderChecker> StartChecker(std::chrono::milliseconds timeout) {
  RenderSettings settings;
  settings.timeout = timeout;
  std::string error;
  auto checker = RenderChecker::Start(settings, error);
  // An ASSERT cannot be used in a function that returns a value, so a failed start is recorded
  // here and the caller has to test the pointer before using it.
  EXPECT_NE(checker, nullptr) << error;
  return checker;
}

// One checker, and so one running browser, serves all tests of this suite, while each test gets a
// fresh folder. The tests open a page with its original bytes and compare candidates against it.
class RenderCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves checker_ null. SetUp then skips every test, so no test body reaches the null pointer.
    if (!HaveBrowser()) return;
    RenderSettings settings;
    // PagesCheckedFromSeveralThreadsAtOnce uses six threads against this number, so there are more
    // pages than targets.
    settings.targets = 3;
    std::string error;
    // Ownership passes to the static pointer, which TearDownTestSuite deletes. The checker thus
    // ends with the suite and not during the destruction of statics.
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
    // The opened check is a temporary that lives until Compare has returned. Tests with several
    // candidates hold on to it instead, so the original need not be opened again.
    return checker_->Open(page, original)->Compare(candidate);
  }
  static inline RenderChecker* checker_ = nullptr;
  TempDir dir_;
};

TEST_F(RenderCheck, SameLookSameVerdictOtherLookDifferent) {
  // The escaped bytes are the same in the original and both candidates, so however the browser
  // reads them, only the markup can make a difference.
  const std::string original = Page("<b>太字</b><b>の続き</b><br>\r\n<font size=4>\x93\xfa\x96\x7b\x8c\xea</font>");
  const fs::path page = Put(dir_, "page.htm", original);
  const std::string merged = Page("<b>太字の続き</b><br>\r\n<font size=4>\x93\xfa\x96\x7b\x8c\xea</font>");
  // Size 4 is the keyword `large`, 18px with the usual 16px text, while `big` enlarges by a factor
  // of 1.2 to about 19px: close, but not the same pixels.
  const std::string big = Page("<b>太字</b><b>の続き</b><br>\r\n<big>\x93\xfa\x96\x7b\x8c\xea</big>");
  const auto check = checker_->Open(page, original);
  // The verdicts come in the order of the candidates, with the unchanged original and a repeated
  // candidate among them.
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
  // Setting only every third byte, from index 1, gives a solid green picture that cannot be taken
  // for a broken-image sign.
  for (size_t i = 1; i < green.size(); i += 3) green[i] = 0xC0;
  fs::create_directory(dir_.path() / "img");
  Put(dir_, "img/pic.png", MakePng(40, 30, green, PNG_COLOR_TYPE_RGB, 6));
  // The missing and the remote picture stay the same in both candidates. They must neither hold up
  // the rendering nor make two renderings of one page differ.
  const std::string original = Page(
      "<img src=\"img/pic.png\"><img src=\"missing.gif\" width=20 height=20>"
      "<img src=\"http://example.com/counter.gif\" width=20 height=20>");
  const fs::path page = Put(dir_, "page.htm", original);
  const auto check = checker_->Open(page, original);
  // The first candidate reaches the same file by another spelling of its path, the second names a
  // file that does not exist.
  EXPECT_EQ(check->Compare(
                std::vector<std::string>{Page("<img src=\"./img/pic.png\"><img src=\"missing.gif\" width=20 height=20>"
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
  // The script writes the current time and raises a counter every 97 ms, so two renderings could
  // agree only if time and timers are under the checker's control.
  const std::string moving =
      "<img src=\"anim.gif\" width=200 height=100>\r\n<marquee>流れる文字 流れる文字</marquee>\r\n"
      "<div id=clock></div><div id=n>0</div>\r\n"
      "<script>function tick(){document.getElementById('clock').innerHTML=new Date().toString()+' '+Date.now();"
      "var n=document.getElementById('n');n.innerHTML=+n.innerHTML+1;setTimeout('tick()',97);}tick();</script>";
  const std::string original = Page("<b>a</b><b>b</b>\r\n" + moving);
  const fs::path page = Put(dir_, "page.htm", original);
  EXPECT_EQ(Check(page, original, Page("<b>ab</b>\r\n" + moving)), Verdict::kSame);
  // The added line break pushes the moving parts down. This shows that the page is really
  // compared, and not passed because its parts move.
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
  // The second candidate has no script and so lacks the heading, which is written only if the
  // confirm was answered with yes. Had the dialog been refused or the script not run, both
  // candidates would look alike.
  EXPECT_EQ(check->Compare(std::vector<std::string>{Page("<i>xy</i>" + script), Page("<i>xy</i>")}),
            (std::vector<Verdict>{Verdict::kSame, Verdict::kDifferent}));
}

TEST_F(RenderCheck, StandardInputRendersFromThePrivateFolder) {
  const std::string original = Page("<font size=4>大きい</font>");
  // An empty path means that the page has no file of its own, as when it comes from standard
  // input.
  const auto check = checker_->Open({}, original);
  EXPECT_EQ(check->Compare(std::vector<std::string>{Page("<font size=\"4\">大きい</font>"), Page("<big>大きい</big>")}),
            (std::vector<Verdict>{Verdict::kSame, Verdict::kDifferent}));
}

TEST_F(RenderCheck, PagesCheckedFromSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Sized before the threads start: each thread writes only its own element, so no lock is needed
  // and nothing is reallocated under them.
  std::vector<Verdict> verdicts(6);
  for (int i = 0; i < 6; ++i) {
    // The index is captured by value, since the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      const std::string original = Page("<b>" + std::to_string(i) + "</b><b>頁</b>");
      const fs::path page = Put(dir_, "p" + std::to_string(i) + ".htm", original);
      // Even pages merge the two bold parts and look the same; odd ones lose the number and the
      // bold type. A verdict handed to the wrong thread would therefore show up.
      const std::string candidate = Page(i % 2 == 0 ? "<b>" + std::to_string(i) + "頁</b>" : std::string("頁"));
      verdicts[i] = Check(page, original, candidate);
    });
  }
  // All threads must be finished before the verdicts are read, and before the folder and the
  // vector go away.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(verdicts[i], i % 2 == 0 ? Verdict::kSame : Verdict::kDifferent) << i;
}

TEST(RenderCheckBrowser, AHangingPageTimesOutAndTheNextIsChecked) {
  if (!HaveBrowser()) GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
  TempDir dir;
  // A short limit, as the test has to wait for it to run out.
  const auto checker = StartChecker(std::chrono::seconds(3));
  ASSERT_NE(checker, nullptr);
  // The endless script is in the original and in the candidate, so neither rendering can finish.
  const std::string hang = Page("<b>a</b><b>b</b><script>while (true) {}</script>");
  const auto check = checker->Open(Put(dir, "hang.htm", hang), hang);
  EXPECT_EQ(check->Compare(Page("<b>ab</b><script>while (true) {}</script>")), Verdict::kUncheckable);
  // The reason has to say that time ran out, which tells this outcome from other ways of being
  // uncheckable.
  EXPECT_NE(check->Reason().find("時間切れです"), std::string::npos) << check->Reason();
  const std::string page = Page("<b>a</b><b>b</b>");
  // The same checker is used on purpose: the page that hung must not block the one after it.
  EXPECT_EQ(checker->Open(Put(dir, "page.htm", page), page)->Compare(Page("<b>ab</b>")), Verdict::kSame);
}

TEST(RenderCheckBrowser, ACrashedBrowserIsStartedAgainOnce) {
  if (!HaveBrowser()) GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
  TempDir dir;
  // Far longer than the two seconds before the kill, so that the crash and not the time limit ends
  // the hanging page.
  const auto checker = StartChecker(std::chrono::seconds(60));
  ASSERT_NE(checker, nullptr);
  const std::string page = Page("<b>a</b><b>b</b>");
  const fs::path path = Put(dir, "page.htm", page);
  // A page the browser holds when it crashes cannot be checked ...
  const std::string hang = Page("<b>a</b><b>b</b><script>while (true) {}</script>");
  // Starts as a verdict that the test does not expect, so a thread that never stored its result is
  // noticed.
  Verdict held = Verdict::kSame;
  std::thread holder([&] {
    held = checker->Open(Put(dir, "hang.htm", hang), hang)->Compare(Page("<b>ab</b><script>while (true) {}</script>"));
  });
  // Gives the other thread time to get its page into the browser. Killed earlier, the browser
  // would not yet be holding it.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ::kill(checker->BrowserPid(), SIGKILL);
  // The join makes `held` readable here, and makes sure that the failed check is over before the
  // next one is asked for.
  holder.join();
  EXPECT_EQ(held, Verdict::kUncheckable);
  // ... the next is checked in a new browser ...
  EXPECT_EQ(checker->Open(path, page)->Compare(Page("<b>ab</b>")), Verdict::kSame);
  // ... and a second crash ends the checking for the rest of the run.
  ::kill(checker->BrowserPid(), SIGKILL);
  // The process id was asked for again before this kill, since the restarted browser is a
  // different process from the first.
  EXPECT_EQ(checker->Open(path, page)->Compare(Page("<b>ab</b>")), Verdict::kUncheckable);
}

TEST(RenderCheckBrowser, ThePrivateFolderGoesWithTheChecker) {
  if (!HaveBrowser()) GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
  std::string error;
  auto checker = RenderChecker::Start(RenderSettings{}, error);
  ASSERT_NE(checker, nullptr) << error;
  // Folder and process id are copied now, because the checker cannot be asked once it has been
  // reset.
  const fs::path folder = checker->PrivateFolder();
  const pid_t pid = checker->BrowserPid();
  EXPECT_TRUE(fs::is_directory(folder / "profile-0"));
  // Signal 0 delivers nothing and only reports whether the process exists.
  EXPECT_EQ(::kill(pid, 0), 0);
  checker.reset();
  EXPECT_FALSE(fs::exists(folder));
  // A killed child that nobody has waited for would still answer signal 0, so this also demands
  // that the browser was reaped.
  EXPECT_NE(::kill(pid, 0), 0);  // the browser is gone
}

TEST(RenderCheckBrowser, AMissingBrowserIsNamed) {
  RenderSettings settings;
  settings.program = "no-such-browser-program";
  std::string error;
  bool missing = false;
  EXPECT_EQ(RenderChecker::Start(settings, error, &missing), nullptr);
  EXPECT_TRUE(missing);
  // The message names chromium although another program was asked for, so the user learns what to
  // install.
  EXPECT_NE(error.find("chromium"), std::string::npos) << error;
}

// The command line. The page's first paragraph changes when option 2 turns
// its font size 4 into big; everything else the rewrites do to it looks
// the same.
const std::string kBigPage =
    "<html><head><meta name=\"GENERATOR\" content=\"Editor 1.0\"><title>t</title></head><body>\r\n"
    "<p><font size=4>\x91\xe5\x82\xab\x82\xa2</font><font size=4>\x95\xb6\x8e\x9a</font></p>\r\n"
    "<p><b>\x91\xbe</b><b>\x8e\x9a</b></p>\r\n"
    "</body></html>\r\n";

// Runs the rewriter within the test process to get the bytes the command should write. The tests
// below thus compare the program with the engine and not with fixed text.
std::string Rewritten(const std::string& page, Options options) {
  RunState state;
  state.BatchMode = true;
  state.Check1 = options;
  return RewriteBytes(state, page);
}

// Runs the built program in a folder of its own for each test and looks at its exit status, its
// messages and the files it leaves.
class VerifyCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveBrowser()) GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
  }
  test::Result Run(const std::string& args) { return test::RunZempral(dir_.path(), args); }
  std::string Read(const std::string& name) { return test::ReadFileBytes(dir_ / name); }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  TempDir dir_;
};

TEST_F(VerifyCommand, EachModeWithAPageThatOptionTwoChanges) {
  Options without_two = AllOptions();
  // Options are indexed by their number, so this is the set that --verify=best should arrive at.
  without_two[2] = 0;
  const std::string full = Rewritten(kBigPage, AllOptions());
  const std::string best = Rewritten(kBigPage, without_two);
  // The original, the full and the best page must all differ, or the written bytes would not tell
  // which of them a mode chose.
  ASSERT_NE(best, kBigPage);
  ASSERT_NE(best, full);
  const std::string before = std::to_string(kBigPage.size()) + " → ";
  // A page that looks different is still written by `report`, is left alone by the plain form and
  // by `keep`, and loses only option 2 under `best`. With -O 2 nothing else remains to apply, so
  // `best` ends at the original too.
  struct Case {
    const char* args;
    std::string written;  // page.htm afterwards
    std::string line;
  } cases[] = {
      {"--verify=report", full, "page.htm: 表示が変わります（" + before + std::to_string(full.size()) + " バイト）"},
      {"--verify", kBigPage,
       "page.htm: 表示が変わります（" + before + std::to_string(kBigPage.size()) + " バイト、元のままです）"},
      {"--verify=keep", kBigPage, "元のままです）"},
      {"--verify=best", best,
       "page.htm: 表示は同じです（" + before + std::to_string(best.size()) + " バイト、外した書き換え: 2）"},
      {"--verify=best -O 2", kBigPage,
       "page.htm: 表示が変わります（" + before + std::to_string(kBigPage.size()) +
           " バイト、外した書き換え: 2、元のままです）"},
  };
  for (const auto& c : cases) {
    // Put back for every mode, as the one before may have rewritten the page.
    test::Write(dir_ / "page.htm", kBigPage);
    const auto r = Run(std::string(c.args) + " page.htm");
    EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
    EXPECT_EQ(Read("page.htm"), c.written) << c.args;
    // The added newline ties the text to the end of its line, so a message with something more
    // after it would not pass.
    EXPECT_TRUE(Has(r.err, c.line + "\n")) << c.args << "\n" << r.err;
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"page.htm"}) << c.args;
  }
  // Written elsewhere, a result that is not kept is the page's own bytes.
  const auto r = Run("--verify -o out.htm page.htm");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out.htm"), kBigPage);
}

// The extra rewrites are kept or dropped one by one like the ten: here the
// page's style sheet, in a file beside it, keeps its runs of spaces, so
// `spaces` changes how it looks and `quotes` does not.
TEST_F(VerifyCommand, BestKeepsTheExtrasThatLookTheSame) {
  const std::string page =
      "<html><head><link rel=\"stylesheet\" href=\"s.css\"></head><body>\r\n"
      "<p class=\"x\">a        b</p>\r\n</body></html>\r\n";
  // With `pre` the run of eight spaces keeps its full width, and the large type makes its loss
  // plain. The page's own markup gives no hint of this, so only a rendering that loads the style
  // sheet can tell.
  test::Write(dir_ / "s.css", "p { white-space: pre; font-size: 40px }");
  test::Write(dir_ / "page.htm", page);
  // -O none switches the numbered options off and leaves the two extras as the only candidates.
  const auto r = Run("--verify=best -O none --extra=spaces,quotes page.htm");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string written = Read("page.htm");
  EXPECT_NE(written.find("class=x"), std::string::npos) << written;     // quotes kept
  EXPECT_NE(written.find("a        b"), std::string::npos) << written;  // spaces dropped
  // The closing bracket right after the name shows that `spaces` is the last rewrite listed as
  // dropped.
  EXPECT_TRUE(Has(r.err, "外した書き換え: spaces）")) << r.err;
}

TEST_F(VerifyCommand, APageThatLooksTheSameIsWritten) {
  const std::string page =
      "<html><body>\r\n<p><b>a</b><b>b</b></p>\r\n<blockquote>q</blockquote>\r\n</body></html>\r\n";
  const std::string rewritten = Rewritten(page, AllOptions());
  // Were the page left unchanged by the rewrites, the comparison of the written file below would
  // prove nothing.
  ASSERT_NE(rewritten, page);
  for (const char* mode : {"--verify", "--verify=best"}) {
    test::Write(dir_ / "page.htm", page);
    const auto r = Run(std::string(mode) + " page.htm");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("page.htm"), rewritten) << mode;
    // The bracket closes straight after the sizes: with nothing dropped, `best` prints the same
    // line as the plain form.
    EXPECT_TRUE(Has(r.err, "page.htm: 表示は同じです（" + std::to_string(page.size()) + " → " +
                               std::to_string(rewritten.size()) + " バイト）\n"))
        << r.err;
  }
}

TEST_F(VerifyCommand, JobsWildcardsStandardInputAndQuiet) {
  const std::string same = "<html><body><b>a</b><b>b</b></body></html>";
  test::Write(dir_ / "a.htm", same);
  test::Write(dir_ / "b.htm", kBigPage);
  test::Write(dir_ / "c1.htm", same);
  // The quotes keep the shell from expanding the pattern, so the program itself has to find
  // c1.htm.
  auto r = Run("--verify=report -j 3 a.htm b.htm 'c*.htm'");
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t a = r.err.find("a.htm: 表示は同じです"), b = r.err.find("b.htm: 表示が変わります"),
               c = r.err.find("c1.htm: 表示は同じです");
  EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos) << r.err;
  // With three jobs the pages may finish in any order, yet the messages must follow the arguments.
  EXPECT_TRUE(a < b && b < c) << r.err;  // in argument order
  EXPECT_EQ(Read("b.htm"), Rewritten(kBigPage, AllOptions()));

  test::Write(dir_ / "in.htm", kBigPage);
  // The shell makes the redirections, so the program sees only the dash. The page goes to standard
  // output and the message to standard error, which keeps out.htm free of it.
  r = Run("--verify - < in.htm > out.htm");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "(標準入力): 表示が変わります")) << r.err;
  EXPECT_EQ(Read("out.htm"), kBigPage);

  r = Run("--verify -q in.htm");
  EXPECT_EQ(r.status, 0);
  // Quiet drops even the message that the page looks different, and the status stays 0.
  EXPECT_EQ(r.err, "");
}

TEST(VerifyCommandWithoutBrowser, SaysWhichPackageAndWritesNothing) {
  TempDir dir;
  test::Write(dir / "page.htm", kBigPage);
  // The last argument goes into the environment of the command: with such a PATH no browser is
  // found, whether or not one is installed. This test therefore needs no skip.
  const auto r = test::RunZempral(dir.path(), "--verify=report page.htm", "PATH=/nonexistent ");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("chromium"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("パッケージ"), std::string::npos) << r.err;
  // Even `report`, which otherwise writes the page whatever the verdict, must leave it alone when
  // no check can be made.
  EXPECT_EQ(test::ReadFileBytes(dir / "page.htm"), kBigPage);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"page.htm"});
}

// The processes whose command line mentions `text`.
std::vector<pid_t> ProcessesMentioning(const std::string& text) {
  std::vector<pid_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Only the entries of /proc that are named by a number are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = test::ReadFileBytes(e.path() / "cmdline");
    // The kernel separates the arguments by zero bytes. As spaces they make the command line one
    // readable text to search.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(text) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

TEST(VerifyCommandInterrupted, CtrlCEndsTheBrowserAndLeavesNothing) {
  if (!HaveBrowser()) GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
  TempDir dir;
  // The program gets a temporary folder of its own, so whatever it leaves behind can be seen.
  fs::create_directory(dir / "tmp");
  const std::string hang = Page("<b>a</b><b>b</b><script>while (true) {}</script>");
  test::Write(dir / "hang.htm", hang);
  const std::string tmp = "TMPDIR=" + (dir / "tmp").string();
  const std::string page = (dir / "hang.htm").string();
  const std::string path = std::string("PATH=") + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
  // The page is given by its full path because the child keeps the working directory of the test.
  const char* argv[] = {ZEMPRAL_BINARY, "--verify", page.c_str(), nullptr};
  // The environment is just these two entries: TMPDIR leads the private folder into the test's
  // own, and PATH is needed to find the browser. The strings are built before the fork and stay
  // alive in the child until execve.
  const char* env[] = {tmp.c_str(), path.c_str(), nullptr};
  const pid_t pid = ::fork();
  // If execve fails, the child leaves through _exit, which runs none of the exit handlers and
  // flushes none of the buffers it shares with the test run.
  if (pid == 0) {
    ::execve(ZEMPRAL_BINARY, const_cast<char**>(argv), const_cast<char**>(env));
    ::_exit(127);
  }
  // Waits until the browser is at the page (its profile is in our folder).
  const std::string marker = (dir / "tmp").string() + "/zempral-verify-";
  // At most 600 * 100 ms, one minute. The marker is a path that the program itself receives only
  // through its environment, so a command line that mentions it belongs to a process started with
  // the private folder.
  for (int i = 0; i < 600 && ProcessesMentioning(marker).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(ProcessesMentioning(marker).empty()) << "the browser did not start";
  // The processes appear before the page is loaded, so this gives the browser time to reach the
  // endless script.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int status = 0;
  // On a loaded machine the browser may have given the page up already (it
  // cannot be checked) and the run ended by itself; what it leaves must be
  // the same, but then no signal reached it.
  const bool ended_by_itself = ::waitpid(pid, &status, WNOHANG) == pid;
  if (!ended_by_itself) {
    ::kill(pid, SIGINT);
    ::waitpid(pid, &status, 0);
    // The run has to end by the signal itself and not by an ordinary exit, so that a calling shell
    // can see that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  }
  // From here on the checks hold for both endings: no private folder, no browser process, the page
  // untouched and nothing new beside it.
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  EXPECT_EQ(ProcessesMentioning(marker), std::vector<pid_t>{});
  EXPECT_EQ(test::ReadFileBytes(dir / "hang.htm"), hang);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"hang.htm", "tmp"}));
  // Comes last, so that a failed clean-up is reported even when the signal was never sent.
  if (ended_by_itself)
    GTEST_SKIP() << "the run ended before the signal (status " << status << "); only its clean-up was checked";
}

}  // namespace
}  // namespace zempral::verify
