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
#include <utility>
#include <vector>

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

// The pass works on a copy of the token views, where a read is a plain
// array access, and records each change it makes to the copy. The changes
// are then made to the list in the same order, which leaves it exactly as
// the same changes made directly would have.
class EmphasisWalk {
 public:
  explicit EmphasisWalk(const TokenStore& list) : tokens_(static_cast<size_t>(list.Size())) {
    for (size_t i = 0; i < tokens_.size(); ++i) {
      const TextView t = list.At(static_cast<int64_t>(i));
      tokens_[i] = t;
      if (t.size() < 3 || t.size() > 8 || t[0] != u'<') continue;
      for (size_t n = 0; n < kEmphasisTags.size(); ++n) present_[n] = present_[n] || EqualsLower(t, kEmphasisTags[n].start);
    }
  }

  // Whether name n has a bare start tag anywhere in the list. Without one,
  // the name's walk never starts tracking and its pair removal finds no
  // pair, and the pass creates no tokens, so such a name can be passed over.
  bool HasStartTag(size_t n) const { return present_[n]; }

  int64_t LastIndex() const { return static_cast<int64_t>(tokens_.size()) - 1; }
  TextView At(int64_t i) const { return tokens_[static_cast<size_t>(i)]; }
  bool InRange(int64_t i) const { return i >= 0 && i < static_cast<int64_t>(tokens_.size()); }

  void Swap(int64_t a, int64_t b) {
    std::swap(tokens_[static_cast<size_t>(a)], tokens_[static_cast<size_t>(b)]);
    changes_.push_back({a, b});
  }
  void Empty(int64_t i) {
    tokens_[static_cast<size_t>(i)] = TextView();
    changes_.push_back({i, kEmptied});
  }

  // Makes the recorded changes to the list.
  void Apply(TokenStore& list) const {
    for (const Change& c : changes_) {
      if (c.b == kEmptied) {
        list.Set(c.a, TextView());
      } else {
        list.Swap(c.a, c.b);
      }
    }
  }

 private:
  static constexpr int64_t kEmptied = -1;
  // A swap of tokens a and b, or token a emptied.
  struct Change {
    int64_t a;
    int64_t b;
  };
  std::vector<TextView> tokens_;
  std::vector<Change> changes_;
  std::array<bool, kEmphasisTags.size()> present_{};
};

// A token that is CR LF, empty or "<br>" once leading and trailing spaces
// (spaces only) are removed.
bool IsGap(const EmphasisWalk& walk, int64_t i) {
  if (!walk.InRange(i)) return false;
  const TextView v = TrimSpaces(walk.At(i));
  return v.empty() || v == u"\r\n" || EqualsLower(v, u"<br>");
}

bool IsInlineStart(const RunState& state, const EmphasisWalk& walk, int64_t i) {
  if (!walk.InRange(i)) return false;
  const TextView t = walk.At(i);
  return IsInlineTag(state, t) && !Contains(t, u"</");
}

bool IsInlineEnd(const RunState& state, const EmphasisWalk& walk, int64_t i) {
  if (!walk.InRange(i)) return false;
  const TextView t = walk.At(i);
  return IsInlineTag(state, t) && Contains(t, u"</");
}

// Moves end tags right towards the next run of the same name, and start
// tags left when their end tag crosses an inline end tag.
void CarryEndTags(RunState& state, EmphasisWalk& walk, TextView start_tag, TextView end_tag) {
  // The list keeps its length, so its last index is read once.
  const int64_t last = walk.LastIndex();
  ProgressStart(state, last);
  bool tracking = false;
  int64_t k = 0;  // the tracked run's start tag
  // A swap at i reaches i + 1 <= last.
  for (int64_t i = 0; i < last; ++i) {
    const TextView token = walk.At(i);
    if (!tracking) {
      if (EqualsLower(token, start_tag)) {
        tracking = true;
        k = i;
      }
    } else if (EqualsLower(token, end_tag)) {
      if (IsGap(walk, i + 1)) {
        walk.Swap(i, i + 1);
      } else if (IsInlineEnd(state, walk, i + 1)) {
        while (IsGap(walk, k - 1) || IsInlineStart(state, walk, k - 1)) {
          walk.Swap(k - 1, k);
          --k;
        }
        walk.Swap(i, i + 1);
      } else {
        tracking = false;
      }
    }
    // After a swap the end tag stands at i + 1, where the next step meets it.
    ProgressStep(state, i + 1);
  }
}

// An end tag directly followed by a start tag of the same name: both go.
void RemoveTouchingPairs(EmphasisWalk& walk, TextView start_tag, TextView end_tag) {
  const int64_t last = walk.LastIndex();
  for (int64_t i = 0; i < last; ++i) {
    if (EqualsLower(walk.At(i), end_tag) && EqualsLower(walk.At(i + 1), start_tag)) {
      walk.Empty(i);
      walk.Empty(i + 1);
    }
  }
}

}  // namespace

void MergeEmphasis(RunState& state, Text& document) {
  OpenCompactedPass(state, document, 3);
  EmphasisWalk walk(state.TokenList);
  for (size_t n = 0; n < kEmphasisTags.size(); ++n) {
    const EmphasisTags& tags = kEmphasisTags[n];
    if (!walk.HasStartTag(n)) {
      // Nothing to walk: the bar still starts once for the name.
      ProgressStart(state, walk.LastIndex());
      continue;
    }
    CarryEndTags(state, walk, tags.start, tags.end);
    RemoveTouchingPairs(walk, tags.start, tags.end);
  }
  walk.Apply(state.TokenList);
  ProgressHide(state);
  // No compaction: the next pass's opening compaction drops the emptied tokens.
  JoinTokens(state, document);
}

}  // namespace zempral
