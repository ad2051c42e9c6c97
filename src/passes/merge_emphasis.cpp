// Emphasis merging (option 3).
//
// Neighbouring runs of one emphasis element, such as a bold run per line or
// per paragraph, become one element. For each of strong, b, u, em and i in
// turn, an end tag travels right across gap tokens (line breaks, spaces,
// breaks, empty tokens) and inline end tags; when it passes an inline end
// tag, its start tag first travels left across gaps and inline start tags.
// An end tag that ends up directly before the next run's start tag is
// removed together with it. The emphasis then covers the gaps and the
// inline boundaries between the runs as well, which look the same emphasised
// (a line break or space has no glyph to embolden).
// Only bare tags count: a tag with attributes or a space in it never starts
// or ends a run, and no token is inserted, so the list keeps its length.
#include "passes/merge_emphasis.h"
#include "passes/pass_frame.h"

#include <array>

#include "app/codec.h"
#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"

namespace zempral {

namespace {

struct EmphasisTags {
  TextView start;
  TextView end;
};

// Handled in this order: later names see the tokens earlier names moved.
constexpr std::array<EmphasisTags, 5> kEmphasisTags = {{
    {u"<strong>", u"</strong>"},
    {u"<b>", u"</b>"},
    {u"<u>", u"</u>"},
    {u"<em>", u"</em>"},
    {u"<i>", u"</i>"},
}};

// A token that is CR LF, empty or "<br>" once leading and trailing spaces
// (spaces only) are removed.
bool IsGap(const RunState& state, int64_t i) {
  const auto t = TokenAt(state, i);
  if (!t) return false;
  const TextView v = TrimSpaces(*t);
  return v.empty() || v == u"\r\n" || EqualsLower(v, u"<br>");
}

bool IsInlineStart(const RunState& state, int64_t i) {
  const auto t = TokenAt(state, i);
  return t && IsInlineTag(state, *t) && !Contains(*t, u"</");
}

bool IsInlineEnd(const RunState& state, int64_t i) {
  const auto t = TokenAt(state, i);
  return t && IsInlineTag(state, *t) && Contains(*t, u"</");
}

// Moves end tags right towards the next run of the same name, and start
// tags left when their end tag crosses an inline end tag.
void CarryEndTags(RunState& state, TextView start_tag, TextView end_tag) {
  TokenStore& list = state.TokenList;
  ProgressStart(state, list.LastIndex());
  bool tracking = false;
  int64_t k = 0;  // the tracked run's start tag
  // The list keeps its length; a swap at i reaches i + 1 <= LastIndex.
  for (int64_t i = 0; i < list.LastIndex(); ++i) {
    const TextView token = list.At(i);
    if (!tracking) {
      if (EqualsLower(token, start_tag)) {
        tracking = true;
        k = i;
      }
    } else if (EqualsLower(token, end_tag)) {
      if (IsGap(state, i + 1)) {
        list.Swap(i, i + 1);
      } else if (IsInlineEnd(state, i + 1)) {
        while (IsGap(state, k - 1) || IsInlineStart(state, k - 1)) {
          list.Swap(k - 1, k);
          --k;
        }
        list.Swap(i, i + 1);
      } else {
        tracking = false;
      }
    }
    // After a swap the end tag stands at i + 1, where the next step meets it.
    ProgressStep(state, i + 1);
  }
}

// An end tag directly followed by a start tag of the same name: both go.
void RemoveTouchingPairs(TokenStore& list, TextView start_tag, TextView end_tag) {
  for (int64_t i = 0; i < list.LastIndex(); ++i) {
    if (EqualsLower(list.At(i), end_tag) && EqualsLower(list.At(i + 1), start_tag)) {
      list.Set(i, TextView());
      list.Set(i + 1, TextView());
    }
  }
}

// Which names have a bare start tag anywhere in the list. Without one, a
// name's walk never starts tracking and its pair removal finds no pair, and
// the pass creates no tokens, so such a name can be passed over.
std::array<bool, kEmphasisTags.size()> NamesWithStartTags(const TokenStore& list) {
  std::array<bool, kEmphasisTags.size()> present{};
  const int64_t size = list.Size();
  for (int64_t i = 0; i < size; ++i) {
    const TextView t = list.At(i);
    if (t.size() < 3 || t.size() > 8 || t[0] != u'<') continue;
    for (size_t n = 0; n < kEmphasisTags.size(); ++n) present[n] = present[n] || EqualsLower(t, kEmphasisTags[n].start);
  }
  return present;
}

}  // namespace

void MergeEmphasis(RunState& state, Text& document) {
  OpenCompactedPass(state, document, 3);
  const auto present = NamesWithStartTags(state.TokenList);
  for (size_t n = 0; n < kEmphasisTags.size(); ++n) {
    const EmphasisTags& tags = kEmphasisTags[n];
    if (!present[n]) {
      // Nothing to walk: the bar still starts once for the name.
      ProgressStart(state, state.TokenList.LastIndex());
      continue;
    }
    CarryEndTags(state, tags.start, tags.end);
    RemoveTouchingPairs(state.TokenList, tags.start, tags.end);
  }
  ProgressHide(state);
  // No compaction: the next pass's opening compaction drops the emptied tokens.
  JoinTokens(state, document);
}

}  // namespace zempral
