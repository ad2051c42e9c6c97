// The run driver: option tests, status texts byte for byte, progress rules,
// and the state a run leaves behind.
#include "engine/run_driver.h"

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "engine/rewrites.h"
#include "engine/string_resources.h"
#include "passes/blockquote_to_list.h"
#include "passes/bold_to_headers.h"
#include "passes/extras.h"
#include "passes/font_size_pass.h"
#include "passes/merge_emphasis.h"
#include "passes/optimize_centering.h"
#include "passes/remove_ineffective_tags.h"
#include "tests/test_support.h"
#include "tokens/run_state.h"
#include "tokens/tokenizer.h"

namespace zempral {
namespace {

using test::RecordingReporter;
using test::U;

TEST(StatusText, ByteForByte) {
  RunState s;
  s.InputLength = 800;
  EXPECT_EQ(StatusText(s, kEndStatus, 650), U("(650/800バイト)終了"));
  EXPECT_EQ(StatusText(s, kTokenizingStatus, 0), U("タグ解析中"));
  s.InputLength = 400;
  EXPECT_EQ(StatusText(s, StatusKindOf(Option::kIneffective), 300), U("(300/400バイト)影響のないタグを削る実行中"));
  EXPECT_EQ(StatusText(s, StatusKindOf(Option::kEmphasis), 0), U("(0/400バイト)<b><i><strong><em>の最適化実行中"));
}

TEST(Progress, ValueAboveMaximumShowsEmptyBar) {
  RunState s;
  RecordingReporter r;
  s.reporter = &r;
  ProgressCursor progress = s.Progress();
  progress.Start(10);
  progress.Step(11);
  progress.Step(10);
  progress.Step(3);
  EXPECT_EQ(r.steps, (std::vector<int64_t>{0, 10, 3}));
}

// Walks that pass over many tokens at once report what stepping through
// them one at a time reports, including after a step back and past the
// maximum.
TEST(Progress, StepsOverARangeReportLikeSingleSteps) {
  uint32_t seed = 99;
  const auto next = [&seed](uint32_t n) { return ((seed = seed * 1103515245 + 12345) >> 16) % n; };
  for (int round = 0; round < 300; ++round) {
    RunState one, many;
    RecordingReporter r1, r2;
    one.reporter = &r1;
    many.reporter = &r2;
    const int64_t maximum = next(5000);
    one.Progress().Start(maximum);
    many.Progress().Start(maximum);
    int64_t v = next(50);
    for (int leg = 0; leg < 20; ++leg) {
      const int64_t to = v + next(maximum / 3 + 3);
      for (int64_t x = v; x <= to; ++x) one.Progress().Step(x);
      many.Progress().Steps(v, to);
      v = next(2) == 0 ? to + 1 : to / 2;  // on, or back
    }
    ASSERT_EQ(r1.steps, r2.steps) << "round " << round;
  }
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
  EXPECT_EQ(StringResource(kGeneratorText), u"GENERATOR");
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
  EXPECT_EQ(r.statuses.back(),
            U("(" + std::to_string(page.size()) + "/" + std::to_string(page.size()) + "バイト)終了"));
  EXPECT_FALSE(s.TokensValid);
  EXPECT_EQ(s.TokenList.Size(), 0);
}

TEST(RunPasses, FinalTokenizeAppliesNormalisationsWhenNoPassRuns) {
  RunState s;
  s.Check1 = Options{};
  s.SetOption(Option::kTrim, kTicked);
  EXPECT_EQ(RewriteBytes(s, "<html><FONT SIZE=\"+1\">a</font>\r\n\r\n  b<br></html>"),
            "<html><FONT SIZE=4>a</font>\r\nb<br></html>");
  s.Check1 = Options{};
  s.SetOption(Option::kGenerator, kTicked);
  EXPECT_EQ(RewriteBytes(s, "<head>\r\n<meta name=GENERATOR content=x>\r\n<title>"), "<head>\r\n<title>");
}

TEST(RunPasses, SecondRunGivesTheSameOutput) {
  RunState s;
  s.Check1 = AllOptions();
  const std::string page = "<html><body><blockquote>a</blockquote>\r\n\r\n <font size=+1>b</font></body></html>";
  const std::string first = RewriteBytes(s, page);
  EXPECT_EQ(RewriteBytes(s, page), first);
}

// The rewrites in the driver's order on a document that stays in its
// variable, so that every join and tokenization happens when it is called:
// the straightforward run that the driver's deferred joins must match.
std::string EagerRun(RunState& state, const std::string& bytes) {
  state.InputLength = static_cast<int64_t>(bytes.size());
  Text d = DecodeAnsi(bytes);
  const auto on = [&state](Option option) { return !state.Clear(option); };
  if (on(Option::kIneffective)) test::Apply(RemoveIneffectiveTags, state, d);
  if (on(Option::kBlockquote)) test::Apply(BlockquoteToList, state, d);
  if (on(Option::kEmphasis)) test::Apply(MergeEmphasis, state, d);
  if (on(Option::kBoldCells)) test::Apply(BoldToHeaders, state, d);
  if (on(Option::kCentering)) test::Apply(OptimizeCentering, state, d);
  if (on(Option::kFontBracketing) || on(Option::kBigSmall)) test::Apply(FontSizePass, state, d);
  if (on(Option::kTrim) || on(Option::kGenerator)) {
    if (state.TokensValid) {
      ShowStatus(state, kTokenizingStatus, 0);
      state.Progress().Start(static_cast<int64_t>(d.size()));
      state.Progress().Hide();
    } else {
      Tokenize(state, d);
      JoinTokens(state, d);
    }
  }
  const auto extra = [&state](ExtraRewrite e) { return state.Extra[IndexOf(e)]; };
  if (extra(ExtraRewrite::kNewlines)) test::Apply(ExtraNewlines, state, d);
  if (extra(ExtraRewrite::kComments)) test::Apply(ExtraComments, state, d);
  if (extra(ExtraRewrite::kSpaces)) test::Apply(ExtraSpaces, state, d);
  if (extra(ExtraRewrite::kQuotes)) test::Apply(ExtraQuotes, state, d);
  if (extra(ExtraRewrite::kDefaults)) test::Apply(ExtraDefaults, state, d);
  if (extra(ExtraRewrite::kEndTags)) test::Apply(ExtraEndTags, state, d);
  if (extra(ExtraRewrite::kDocTags)) test::Apply(ExtraDocTags, state, d);
  ShowStatus(state, kEndStatus, AnsiByteLength(d));
  state.TokenList.Clear();
  state.TokensValid = false;
  return EncodeAnsi(d);
}

void ExpectSameAsEagerRun(const std::string& page, const Options& options, const std::string& name,
                          const Extras& extras = {}) {
  RunState lazy, eager;
  RecordingReporter lazy_reports, eager_reports;
  lazy.reporter = &lazy_reports;
  eager.reporter = &eager_reports;
  lazy.Check1 = eager.Check1 = options;
  lazy.Extra = eager.Extra = extras;
  ASSERT_EQ(RewriteBytes(lazy, page), EagerRun(eager, page)) << name;
  EXPECT_EQ(lazy_reports.statuses, eager_reports.statuses) << name;
  EXPECT_EQ(lazy_reports.messages, eager_reports.messages) << name;
  EXPECT_EQ(lazy_reports.starts, eager_reports.starts) << name;
  EXPECT_EQ(lazy_reports.steps, eager_reports.steps) << name;
  Text document = DecodeAnsi(page);
  RunState text_run;
  text_run.Check1 = options;
  text_run.Extra = extras;
  RunPasses(text_run, document);
  EXPECT_EQ(EncodeAnsi(document), RewriteBytes(lazy, page)) << name;
}

Options OptionsOf(std::initializer_list<Option> on) {
  Options o{};
  for (const Option option : on) SetOption(o, option, kTicked);
  return o;
}

// The font rewrite can stop (unbalanced nesting) after dropping stray end
// tags and without joining: the page is then the text of the last join,
// without those drops. Compaction after a join changes the text too, while
// the status still counts the joined text.
TEST(RunPasses, DeferredJoinsMatchAnEagerRun) {
  const std::vector<std::string> pages = {
      "<html><b>x</b><b>y</b></font><font size=3>z</html>",
      "<html><b>x</b><b>y</b></font><font size=3>z<font size=2>w</font></html>",
      "<html><p align=\"center\"><center>a</center></p>\r\n\r\n<font size=2><font size=3>b</font></font></html>",
      "<html><blockquote>q</blockquote>\r\n<font>\r\n</font>\r\n\r\n<b><font size=+1>t</font></b></html>",
      "x<font size=2>a</font><font size=2>b</font>",
      // Normalised by the first tokenization, then left by the font rewrite.
      "<font size=+1>a\r\n  </font></font><font size=\"2\">b",
      "<meta name=GENERATOR content=x><font size=+2>a</font>  \r\n \r\n b",
      "no markup at all",
      "",
  };
  using enum Option;
  const std::vector<Options> option_sets = {AllOptions(),
                                            OptionsOf({kEmphasis, kFontBracketing}),
                                            OptionsOf({kIneffective, kBigSmall}),
                                            OptionsOf({kFontBracketing}),
                                            OptionsOf({kFontBracketing, kTrim}),
                                            OptionsOf({kCentering, kFontBracketing, kBigSmall, kTrim}),
                                            OptionsOf({kBoldCells, kBoldHeadings, kGenerator}),
                                            OptionsOf({kTrim})};
  for (const Options& options : option_sets) {
    for (const std::string& page : pages) ExpectSameAsEagerRun(page, options, page);
  }
  // An extra rewrite after one that may stop without joining, or alone.
  Extras newlines_and_endtags{};
  newlines_and_endtags[IndexOf(ExtraRewrite::kNewlines)] = newlines_and_endtags[IndexOf(ExtraRewrite::kEndTags)] = true;
  for (const Options& options : {OptionsOf({kFontBracketing}), OptionsOf({kBigSmall, kTrim}), InitialOptions()}) {
    for (const std::string& page : pages) ExpectSameAsEagerRun(page, options, page, newlines_and_endtags);
  }
}

// A compaction that drops many tokens hands the pages past the kept ones
// back; tokens inserted afterwards, which open the gap into those pages,
// and the tokens around them read as before. The list is long enough for
// whole pages to go.
TEST(TokenStoreMemory, TokensInsertedAfterALargeCompactionReadBack) {
  std::vector<Text> texts;
  for (int k = 0; k < 60000; ++k) {
    texts.push_back(k % 3 == 0 ? Text() : Text(u"<b>") + ToDecimal(k));
    if (k % 7 == 0) texts.push_back(u"\r\n");
  }
  TokenStore store;
  store.AssignCopies(std::vector<TextView>(texts.begin(), texts.end()));
  store.Compact();
  // The model: what a compaction keeps (no empty token, no line break
  // right after a kept one).
  std::vector<Text> model;
  for (const Text& t : texts) {
    if (t.empty() || (t == u"\r\n" && !model.empty() && model.back() == u"\r\n")) continue;
    model.push_back(t);
  }
  ASSERT_EQ(store.Size(), static_cast<int64_t>(model.size()));
  // Inserts before the last token: the list grows into the pages handed
  // back.
  const auto at = static_cast<int64_t>(model.size()) - 1;
  std::vector<Text> inserted;
  for (int k = 0; k < 20000; ++k) {
    inserted.push_back(u"<i>" + ToDecimal(k));
    store.Insert(at + k, inserted.back());
  }
  model.insert(model.begin() + at, inserted.begin(), inserted.end());
  ASSERT_EQ(store.Size(), static_cast<int64_t>(model.size()));
  for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(Text(store.At(static_cast<int64_t>(i))), model[i]) << i;
}

// Dropping the empty tokens keeps the joined text and every other token,
// line breaks side by side too, also where stretches compacted apart meet:
// a list long enough for several stretches, with empties at the front
// (taken there by EmptyToFront) and a gap, on one thread and on four.
TEST(TokenStoreMemory, DroppingEmptiesKeepsTheText) {
  for (const int threads : {1, 4}) {
    std::vector<Text> texts;
    for (int k = 0; k < 400000; ++k) texts.push_back(k % 5 == 0 ? Text() : k % 4 < 2 ? Text(u"\r\n") : Text(u"<p>"));
    TokenStore store;
    store.AssignCopies(std::vector<TextView>(texts.begin(), texts.end()));
    for (int64_t i : {int64_t{7}, int64_t{150000}, int64_t{300001}}) store.EmptyToFront(i);
    store.Insert(200000, u"<b>");
    std::vector<Text> model;
    for (int64_t i = 0; i < store.Size(); ++i) {
      if (!store.At(i).empty()) model.emplace_back(store.At(i));
    }
    const Text joined = [&] {
      Text out;
      store.JoinInto(out);
      return out;
    }();
    store.DropEmpties(threads);
    ASSERT_EQ(store.Size(), static_cast<int64_t>(model.size()));
    for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(Text(store.At(static_cast<int64_t>(i))), model[i]) << i;
    EXPECT_EQ(store.JoinedUnits(), static_cast<int64_t>(joined.size()));
  }
}

// Every option but kBoldHeadings (read by the bold cells rewrite) and every
// extra chooses exactly one rewrite of the registry, and nothing chooses
// one when all are clear.
TEST(Rewrites, EachOptionAndExtraChoosesOneRewrite) {
  const auto chosen = [](const RunState& state) {
    return std::ranges::count_if(Rewrites(), [&](const RewriteEntry& entry) { return entry.Chosen(state); });
  };
  RunState state;
  state.Check1 = Options{};
  EXPECT_EQ(chosen(state), 0);
  for (int k = 0; k < kOptionCount; ++k) {
    state.Check1 = Options{};
    state.SetOption(static_cast<Option>(k), kTicked);
    EXPECT_EQ(chosen(state), static_cast<Option>(k) == Option::kBoldHeadings ? 0 : 1) << "option " << k;
  }
  state.Check1 = Options{};
  for (int e = 0; e < kExtraCount; ++e) {
    state.Extra = {};
    state.Extra[static_cast<size_t>(e)] = true;
    EXPECT_EQ(chosen(state), 1) << kExtraNames[static_cast<size_t>(e)];
  }
}

TEST(RunPasses, DeferredJoinsMatchAnEagerRunOnCorpusPages) {
  const auto paths = test::CorpusPages();
  if (paths.empty()) GTEST_SKIP() << "the shared corpus is not beside the checkout";
  using enum Option;
  for (const Options& options : {AllOptions(), OptionsOf({kEmphasis, kFontBracketing}),
                                 OptionsOf({kIneffective, kCentering, kBigSmall, kTrim})}) {
    for (const auto& path : paths) ExpectSameAsEagerRun(test::ReadFileBytes(path), options, path.string());
  }
}

// The driver calls the three rewrites in its fixed order, each showing its
// caption with the byte length the document has when it starts.
TEST(RunPasses, RemoveMergeCentreInOrderWithStatusTexts) {
  RunState state;
  test::RecordingReporter recorder;
  state.reporter = &recorder;
  state.Check1 = Options{};
  for (const Option option : {Option::kEmphasis, Option::kCentering, Option::kIneffective}) {
    state.SetOption(option, kTicked);
  }
  state.InputLength = 99;
  Text doc = U("<body><font><br></font><b>a</b><b>b</b><p align=\"center\">c</p></body>");
  RunPasses(state, doc);
  EXPECT_EQ(test::Show(doc), "<body><br><b>ab</b><p align=\"center\">c</p></body>");
  const std::vector<Text> want = {
      U("タグ解析中"),
      U("(69/99バイト)影響のないタグを削る実行中"),
      U("(56/99バイト)<b><i><strong><em>の最適化実行中"),
      U("(49/99バイト)align=\"center\"と<center>タグの最適化実行中"),
      U("(49/99バイト)終了"),
  };
  ASSERT_EQ(recorder.statuses.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(test::Show(recorder.statuses[k]), test::Show(want[k]));
}

}  // namespace
}  // namespace zempral
