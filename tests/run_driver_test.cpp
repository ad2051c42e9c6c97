// The run driver: option tests, status texts byte for byte, progress rules,
// and the state a run leaves behind.
#include <gtest/gtest.h>

#include "app/codec.h"
#include "app/run_driver.h"
#include "app/string_resources.h"
#include "tests/test_support.h"
#include "tokens/run_state.h"

namespace zempral {
namespace {

using test::RecordingReporter;
using test::U;

TEST(StatusText, ByteForByte) {
  RunState s;
  s.InputLength = 800;
  EXPECT_EQ(StatusText(s, -2, 650), U("(650/800バイト)終了"));
  EXPECT_EQ(StatusText(s, -1, 0), U("タグ解析中"));
  s.InputLength = 400;
  EXPECT_EQ(StatusText(s, 9, 300), U("(300/400バイト)影響のないタグを削る実行中"));
  EXPECT_EQ(StatusText(s, 3, 0), U("(0/400バイト)<b><i><strong><em>の最適化実行中"));
}

TEST(Progress, ValueAboveMaximumShowsEmptyBar) {
  RunState s;
  RecordingReporter r;
  s.reporter = &r;
  ProgressStart(s, 10);
  ProgressStep(s, 11);
  ProgressStep(s, 10);
  ProgressStep(s, 3);
  EXPECT_EQ(r.steps, (std::vector<int64_t>{0, 10, 3}));
}

TEST(AnsiByteLength, CountsCodePageBytes) {
  EXPECT_EQ(AnsiByteLength(U("abc漢字")), 7);
  EXPECT_EQ(AnsiByteLength(U("ｱｲ")), 2);  // half-width katakana: one byte each
}

TEST(StringResources, TablesAndTexts) {
  RunState s;
  ASSERT_EQ(s.InlineTagNames.size(), 11u);
  EXPECT_EQ(s.InlineTagNames[0], u"");
  EXPECT_EQ(s.InlineTagNames[1], u"font");
  EXPECT_EQ(s.InlineTagNames[10], u"u");
  EXPECT_EQ(s.RawContentTags, (std::vector<Text>{u"", u"script", u"textarea", u"xml"}));
  EXPECT_EQ(StringResource(10000), U(" <font>分の階層が違います"));
  EXPECT_EQ(StringResource(10001), u"GENERATOR");
  EXPECT_EQ(StringResource(10004), u"<frame src=\"");
}

TEST(RunPasses, NoOptionGivesTheInputBackAndShowsItsSizeTwice) {
  RunState s;
  RecordingReporter r;
  s.reporter = &r;
  s.Check1 = Options{};
  const std::string page = "x\r\n<html><FONT SIZE=+1>a</font>\r\n\r\n  b</html>";
  EXPECT_EQ(RewriteBytes(s, page), page);
  ASSERT_FALSE(r.statuses.empty());
  EXPECT_EQ(r.statuses.back(), U("(" + std::to_string(page.size()) + "/" + std::to_string(page.size()) + "バイト)終了"));
  EXPECT_FALSE(s.TokensValid);
  EXPECT_EQ(s.TokenList.Size(), 0);
}

TEST(RunPasses, FinalTokenizeAppliesNormalisationsWhenNoPassRuns) {
  RunState s;
  s.Check1 = Options{};
  s.Check1[4] = 1;
  EXPECT_EQ(RewriteBytes(s, "<html><FONT SIZE=\"+1\">a</font>\r\n\r\n  b<br></html>"),
            "<html><FONT SIZE=4>a</font>\r\nb<br></html>");
  s.Check1 = Options{};
  s.Check1[0] = 1;
  EXPECT_EQ(RewriteBytes(s, "<head>\r\n<meta name=GENERATOR content=x>\r\n<title>"), "<head>\r\n<title>");
}

TEST(RunPasses, SecondRunGivesTheSameOutput) {
  RunState s;
  s.Check1 = AllOptions();
  const std::string page = "<html><body><blockquote>a</blockquote>\r\n\r\n <font size=+1>b</font></body></html>";
  const std::string first = RewriteBytes(s, page);
  EXPECT_EQ(RewriteBytes(s, page), first);
}

}  // namespace
}  // namespace zempral
