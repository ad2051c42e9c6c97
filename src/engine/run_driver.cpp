#include "engine/run_driver.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "codec/codec.h"
#include "engine/rewrites.h"
#include "tokens/large_buffer.h"
#include "tokens/parallel.h"
#include "tokens/tokenizer.h"

namespace zempral {

namespace {

// Where a rewrite has put a lone lead byte before bytes that complete it,
// keeps them apart (KeepUndecodableApart). Only a page whose decode had such
// a byte can need it, so the common page pays nothing; for the others the
// document is joined and read once.
void KeepUndecodableBytesApart(Run& run, Text& document) {
  if (run.HeldAsSource()) return;  // unchanged since the decode
  run.Release();
  KeepUndecodableApart(run.List().GetEncoding(), document);
  run.Adopt();
}

// The document's exact byte count. Only ISO-2022-JP differs from the count
// kept with the tokens: where a rewrite has moved a character into a
// stretch of another set, the encoder adds an escape sequence.
int64_t ExactByteLength(Run& run) {
  if (run.List().GetEncoding() != Encoding::kIso2022Jp) return run.ByteLength();
  PageEncoder counter(Encoding::kIso2022Jp);
  int64_t bytes = 0;
  run.ForEachPiece([&](TextView piece) { bytes += counter.Count(piece); });
  return bytes;
}

// Whether the first tokenization may write over the adopted text: when a
// chosen rewrite always joins (it comes after that tokenization, or makes
// it and joins), or when none can stop without joining, since then the
// one that tokenizes first joins. Otherwise the font size rewrite, the one
// that may stop, tokenizes first, and joins when the font tags balance.
bool JoinIsSure(const RunState& state) {
  bool joins = false, may_not_join = false;
  for (const RewriteEntry& entry : Rewrites()) {
    if (!entry.Chosen(state)) continue;
    joins = joins || entry.ending == Ending::kJoined;
    may_not_join = may_not_join || entry.ending == Ending::kJoinedIfFontsBalance;
  }
  return joins || !may_not_join;
}

// The chosen rewrites, in order, on a document adopted by the run, then the
// final status. `may_join`: the page has an undecodable byte that a
// rewrite could join to the bytes after it.
void RunRewrites(Run& run, Text& document, bool may_join) {
  const bool sure = JoinIsSure(run.State());
  run.AllowOverwritingSource(sure, !sure);
  for (const RewriteEntry& entry : Rewrites()) {
    if (entry.Chosen(run.State())) entry.rewrite(run);
  }
  run.AllowOverwritingSource(false, false);
  run.DropEmptyTokens();
  if (may_join) KeepUndecodableBytesApart(run, document);
  ShowStatus(run.State(), kEndStatus, ExactByteLength(run));
}

}  // namespace

void RunPasses(RunState& state, Text& document) {
  Run run(state, document);
  run.Adopt();
  // Text handed in may hold any unit: look for lone bytes wherever the
  // rewrites joined.
  RunRewrites(run, document, true);
  run.Release();
  state.TokensValid = false;
}

PageRun::PageRun(RunState& state, std::string&& input) : state_(state), run_(state, document_) {
  try {
    state.InputLength = static_cast<int64_t>(input.size());
    DecodedPage page = DecodePage(std::move(input), state.EncodingChoice, state.Threads);
    state.TokenList.SetEncoding(page.encoding);
    document_ = std::move(page.text);
    // The decode is lossless, so the document has as many bytes as the input.
    run_.Adopt(state.InputLength);
    RunRewrites(run_, document_, page.may_join);
  } catch (...) {
    End();
    throw;
  }
}

PageRun::~PageRun() { End(); }

void PageRun::End() {
  run_.Drop();
  state_.TokensValid = false;
  // Text handed to RunPasses later counts in CP932, as before any page.
  state_.TokenList.SetEncoding(Encoding::kCp932);
}

// The result is encoded piece by piece from wherever the run left the text,
// so the document is never joined into one string again.

std::string PageRun::EncodeAll() {
  std::string out;
  const Encoding encoding = state_.TokenList.GetEncoding();
  const size_t room = PageEncoder::Room(encoding, static_cast<size_t>(run_.Length()));
  out.resize_and_overwrite(room, [this, encoding](char* const begin, size_t size) {
    // Written from its start: the huge pages past the output are never taken.
    AdviseLargeBuffer(begin, size);
    PageEncoder encoder(encoding);
    char* dst = begin;
    run_.ForEachPiece([&](TextView piece) { dst = encoder.Into(piece, dst); });
    return static_cast<size_t>(encoder.Finish(dst) - begin);
  });
  return out;
}

namespace {

// Pieces of up to this many units, written in order.
constexpr size_t kPieceUnits = size_t{1} << 17;
// With workers, every write but the last ends at a multiple of kAlign
// bytes into the file, which the system takes in larger blocks and so
// faster: what a piece leaves over is written with the next one, copied
// into the room kept before that one's bytes.
constexpr size_t kAlign = size_t{1} << 16;

struct Piece {
  std::vector<TextView> texts;  // a document held whole: the texts gathered,
  size_t units = 0;             // and their length
  TokenStore::Place from;       // a document held as tokens: where it starts
  TokenStore::Place to;         // and ends
  std::unique_ptr<char[]> buffer =
      std::make_unique_for_overwrite<char[]>(kAlign + PageEncoder::Room(Encoding::kIso2022Jp, kPieceUnits));
  size_t bytes = 0;
};

// Hands the pieces gathered over to be encoded (on up to `workers`
// threads, at once) and writes them in order as they are done, each after
// what the one before left over, so that with workers every write but the
// last ends at a multiple of kAlign bytes.
class PieceWriter {
 public:
  PieceWriter(size_t workers, std::function<void(Piece&)> encode, const std::function<bool(std::string_view)>& write)
      // One more slot than twice the workers: the piece written last is
      // kept while what it left over is not written yet.
      : pipeline_(workers == 0 ? 1 : 2 * workers + 1, workers, std::move(encode)), write_(write), align_(workers > 0) {}

