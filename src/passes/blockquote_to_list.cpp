// Blockquote to list (option 8).
//
// The rule, over the token kinds of tokens/token_type.h: every tag named
// blockquote (start tag, end tag or raw block) before the list's last token
// has each "blockquote" in its text, in any letter case, replaced by "ul",
// which is shorter. Both indent their content; the caption warns the user
// that the two are not the same element. Text never changes, and the
// replacement runs over the whole tag, so an attribute value holding the
// word changes too. No token is added, removed or moved, and the last token
// is never examined.
#include "passes/blockquote_to_list.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "tokens/fast_paths.h"
#include "tokens/options.h"
#include "tokens/parallel.h"
#include "tokens/token_marks.h"
#include "tokens/token_ops.h"
#include "tokens/token_type.h"
#include "tokens/tokenizer.h"

namespace zempral {

namespace {

// A lambda rather than a function, so that the search inlines it.
constexpr auto IsBlockquote = [](TokenType type) { return type.name == TagId::kBlockquote; };

// The bare tags and what they become, their lengths known at compile time.
constexpr TextView kBareStart = u"<blockquote>";
constexpr TextView kBareEnd = u"</blockquote>";
constexpr TextView kListStart = u"<ul>";
constexpr TextView kListEnd = u"</ul>";

// Whether a tag is the bare start or end tag, in any letter case, whose
// result is known without a search through its text.
bool IsBare(TextView tag) { return EqualsLower(tag, kBareStart) || EqualsLower(tag, kBareEnd); }

// Two bits a token of list[0, last): whether it is a tag named blockquote,
// and whether it is a bare one. Bits rather than a list of indices, so that
// the memory they take is small and known beforehand however many tags
// there are.
class Marks {
 public:
  explicit Marks(int64_t last)
      : named_(static_cast<size_t>(std::max<int64_t>(last, 0) + 63) / 64, 0), bare_(named_.size(), 0) {}

  size_t Words() const { return named_.size(); }
  void Mark(int64_t i, bool bare) {
    named_[static_cast<size_t>(i) / 64] |= uint64_t{1} << (i % 64);
    if (bare) bare_[static_cast<size_t>(i) / 64] |= uint64_t{1} << (i % 64);
  }
  bool Bare(int64_t i) const { return (bare_[static_cast<size_t>(i) / 64] >> (i % 64) & 1) != 0; }
  // The tags named blockquote one after another, in order, each given
  // once by Next, and then `end`.
  class Cursor {
   public:
    Cursor(const Marks& marks, int64_t end) : words_(marks.named_), bits_(words_.empty() ? 0 : words_[0]), end_(end) {}
    int64_t Next() {
      while (bits_ == 0) {
        if (++w_ >= words_.size()) return end_;
        bits_ = words_[w_];
      }
      const int64_t i = static_cast<int64_t>(64 * w_) + std::countr_zero(bits_);
      bits_ &= bits_ - 1;
      return i;
    }

   private:
    const std::vector<uint64_t>& words_;
    size_t w_ = 0;
    uint64_t bits_;
    int64_t end_;
  };

 private:
  std::vector<uint64_t> named_;
  std::vector<uint64_t> bare_;
};

// Stretches of list[0, last) for threads at once, each a whole number of
// the marks' words, so that no two threads write the same word.
struct WordStretches {
  WordStretches(const Marks& marks, int64_t list_last, size_t wanted)
      : words(marks.Words()), count(std::clamp<size_t>(wanted, 1, std::max<size_t>(words, 1))), last(list_last) {}
  int64_t Start(size_t k) const { return k == count ? last : static_cast<int64_t>(64 * (words / count * k)); }
  // Calls visit(i) for every tag named blockquote in stretch k, in order.
  template <typename Visit>
  void ForEachTag(const TokenStore& list, size_t k, const Visit& visit) const {
    const int64_t to = Start(k + 1);
    for (int64_t i = list.FindType(Start(k), to, IsBlockquote); i < to; i = list.FindType(i + 1, to, IsBlockquote))
      visit(i);
  }
  size_t words;
  size_t count;
  int64_t last;
};

// The tags named blockquote in list[0, last), one slot after another, each
// to be read by the general replacement.
[[maybe_unused]] void PlainMarkBlockquotes(const TokenStore& list, int64_t last, Marks& marks) {
  for (int64_t i = list.FindType(0, last, IsBlockquote); i < last; i = list.FindType(i + 1, last, IsBlockquote))
    marks.Mark(i, false);
}

// The same, a long list in `stretches` stretches at once, each on a thread
// of its own (each a whole number of words, so that no two threads write
// the same word), which also tells the bare tags while their texts are read
// there anyway.
void MarkBlockquotes(const TokenStore& list, int64_t last, size_t stretches, Marks& marks) {
  if constexpr (!kFastPaths) return PlainMarkBlockquotes(list, last, marks);
  const WordStretches cut(marks, last, stretches);
  RunParts(cut.count,
           [&](size_t k) { cut.ForEachTag(list, k, [&](int64_t i) { marks.Mark(i, IsBare(list.At(i))); }); });
}

// The tags of `marks` in list[0, last) get their new texts one after
// another, each by Set.
[[maybe_unused]] void PlainRewriteTags(TokenStore& list, int64_t last, const Marks& marks) {
  Text changed;
  Marks::Cursor tags(marks, last);
  for (int64_t i = tags.Next(); i < last; i = tags.Next()) {
    if (marks.Bare(i)) {
      list.Set(i, list.Type(i).kind == TokenKind::kEndTag ? kListEnd : kListStart);
    } else if (ReplaceAllInto(list.At(i), u"blockquote", u"ul", changed)) {
      list.Set(i, changed);
    }
  }
}

// The same, the new texts made by `stretches` stretches of the list at
// once (as MarkBlockquotes cuts it) and set by the store all together.
void RewriteTags(RunState& state, TokenStore& list, int64_t last, const Marks& marks, size_t stretches) {
  if constexpr (!kFastPaths) return PlainRewriteTags(list, last, marks);
  const WordStretches cut(marks, last, stretches);
  list.SetFound(cut.count, state.Threads, [&](size_t k, const auto& set) {
    Text changed;
    cut.ForEachTag(list, k, [&](int64_t i) {
      if (marks.Bare(i)) {
        set(i, list.Type(i).kind == TokenKind::kEndTag ? kListEnd : kListStart);
      } else if (ReplaceAllInto(list.At(i), u"blockquote", u"ul", changed)) {
        set(i, changed);
      }
    });
  });
}

}  // namespace

void BlockquoteToList(Run& run) {
  RunState& state = run.State();
  TokenStore& list = run.Open(StatusKindOf(Option::kBlockquote));
  const int64_t last = list.LastIndex();
  ProgressCursor progress = state.Progress();
  progress.Start(last);
  Marks marks(last);
  const size_t stretches = StretchesFor(state, list.Size());
  MarkBlockquotes(list, last, stretches, marks);
  RewriteTags(state, list, last, marks, stretches);
  // The bar steps once a token, 0 to last - 1, with nothing else reported
  // in between, so the steps are made at once.
  progress.Steps(0, last - 1);
  progress.Hide();
  CompactTokens(state);
  run.Join();
}

}  // namespace zempral
