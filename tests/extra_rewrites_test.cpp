// What the extra rewrites share: the bytes outside the rewritten markup,
// their status texts and figures, and the command line that chooses them.
// Each rewrite's own rules are tested in its own file (extra_*_test.cpp).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/command_line.h"
#include "app/report.h"
#include "codec/codec.h"
#include "passes/extra_frame.h"
#include "tests/extra_rewrite_tables.h"

namespace zempral {
namespace {

using test::Chosen;
using test::kComments;
using test::kNewlines;
using test::kQuotes;
using test::U;

// The walk's quick reading of a token's kind is the kind its type gives,
// on pages of pieces in many orders, also once tokens were emptied.
TEST(ExtraFrame, KindAtIsTheKindOfTheType) {
  const char* const pieces[] = {
      "a",          "\r\n", " \t",       "<p>",       "</P >",        "<script>x</script>",
      "<!-- c -->", "<",    "<<b>",      "</",        "a < b",        "<textarea>a<b></textarea>",
      "<xmp>",      "&lt;", "<a href='", "<script'>", "<XML>y</XML>", "<br/>"};
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::string page;
    for (const char* piece : test::ShuffledRounds(pieces, 8, seed)) page += piece;
    RunState state;
    Text document = U(page);
    zempral::Run run(state, document);
    run.Tokenize();
    TokenStore& list = run.List();
    for (int64_t i = seed % 3; i < list.Size(); i += 3) list.Set(i, TextView());
    for (int64_t i = 0; i < list.Size(); ++i) {
      ASSERT_EQ(KindAt(list, i), PlainKindAt(list, i)) << "seed " << seed << ", token " << i;
    }
  }
}

// Every byte outside the rewritten markup survives: trail bytes 0x5C
// ("表" is 0x95 0x5C), half-width katakana and bytes that do not decode.
TEST(ExtraRewrites, KeepShiftJisBytes) {
  const std::string text = "\x95\x5C\x20\x20\xB1\xFF\x81\x40\x81\x40";
  const std::string in = "<p class=\"x\">" + text + "<!-- \x95\x5C -->\r\n</p>\r\n<pre>" + text + "</pre>";
  RunState s;
  s.Check1 = Options{};
  s.SetOption(Option::kBoldHeadings, kGreyed);
  s.Extra.fill(true);
  const std::string out = RewriteBytes(s, in);
  EXPECT_EQ(test::ShowBytes(out),
            test::ShowBytes("<p class=x>\x95\x5C\x20\xB1\xFF\x81\x40\x81\x40\n\n<pre>" + text + "</pre>"));
}

TEST(ExtraRewrites, ReportTheirStatusAndFigures) {
  struct Figures final : Reporter {
    void SetStatus(TextView text) override { statuses.emplace_back(text); }
    void StatusFigures(int kind, int64_t bytes) override { figures.emplace_back(kind, bytes); }
    void ProgressStart(int64_t) override {}
    void ProgressStep(int64_t) override {}
    void ProgressHide() override {}
    void Message(TextView) override {}
    std::vector<Text> statuses;
    std::vector<std::pair<int, int64_t>> figures;
  } r;
  RunState s;
  s.reporter = &r;
  s.Check1 = Options{};
  s.SetOption(Option::kBoldHeadings, kGreyed);
  s.Extra = Chosen({kComments, kQuotes});
  RewriteBytes(s, "<p class=\"a\">x<!-- y --></p>");
  const std::vector<std::pair<int, int64_t>> figures = {{-1, 0}, {11, 28}, {13, 18}, {-2, 16}};
  EXPECT_EQ(r.figures, figures);
  ASSERT_EQ(r.statuses.size(), 4u);
  EXPECT_EQ(r.statuses[1], U("(28/28バイト)コメントを削る実行中"));
  EXPECT_EQ(r.statuses[2], U("(18/28バイト)属性値の引用符を削る実行中"));

  PageReport page;
  page.ok = true;
  page.figures = r.figures;
  const auto json = nlohmann::json::parse(ReportJson({page}, false));
  EXPECT_EQ(json["files"][0]["saved_by_rewrite"],
            nlohmann::json::parse(R"([{"option":"comments","saved":10},{"option":"quotes","saved":2}])"));
}

TEST(ExtraRewrites, CommandLine) {
  CommandLine cl;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"a"}, cl, error));
  EXPECT_EQ(cl.extras, Extras{});
  ASSERT_TRUE(ParseCommandLine({"--extra=quotes,newlines", "a"}, cl, error));
  EXPECT_EQ(cl.extras, Chosen({kQuotes, kNewlines}));
  ASSERT_TRUE(ParseCommandLine({"--extra", "all", "a"}, cl, error));
  Extras all;
  all.fill(true);
  EXPECT_EQ(cl.extras, all);
  for (const char* bad : {"--extra=", "--extra=comments,", "--extra=Comments", "--extra=3"}) {
    EXPECT_FALSE(ParseCommandLine({bad, "a"}, cl, error)) << bad;
    EXPECT_NE(error.find("--extra の値が正しくありません"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace zempral