  // Whether every write so far has gone through.
  bool Ok() const { return ok_; }
  // The piece to gather into next.
  Piece& Next() { return pipeline_.Next(); }
  void HandOver() {
    pipeline_.Hand();
    // Every slot in hand (the one written last may still hold bytes): the
    // next one to gather must be written first. With one slot (no
    // workers) each piece is written at once.
    while (ok_ && InHand() > 0 && WriteOldest(InHand() >= pipeline_.Slots() - 1)) {
    }
  }
  // Writes every piece handed over, and what the last one left over.
  void Finish() {
    while (ok_ && InHand() > 0) WriteOldest(true);
    if (ok_ && left_bytes_ > 0) ok_ = write_(std::string_view(left_, left_bytes_));
    left_bytes_ = 0;
  }
  // Bytes after every piece, once Finish is done.
  void WriteTail(std::string_view tail) {
    if (ok_ && !tail.empty()) ok_ = write_(tail);
  }

 private:
  size_t InHand() const { return pipeline_.Handed() - pipeline_.Popped(); }
  // Writes the oldest piece handed over once it is encoded (waiting for it
  // when `wait`); the slot written before it is free again after.
  bool WriteOldest(bool wait) {
    Piece* piece = pipeline_.Oldest(wait);
    if (piece == nullptr) return false;
    char* data = piece->buffer.get() + kAlign;
    size_t bytes = piece->bytes;
    if (left_bytes_ > 0) {
      data -= left_bytes_;
      std::memcpy(data, left_, left_bytes_);
      bytes += left_bytes_;
    }
    const size_t now = align_ ? bytes - bytes % kAlign : bytes;
    ok_ = ok_ && write_(std::string_view(data, now));
    left_ = data + now;
    left_bytes_ = bytes - now;
    piece->texts.clear();
    piece->units = 0;
    pipeline_.Pop();
    return true;
  }

