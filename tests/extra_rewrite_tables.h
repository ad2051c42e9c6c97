// What the tests of the extra rewrites share: a document after some of
// the extras alone (none of the ten), and tables of documents before and
// after one of them.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "engine/run_driver.h"
#include "passes/extras.h"
#include "tests/test_support.h"
#include "tokens/run_state.h"

namespace zempral::test {

inline Extras Chosen(std::initializer_list<ExtraRewrite> which) {
  Extras e{};
  for (ExtraRewrite k : which) e[IndexOf(k)] = true;
  return e;
}

inline constexpr ExtraRewrite kNewlines = ExtraRewrite::kNewlines, kComments = ExtraRewrite::kComments,
                              kSpaces = ExtraRewrite::kSpaces, kQuotes = ExtraRewrite::kQuotes,
                              kDefaults = ExtraRewrite::kDefaults, kEndTags = ExtraRewrite::kEndTags,
                              kDocTags = ExtraRewrite::kDocTags;

// The document after the chosen extras alone (none of the ten).
inline std::string Rewrite(const std::string& doc, const Extras& extras) {
  RunState s;
  s.Check1 = InitialOptions();  // none of the ten ticked
  s.Extra = extras;
  Text d = U(doc);
  RunPasses(s, d);
  return Show(d);
}

struct Case {
  const char* in;
  const char* out;
};

inline void ExpectTable(ExtraRewrite extra, std::initializer_list<Case> cases) {
  for (const Case& c : cases)
    EXPECT_EQ(Rewrite(c.in, Chosen({extra})), Show(U(c.out))) << kExtraNames[IndexOf(extra)] << ": " << c.in;
}

}  // namespace zempral::test
