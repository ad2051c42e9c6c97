// What the tests of the extra rewrites share: a document after some of
// the extras alone (none of the ten), and tables of documents before and
// after one of them.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "engine/run_driver.h"
#include "tests/test_support.h"
#include "tokens/run_state.h"

namespace zempral::test {

inline Extras Chosen(std::initializer_list<int> which) {
  Extras e{};
  for (int k : which) e[static_cast<size_t>(k)] = true;
  return e;
}

inline constexpr int kNewlines = 0, kComments = 1, kSpaces = 2, kQuotes = 3, kDefaults = 4, kEndTags = 5, kDocTags = 6;

// The document after the chosen extras alone (none of the ten).
inline std::string Rewrite(const std::string& doc, const Extras& extras) {
  RunState s;
  s.Check1 = Options{};
  s.Check1[6] = 2;
  s.Extra = extras;
  Text d = U(doc);
  RunPasses(s, d);
  return Show(d);
}

struct Case {
  const char* in;
  const char* out;
};

inline void ExpectTable(int extra, std::initializer_list<Case> cases) {
  for (const Case& c : cases)
    EXPECT_EQ(Rewrite(c.in, Chosen({extra})), Show(U(c.out))) << kExtraNames[extra] << ": " << c.in;
}

}  // namespace zempral::test