  OrderedPipeline<Piece> pipeline_;
  const std::function<bool(std::string_view)>& write_;
  const bool align_;
  bool ok_ = true;
  const char* left_ = nullptr;  // what the piece written last left over
  size_t left_bytes_ = 0;
};

}  // namespace

size_t PageRun::EncodeWorkers() const {
  // On a large page in an encoding that carries no state (CP932, EUC-JP)
  // and with threads to spare.
  const auto length = static_cast<size_t>(run_.Length());
  if (!PageEncoder::Stateless(state_.TokenList.GetEncoding())) return 0;
  return std::min<size_t>({static_cast<size_t>(std::max(state_.Threads, 1)) - 1, length / (2 * kPieceUnits), 7});
}

bool PageRun::Encode(const std::function<bool(std::string_view)>& write) {
  // Worker threads encode the pieces while this thread gathers the next
  // ones and writes those that are done, with a few pieces in hand at
  // once: the page is still held whole, so the result never is.
  const size_t workers = EncodeWorkers();
  const Encoding encoding = state_.TokenList.GetEncoding();
  // A document held as tokens is cut into pieces by the tokens' lengths
  // alone, and each worker reads its piece's tokens itself: gathering the
  // texts here, one token after another, would keep the workers waiting.
  // The store is only read from here on. The cuts are found first, on the
  // run's threads: found one token after another here, they would hold up
  // the writes.
  const bool as_tokens = workers > 0 && run_.HeldAsTokens();
  if (as_tokens) run_.RevertToJoin();
  const TokenStore& store = state_.TokenList;
  const TokenStore::Cuts cuts =
      as_tokens ? store.CutEvery(kPieceUnits, static_cast<size_t>(std::max(state_.Threads, 1))) : TokenStore::Cuts{};
  // Without workers, one encoder takes the pieces in order and carries its
  // state from each to the next.
  PageEncoder in_order(encoding);
  const auto encode = [as_tokens, &store, encoding, &in_order, workers](Piece& piece) {
    PageEncoder own(encoding);
    PageEncoder& encoder = workers > 0 ? own : in_order;
    char* dst = piece.buffer.get() + kAlign;
    if (as_tokens) {
      store.ForEachPieceBetween(piece.from, piece.to, [&](TextView t) { dst = encoder.Into(t, dst); });
    }
    for (TextView t : piece.texts) dst = encoder.Into(t, dst);
    piece.bytes = static_cast<size_t>(dst - piece.buffer.get()) - kAlign;
  };
  PieceWriter writer(workers, encode, write);
  if (as_tokens) {
    TokenStore::Place at;
    for (const TokenStore::Place cut : cuts.places) {
      if (!writer.Ok()) break;
      Piece& piece = writer.Next();
      piece.from = at;
      piece.to = at = cut;
      writer.HandOver();
    }
    if (writer.Ok() && cuts.rest > 0) {
      Piece& piece = writer.Next();
      piece.from = at;
      piece.to = store.End();
      writer.HandOver();
    }
  } else {
    run_.ForEachPiece([&](TextView text) {
      while (writer.Ok() && !text.empty()) {
        Piece& piece = writer.Next();
        const size_t take = std::min(kPieceUnits - piece.units, text.size());
        piece.texts.push_back(text.substr(0, take));
        piece.units += take;
        text.remove_prefix(take);
        if (piece.units == kPieceUnits) writer.HandOver();
      }
    });
    if (writer.Ok() && writer.Next().units > 0) writer.HandOver();
  }
  writer.Finish();
  // What the encoder still holds back (Room(encoding, 0) bytes at most).
  std::array<char, 16> tail;
  const size_t tail_bytes = static_cast<size_t>(in_order.Finish(tail.data()) - tail.data());
  writer.WriteTail(std::string_view(tail.data(), tail_bytes));
  return writer.Ok();
}

std::string RewriteOwnedBytes(RunState& state, std::string&& input) {
  PageRun run(state, std::move(input));
  return run.EncodeAll();
}

std::string RewriteBytes(RunState& state, std::string_view input) {
  return RewriteOwnedBytes(state, std::string(input));
}

}  // namespace zempral
