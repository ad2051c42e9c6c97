#include "engine/run_driver.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "codec/codec.h"
#include "passes/blockquote_to_list.h"
#include "passes/bold_to_headers.h"
#include "passes/extras.h"
#include "passes/font_size_pass.h"
#include "passes/merge_emphasis.h"
#include "passes/optimize_centering.h"
#include "passes/remove_ineffective_tags.h"
#include "tokens/large_buffer.h"
#include "tokens/parallel.h"
#include "tokens/tokenizer.h"

namespace zempral {

namespace {

// Where a rewrite has put a lone lead byte before bytes that complete it,
// keeps them apart (KeepUndecodableApart). Only a page whose decode had such
// a byte can need it, so the common page pays nothing; for the others the
// document is joined and read once.
void KeepUndecodableBytesApart(RunState& state, Text& document) {
  if (state.DocumentHolder == RunState::Holder::kSource) return;  // unchanged since the decode
  ReleaseDocument(state, document);
  KeepUndecodableApart(state.TokenList.GetEncoding(), document);
  AdoptDocument(state, document);
}

// The document's exact byte count. Only ISO-2022-JP differs from the count
// kept with the tokens: where a rewrite has moved a character into a
// stretch of another set, the encoder adds an escape sequence.
int64_t ExactByteLength(RunState& state, const Text& document) {
  if (state.TokenList.GetEncoding() != Encoding::kIso2022Jp) return DocumentByteLength(state, document);
  PageEncoder counter(Encoding::kIso2022Jp);
  int64_t bytes = 0;
  ForEachDocumentPiece(state, document, [&](TextView piece) { bytes += counter.Count(piece); });
  return bytes;
}

// The rewrites on a document adopted by the run. `may_join`: the page has
// an undecodable byte that a rewrite could join to the bytes after it.
void RunAdopted(RunState& state, Text& document, bool may_join) {
  const Options& o = state.Check1;
  // Each of these rewrites joins at its end, and so does the last step when
  // it tokenizes, and every extra rewrite. Only the font rewrite, run first,
  // can stop without joining and leave the document as it was given.
  const bool extras = std::ranges::find(state.Extra, true) != state.Extra.end();
  state.MayOverwriteSource =
      o[9] != 0 || o[8] != 0 || o[3] != 0 || o[5] != 0 || o[7] != 0 || (o[1] == 0 && o[2] == 0) || extras;
  Run run(state, document);
  if (o[9] != 0) RemoveIneffectiveTags(run);
  if (o[8] != 0) BlockquoteToList(run);
  if (o[3] != 0) MergeEmphasis(run);
  if (o[5] != 0) BoldToHeaders(run);
  if (o[7] != 0) OptimizeCentering(run);
  if (o[1] != 0 || o[2] != 0) FontSizePass(run);
  if (o[4] != 0 || o[0] != 0) {
    if (state.TokensValid) {
      // A later tokenization applies no normalisation, and splitting and
      // joining the document gives it back unchanged: only report it.
      ShowStatus(state, -1, 0);
      ProgressStart(state, DocumentLength(state, document));
      ProgressHide(state);
    } else {
      Tokenize(state, document);
      JoinTokens(state, document);
    }
  }
  for (int k = 0; k < kExtraCount; ++k) {
    if (state.Extra[static_cast<size_t>(k)]) kExtraRewrites[static_cast<size_t>(k)](run);
  }
  state.MayOverwriteSource = false;
  if (may_join) KeepUndecodableBytesApart(state, document);
  ShowStatus(state, -2, ExactByteLength(state, document));
}

}  // namespace

void RunPasses(RunState& state, Text& document) {
  AdoptDocument(state, document);
  // Text handed in may hold any unit: look for lone bytes wherever the
  // rewrites joined.
  RunAdopted(state, document, true);
  ReleaseDocument(state, document);
  state.TokensValid = false;
}

PageRun::PageRun(RunState& state, std::string&& input) : state_(state) {
  try {
    state.InputLength = static_cast<int64_t>(input.size());
    DecodedPage page = DecodePage(std::move(input), state.EncodingChoice, state.Threads);
    state.TokenList.SetEncoding(page.encoding);
    document_ = std::move(page.text);
    // The decode is lossless, so the document has as many bytes as the input.
    AdoptDocument(state, document_, state.InputLength);
    RunAdopted(state, document_, page.may_join);
  } catch (...) {
    End();
    throw;
  }
}

PageRun::~PageRun() { End(); }

void PageRun::End() {
  DropDocument(state_);
  state_.TokensValid = false;
  // Text handed to RunPasses later counts in CP932, as before any page.
  state_.TokenList.SetEncoding(Encoding::kCp932);
}

// The result is encoded piece by piece from wherever the run left the text,
// so the document is never joined into one string again.

std::string PageRun::EncodeAll() {
  std::string out;
  const Encoding encoding = state_.TokenList.GetEncoding();
  const size_t room = PageEncoder::Room(encoding, static_cast<size_t>(DocumentLength(state_, document_)));
  out.resize_and_overwrite(room, [this, encoding](char* const begin, size_t size) {
    // Written from its start: the huge pages past the output are never taken.
    AdviseLargeBuffer(begin, size);
    PageEncoder encoder(encoding);
    char* dst = begin;
    ForEachDocumentPiece(state_, document_, [&](TextView piece) { dst = encoder.Into(piece, dst); });
    return static_cast<size_t>(encoder.Finish(dst) - begin);
  });
  return out;
}

bool PageRun::Encode(const std::function<bool(std::string_view)>& write) {
  // Pieces of up to this many units, written in order. On a large page in
  // an encoding that carries no state (CP932, EUC-JP) and with threads to
  // spare, worker threads encode
  // the pieces while this thread gathers the next ones and writes those
  // that are done, with a few pieces in hand at once: the page is still
  // held whole, so the result never is.
  constexpr size_t kUnits = size_t{1} << 17;
  // With workers, every write but the last ends at a multiple of kAlign
  // bytes into the file, which the system takes in larger blocks and so
  // faster: what a piece leaves over is written with the next one, copied
  // into the room kept before that one's bytes.
  constexpr size_t kAlign = size_t{1} << 16;
  const auto length = static_cast<size_t>(DocumentLength(state_, document_));
  const Encoding encoding = state_.TokenList.GetEncoding();
  const size_t wanted =
      PageEncoder::Stateless(encoding)
          ? std::min<size_t>({static_cast<size_t>(std::max(state_.Threads, 1)) - 1, length / (2 * kUnits), 7})
          : 0;
  // A document held as tokens is cut into pieces by the tokens' lengths
  // alone, and each worker reads its piece's tokens itself: gathering the
  // texts here, one token after another, would keep the workers waiting.
  // The store is only read from here on.
  const bool as_tokens = wanted > 0 && state_.DocumentHolder == RunState::Holder::kTokens;
  if (as_tokens) RevertToLastJoin(state_);
  const TokenStore& store = state_.TokenList;
  struct Piece {
    std::vector<TextView> texts;  // a document held whole: the texts gathered,
    size_t units = 0;             // and their length
    TokenStore::Place from;       // a document held as tokens: where it starts
    TokenStore::Place to;         // and ends
    std::unique_ptr<char[]> buffer =
        std::make_unique_for_overwrite<char[]>(kAlign + PageEncoder::Room(Encoding::kIso2022Jp, kUnits));
    size_t bytes = 0;
    bool done = false;
    std::exception_ptr error;  // what encoding it threw, on a worker
  };
  // Without workers, one encoder takes the pieces in order and carries its
  // state from each to the next.
  PageEncoder in_order(encoding);
  const auto encode = [as_tokens, &store, encoding, &in_order, workers = wanted > 0](Piece& piece) {
    PageEncoder own(encoding);
    PageEncoder& encoder = workers ? own : in_order;
    char* dst = piece.buffer.get() + kAlign;
    if (as_tokens) {
      store.ForEachPieceBetween(piece.from, piece.to, [&](TextView t) { dst = encoder.Into(t, dst); });
    }
    for (TextView t : piece.texts) dst = encoder.Into(t, dst);
    piece.bytes = static_cast<size_t>(dst - piece.buffer.get()) - kAlign;
  };
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable finished;
  size_t handed = 0;   // pieces gathered and handed over
  size_t taken = 0;    // pieces a worker has started on
  size_t written = 0;  // pieces written
  bool closing = false;
  std::vector<Piece> pieces;
  // One more than twice the workers: the piece written last is kept while
  // what it left over is not written yet.
  pieces.resize(wanted == 0 ? 1 : 2 * wanted + 1);
  const size_t ring = pieces.size();
  std::vector<std::thread> workers;
  // The workers stop (after the piece they are on) however this ends, also
  // by an exception: everything they use is declared above, so it is still
  // there while they are joined.
  struct Stop {
    std::mutex& mutex;
    std::condition_variable& work;
    bool& closing;
    std::vector<std::thread>& workers;
    ~Stop() {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        closing = true;
      }
      work.notify_all();
      for (std::thread& t : workers) t.join();
    }
  } stop{mutex, work, closing, workers};
  // As many workers as can be started; the pieces go to those, or are
  // encoded here when there are none.
  StartThreads(workers, wanted, [&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
      work.wait(lock, [&] { return taken < handed || closing; });
      if (closing) return;
      Piece& piece = pieces[taken++ % ring];
      lock.unlock();
      // What a piece throws is handed to the writing thread with it.
      try {
        encode(piece);
      } catch (...) {
        piece.error = std::current_exception();
      }
      lock.lock();
      piece.done = true;
      finished.notify_all();
    }
  });
  bool ok = true;
  const bool align = !workers.empty();
  const auto release = [](Piece& piece) {
    piece.texts.clear();
    piece.units = 0;
    piece.done = false;
  };
  // What the piece written last left over, and that piece, which is free
  // to gather into again once they are written.
  const char* left = nullptr;
  size_t left_bytes = 0;
  Piece* left_in = nullptr;
  // Writes an encoded piece, after what the one before left over, and
  // makes the pieces free whose bytes are all written.
  const auto write_piece = [&](Piece& piece) {
    char* data = piece.buffer.get() + kAlign;
    size_t bytes = piece.bytes;
    if (left_bytes > 0) {
      data -= left_bytes;
      std::memcpy(data, left, left_bytes);
      bytes += left_bytes;
    }
    if (left_in != nullptr) release(*left_in);
    // Everything written so far ends at a multiple of kAlign.
    const size_t now = align ? bytes - bytes % kAlign : bytes;
    ok = ok && write(std::string_view(data, now));
    left = data + now;
    left_bytes = bytes - now;
    left_in = left_bytes > 0 ? &piece : nullptr;
    if (left_in == nullptr) release(piece);
  };
  // Writes the oldest piece handed over when it is done, or waits for it.
  const auto write_oldest = [&](bool wait) {
    Piece& piece = pieces[written % ring];
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (!piece.done && !wait) return false;
      finished.wait(lock, [&] { return piece.done; });
    }
    if (piece.error) std::rethrow_exception(std::exchange(piece.error, nullptr));
    write_piece(piece);
    ++written;
    return true;
  };
  // Without workers nothing is handed over, so the piece gathered into is
  // always the first.
  const auto hand_over = [&] {
    if (workers.empty()) {
      encode(pieces[0]);
      write_piece(pieces[0]);
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex);
      ++handed;
    }
    work.notify_one();
    // Every piece in hand (the last one written may still hold bytes): the
    // next one to gather must be written first.
    while (ok && written < handed && write_oldest(handed - written >= ring - 1)) {
    }
  };
  if (as_tokens) {
    // The cuts are found first, on the run's threads: found one token after
    // another here, they would hold up the writes.
    const TokenStore::Cuts cuts = store.CutEvery(kUnits, static_cast<size_t>(std::max(state_.Threads, 1)));
    TokenStore::Place at;
    for (const TokenStore::Place cut : cuts.places) {
      if (!ok) break;
      Piece& piece = pieces[handed % ring];
      piece.from = at;
      piece.to = at = cut;
      hand_over();
    }
    if (ok && cuts.rest > 0) {
      Piece& piece = pieces[handed % ring];
      piece.from = at;
      piece.to = store.End();
      hand_over();
    }
  } else {
    ForEachDocumentPiece(state_, document_, [&](TextView text) {
      while (ok && !text.empty()) {
        Piece& piece = pieces[handed % ring];
        const size_t take = std::min(kUnits - piece.units, text.size());
        piece.texts.push_back(text.substr(0, take));
        piece.units += take;
        text.remove_prefix(take);
        if (piece.units == kUnits) hand_over();
      }
    });
    if (ok && pieces[handed % ring].units > 0) hand_over();
  }
  while (ok && written < handed) write_oldest(true);
  if (ok && left_bytes > 0) ok = write(std::string_view(left, left_bytes));
  // What the encoder still holds back (Room(encoding, 0) bytes at most).
  std::array<char, 16> tail;
  const size_t tail_bytes = static_cast<size_t>(in_order.Finish(tail.data()) - tail.data());
  if (ok && tail_bytes > 0) ok = write(std::string_view(tail.data(), tail_bytes));
  return ok;
}

std::string RewriteOwnedBytes(RunState& state, std::string&& input) {
  PageRun run(state, std::move(input));
  return run.EncodeAll();
}

std::string RewriteBytes(RunState& state, std::string_view input) {
  return RewriteOwnedBytes(state, std::string(input));
}

}  // namespace zempral
