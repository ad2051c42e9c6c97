// Remove ineffective tags (option 9).
//
// The rules, over the token kinds of tokens/token_type.h. A "named" tag is
// one whose tag name is that name, start tag, end tag or raw block alike. A
// tag "starts" a removal only when its name begins at its second character,
// that is when no "</" occurs anywhere in it (a "</" further in moves the
// name one place on, and such tags are left alone).
//  1. A font element around a line break: a starting font tag at i, a tag
//     named br at i + 1, and a tag named font at i + 2, or at i + 3 after a
//     blank token at i + 2. Both font tags go (each is emptied and taken to the front of
//     the list, so the tokens before it move up one place); the br stays. A
//     break has no glyph for the font to style. The walk goes on at i + 1,
//     which now holds the token that stood before the start tag, so an
//     enclosing font element around the same break goes next.
//  2. Centring in a header cell without alignment: a starting th tag whose
//     text holds neither "align" (valign included) nor "</". From the token
//     after it up to the next tag named th or table, or up to the list's
//     last token (never changed): tags named center are emptied, and every
//     ' align="center"' (any letter case) goes from the other tokens, text
//     included. A table nested in the cell ends the cell's walk.
// Font end tags never start a removal. Removals keep the list's length, and
// the walk stops before the list's last token. The tags it may act at are
// found ahead of it by their types and their neighbours' (a long list by
// stretches on several threads); the walk jumps from one to the next, and
// reads the list itself only where its own changes stand.
#include "passes/remove_ineffective_tags.h"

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

constexpr TextView kCentreAlign = u" align=\"center\"";

// The tags a removal can start at, by type: named font or th. Whether the
// name begins at the second character is the text's to tell.
// A lambda rather than a function, so that the search inlines it.
constexpr auto MayStartRemoval = [](TokenType type) { return type.name == TagId::kFont || type.name == TagId::kTh; };

// A tag of those names starts a removal when its name begins at its second
// character: no "</" in it.
[[maybe_unused]] bool PlainNameAtSecondCharacter(TextView tag) { return !Contains(tag, u"</"); }

// The same for a tag named font or th, told by its third character alone: a
// name that begins at the second character puts its own second letter there
// ("o" or "h"), and one that begins at the third (a "</" further in) puts
// its first ("f" or "t").
bool NameAtSecondCharacter(TagId name, TextView tag) {
  if constexpr (!kFastPaths) return PlainNameAtSecondCharacter(tag);
  return LowerAscii(tag[2]) == (name == TagId::kFont ? u'o' : u'h');
}

bool IsNamed(const TokenStore& list, int64_t i, TagId name) { return list.InRange(i) && list.Type(i).name == name; }

// Where the second font tag of rule 1 stands for the font tag i, told by
// the types after it, or -1 when there is none.
int64_t SecondFontTag(const TokenStore& list, int64_t i) {
  if (!IsNamed(list, i + 1, TagId::kBr)) return -1;
  if (IsNamed(list, i + 2, TagId::kFont)) return i + 2;
  if (list.InRange(i + 2) && list.Type(i + 2).IsBlank() && IsNamed(list, i + 3, TagId::kFont)) return i + 3;
  return -1;
}

// Whether token i is one the walk may act at, by types alone.
bool IsRemovalStart(const TokenStore& list, int64_t i) {
  const TagId name = list.Type(i).name;
  return name == TagId::kTh || (name == TagId::kFont && SecondFontTag(list, i) >= 0);
}

// Rule 1 at the font tag i. Returns the index the second tag had, or -1
// when nothing went; the tokens from i + 1 up to that index have moved.
int64_t RemoveFontAroundBreak(TokenStore& list, int64_t i) {
  const int64_t second = SecondFontTag(list, i);
  // The text is read last: most font tags are told out by their neighbours'
  // types.
  if (second < 0 || !NameAtSecondCharacter(TagId::kFont, list.At(i))) return -1;
  // The first removal moves only the tokens before i, so the second tag is
  // still where it was.
  list.EmptyToFront(i);
  list.EmptyToFront(second);
  return second;
}

