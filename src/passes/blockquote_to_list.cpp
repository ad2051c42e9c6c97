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

// What a tag named blockquote becomes: most are the bare start or end tag,
// whose result is known without a search through the text.
enum class Change : uint8_t { kAny, kBareStart, kBareEnd };

struct Found {
  int64_t index;
  Change change;
};

// The bare tags and what they become, their lengths known at compile time.
constexpr TextView kBareStart = u"<blockquote>";
constexpr TextView kBareEnd = u"</blockquote>";
constexpr TextView kListStart = u"<ul>";
constexpr TextView kListEnd = u"</ul>";

Change ChangeOf(TextView tag) {
  if (EqualsLower(tag, kBareStart)) return Change::kBareStart;
  if (EqualsLower(tag, kBareEnd)) return Change::kBareEnd;
  return Change::kAny;
}

// The tags named blockquote in list[0, last), in order, one slot after
// another, each to be read by the general replacement.
[[maybe_unused]] std::vector<Found> PlainFindBlockquotes(const TokenStore& list, int64_t last) {
  std::vector<Found> found;
  for (int64_t i = list.FindType(0, last, IsBlockquote); i < last; i = list.FindType(i + 1, last, IsBlockquote))
    found.push_back({i, Change::kAny});
  return found;
}

// The same, a long list in `stretches` stretches at once, each on a thread
// of its own, which also tells the bare tags while their texts are read
// there anyway.
std::vector<Found> FindBlockquotes(const TokenStore& list, int64_t last, size_t stretches) {
  if constexpr (!kFastPaths) return PlainFindBlockquotes(list, last);
  if (last <= 0) return {};
  stretches = std::clamp<size_t>(stretches, 1, static_cast<size_t>(last));
  const auto from = [last, stretches](size_t k) {
    return k == stretches ? last : last / static_cast<int64_t>(stretches) * static_cast<int64_t>(k);
  };
  std::vector<std::vector<Found>> parts(stretches);
  RunParts(stretches, [&](size_t k) {
    const int64_t to = from(k + 1);
    for (int64_t i = list.FindType(from(k), to, IsBlockquote); i < to; i = list.FindType(i + 1, to, IsBlockquote))
      parts[k].push_back({i, ChangeOf(list.At(i))});
  });
  if (stretches == 1) return std::move(parts[0]);
  std::vector<Found> found;
  size_t count = 0;
  for (const auto& part : parts) count += part.size();
  found.reserve(count);
  for (const auto& part : parts) found.insert(found.end(), part.begin(), part.end());
  return found;
}

}  // namespace

void BlockquoteToList(Run& run) {
  RunState& state = run.State();
  TokenStore& list = run.Open(StatusKindOf(Option::kBlockquote));
  const int64_t last = list.LastIndex();
  ProgressCursor progress = state.Progress();
  progress.Start(last);
  const std::vector<Found> found = FindBlockquotes(list, last, StretchesFor(state, list.Size()));
  Text changed;
  for (size_t f = 0; f < found.size(); ++f) {
    // The slots written a few tags on, and then the texts they replace
    // (which the byte count reads), are fetched ahead: the tags lie far
    // apart in a long list.
    if (f + 16 < found.size()) list.Prefetch(found[f + 16].index);
    if (f + 8 < found.size()) __builtin_prefetch(list.At(found[f + 8].index).data());
    const int64_t i = found[f].index;
    switch (found[f].change) {
      case Change::kBareStart: list.Set(i, kListStart); break;
      case Change::kBareEnd: list.Set(i, kListEnd); break;
      case Change::kAny:
        if (ReplaceAllInto(list.At(i), u"blockquote", u"ul", changed)) list.Set(i, changed);
        break;
    }
  }
  // The bar steps once a token, 0 to last - 1, with nothing else reported
  // in between, so the steps are made at once.
  progress.Steps(0, last - 1);
  progress.Hide();
  CompactTokens(state);
  run.Join();
}

}  // namespace zempral