// Rule 2 at the th tag i. Returns the index the cell's walk stopped at: the
// tokens after i and before it may have changed.
int64_t RemoveCentringInHeaderCell(TokenStore& list, int64_t i) {
  const TextView th = list.At(i);
  if (!NameAtSecondCharacter(TagId::kTh, th) || Contains(th, u"align")) return i + 1;
  Text stripped;
  int64_t j = i + 1;
  for (; j < list.LastIndex(); ++j) {
    const TagId name = list.Type(j).name;
    if (name == TagId::kTh || name == TagId::kTable) break;
    if (name == TagId::kCenter) {
      list.Set(j, TextView());
      continue;  // an empty token has no attribute text
    }
    // Most tokens hold no such attribute: looking first spares copying them.
    const TextView token = list.At(j);
    if (FindIgnoreCase(token, kCentreAlign) != kNpos && ReplaceAllInto(token, kCentreAlign, u"", stripped)) {
      list.Set(j, stripped);
    }
  }
  return j;
}

// The removal starts of list[from, to), in order, appended to `found`.
void AddRemovalStarts(const TokenStore& list, int64_t from, int64_t to, std::vector<int64_t>& found) {
  for (int64_t i = list.FindType(from, to, MayStartRemoval); i < to; i = list.FindType(i + 1, to, MayStartRemoval)) {
    if (IsRemovalStart(list, i)) found.push_back(i);
  }
}

}  // namespace

std::vector<int64_t> PlainFindRemovalStarts(const TokenStore& list, int64_t end) {
  std::vector<int64_t> found;
  for (int64_t i = 0; i < end; ++i) {
    if (IsRemovalStart(list, i)) found.push_back(i);
  }
  return found;
}

std::vector<int64_t> FindRemovalStarts(const TokenStore& list, int64_t end, size_t stretches) {
  if constexpr (!kFastPaths) return PlainFindRemovalStarts(list, end);
  std::vector<int64_t> found;
  if (stretches <= 1) {
    AddRemovalStarts(list, 0, end, found);
    return found;
  }
  // Each stretch is read on its own (the neighbours past its end too), and
  // the lists are then put one after another.
  const int64_t n = static_cast<int64_t>(stretches);
  const auto from = [&](size_t k) { return k == stretches ? end : end / n * static_cast<int64_t>(k); };
  std::vector<std::vector<int64_t>> parts(stretches);
  RunPartsRethrowing(stretches, [&](size_t k) { AddRemovalStarts(list, from(k), from(k + 1), parts[k]); });
  size_t count = 0;
  for (const std::vector<int64_t>& part : parts) count += part.size();
  found.reserve(count);
  for (const std::vector<int64_t>& part : parts) found.insert(found.end(), part.begin(), part.end());
  return found;
}

void RemoveIneffectiveTags(Run& run) {
  RunState& state = run.State();
  TokenStore& list = run.Open(StatusKindOf(Option::kIneffective));
  const int64_t last = list.LastIndex();
  ProgressCursor progress = state.Progress();
  progress.Start(last);
  // The starts are found ahead of the walk, a long list by stretches on
  // several threads. A removal moves the tokens before its second tag, and
  // a header cell's walk changes tokens up to where it stops: below `live`
  // the tokens may differ from those the starts were found among, so there
  // the walk reads the list itself. From `live` on the tokens stand as they
  // did, at the same indices, and only the starts found there can act.
  const std::vector<int64_t> starts = FindRemovalStarts(list, last, StretchesFor(state, list.Size()));
  int64_t live = 0;
  size_t next_start = 0;
  const auto next_visit = [&](int64_t i) {
    if (i < live) {
      const int64_t to = std::min(live, last);
      const int64_t found = list.FindType(i, to, MayStartRemoval);
      if (found < to) return found;
      i = to;
    }
    while (next_start < starts.size() && starts[next_start] < i) ++next_start;
    return next_start < starts.size() ? starts[next_start] : last;
  };
  for (int64_t i = 0; i < last; ++i) {
    // The tokens passed over start nothing: their steps come in one go.
    const int64_t next = next_visit(i);
    if (next > i) progress.Steps(i, next - 1);
    if (next == last) break;
    i = next;
    if (list.Type(i).name == TagId::kFont) {
      live = std::max(live, RemoveFontAroundBreak(list, i) + 1);
    } else {
      live = std::max(live, RemoveCentringInHeaderCell(list, i));
    }
    progress.Step(i);
  }
  progress.Hide();
  CompactTokens(state);
  run.Join();
}

}  // namespace zempral
