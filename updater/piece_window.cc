#include "updater/piece_window.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "platform/cancel.h"
#include "updater/formats.h"

namespace {

// Replaces every occurrence of `from` in `text` by `to` and returns where
// the byte at `mark` stands afterwards. Occurrences are not allowed to
// straddle `mark`: the two sides are rewritten apart.
size_t ReplaceAllAround(std::string& text, const std::string& from,
                        const std::string& to, size_t mark) {
  std::string head = text.substr(0, mark);
  std::string tail = text.substr(mark);
  ReplaceAll(head, from, to);
  ReplaceAll(tail, from, to);
  text = head + tail;
  return head.size();
}

// A one-byte suffix cuts the text into pieces: a reference runs to the next
// suffix byte, so it holds none, and none of its occurrences crosses one.
// Rewriting every occurrence in the whole text is then the same as
// rewriting it in each piece on its own, and a piece needs only the
// rewrites whose references it holds. A suffix byte cuts when the piece
// before it holds kPieceBytes or more, so that a text of many short values
// does not become as many strings, and when no other follows within
// kPieceBytes, so that a long value stands alone: a piece that holds a
// suffix byte is then shorter than 2 * kPieceBytes, and the piece the
// search is in, which is rewritten for every reference met in it, is
// short or met once. A longer (or empty) suffix leaves the text one piece,
// which is then rewritten whole for every reference.
constexpr size_t kPieceBytes = 256;

std::vector<std::string> CutIntoPieces(const std::string& text,
                                       const std::string& suffix) {
  if (suffix.size() != 1) return {text};
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at = text.find(suffix[0]); at != std::string::npos;) {
    const size_t next = text.find(suffix[0], at + 1);
    if (at - start >= kPieceBytes || next == std::string::npos ||
        next - at > kPieceBytes) {
      pieces.push_back(text.substr(start, at - start));
      start = at + 1;
    }
    at = next;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

// The rewrites of one pass in the order they were made, with an index that
// finds the rewrites whose references occur in a piece of text, so that a
// piece is rewritten only by the references that it holds instead of being
// searched for every one. A piece is hashed once (polynomial hashes), and
// each place where a reference could begin is looked up by the hash of the
// bytes there; a hit is compared byte for byte, so a collision costs time
// and never a wrong result.
class PieceWindow::Rewrites {
 public:
  size_t size() const { return rewrites_.size(); }

  void Add(const std::string& from, const std::string& to) {
    const auto index = static_cast<uint32_t>(rewrites_.size());
    rewrites_.push_back({from, to});
    const uint64_t hash = Hash(from);
    const size_t colon = from.find(':');
    const size_t anchor = colon == std::string::npos ? 0 : colon;
    shapes_.insert(
        {static_cast<unsigned char>(from[anchor]), anchor, from.size()});
    shortest_ = std::min(shortest_, from.size());
    longest_ = std::max(longest_, from.size());
    const uint64_t key = Key(hash, from.size());
    index_[key].push_back(index);
    keys_.push_back(key);
    // A filter of about 32 bits per reference answers most misses at once
    // and stays small enough to be cache friendly; it doubles as they come.
    if (keys_.size() * 32 > (size_t{1} << filter_bits_)) {
      while (keys_.size() * 32 > (size_t{1} << filter_bits_)) ++filter_bits_;
      filter_.assign((size_t{1} << filter_bits_) / 64, 0);
      for (uint64_t k : keys_) SetSlot(k);
    } else {
      SetSlot(key);
    }
  }

  // Applies to `piece` the rewrites from `*version` on, each in turn as a
  // replacement of every occurrence, and sets `*version` to size(). False,
  // with `piece` part-way, when the cancel flag was seen.
  //
  // The piece is searched once for all of them; after that a rewrite can
  // only make a later reference occur where it overlaps a copy just
  // inserted, so only the bytes around the copies are searched again. A
  // rewrite that no longer occurs when its turn comes changes nothing, so
  // `pending` may hold more than what occurs, never less.
  bool BringUp(const std::atomic<bool>* cancel, std::string& piece,
               size_t* version) {
    std::vector<Hit> hits;
    if (*version < size() &&
        !Occurring(cancel, piece.data(), piece.size(), *version, &hits))
      return false;
    const int batch = hits.empty() ? 1 : InOnePass(cancel, piece, hits);
    if (batch < 0) return false;
    if (batch == 0 && !OneAfterAnother(cancel, piece, hits)) return false;
    *version = size();
    return true;
  }

 private:
  struct Rewrite {
    std::string from, to;
  };
  struct Hit {
    size_t at;
    uint32_t index;
  };

  // Arithmetic wraps modulo 2^64.
  static constexpr uint64_t kBase = 0x100000001B3ull;

  static uint64_t Step(uint64_t hash, unsigned char c) {
    return hash * kBase + c + 1;
  }
  static uint64_t Hash(const std::string& s) {
    uint64_t h = 0;
    for (unsigned char c : s) h = Step(h, c);
    return h;
  }
  static uint64_t Key(uint64_t hash, size_t length) {
    return hash ^ (static_cast<uint64_t>(length) * 0x9E3779B97F4A7C15ull);
  }
  size_t Slot(uint64_t key) const {
    return static_cast<size_t>((key * 0xD6E8FEB86659FD93ull) >>
                               (64 - filter_bits_));
  }
  void SetSlot(uint64_t key) {
    filter_[Slot(key) / 64] |= uint64_t{1} << (Slot(key) % 64);
  }
  uint64_t Power(size_t n) {
    while (powers_.size() <= n)
      powers_.push_back(powers_.empty() ? 1 : powers_.back() * kBase);
    return powers_[n];
  }

  // Applies the rewrites of `hits` to `piece` in their order, each with
  // ReplaceAllAt. After the first search a rewrite can only make a later
  // reference occur where it overlaps a copy just inserted, so only the
  // bytes around the copies are searched again. A rewrite that no longer
  // occurs when its turn comes changes nothing, so `pending` may hold more
  // than what occurs, never less.
  bool OneAfterAnother(const std::atomic<bool>* cancel, std::string& piece,
                       const std::vector<Hit>& hits) {
    std::set<uint32_t> pending;
    for (const Hit& hit : hits) pending.insert(hit.index);
    std::vector<size_t> copies;
    std::vector<Hit> found;
    while (!pending.empty()) {
      const uint32_t index = *pending.begin();
      pending.erase(pending.begin());
      const Rewrite& rewrite = rewrites_[index];
      ReplaceAllAt(piece, rewrite.from, rewrite.to, &copies);
      // The stretches of neighbouring copies are searched as one where
      // they meet.
      const size_t reach = rewrite.to.size() + longest_;
      found.clear();
      for (size_t i = 0; i < copies.size();) {
        const size_t begin = copies[i] > longest_ ? copies[i] - longest_ : 0;
        size_t end = std::min(piece.size(), copies[i] + reach);
        while (++i < copies.size() && copies[i] <= end + longest_)
          end = std::min(piece.size(), copies[i] + reach);
        if (!Occurring(cancel, piece.data() + begin, end - begin, index + 1,
                       &found))
          return false;
      }
      for (const Hit& hit : found) pending.insert(hit.index);
    }
    return true;
  }

  // The same in one pass over `piece`, when no rewrite makes a later
  // reference occur: the occurrences that the rewrites replace in turn are
  // then those of `hits` that no earlier replacement overlaps, taken from
  // left to right. 1 when done, 0 when a rewrite would make a later
  // reference occur (`piece` unchanged), -1 when cancelled.
  int InOnePass(const std::atomic<bool>* cancel, std::string& piece,
                std::vector<Hit> hits) {
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      return a.index != b.index ? a.index < b.index : a.at < b.at;
    });
    struct Replaced {
      size_t end;
      uint32_t index;
    };
    // Overlapping an earlier replacement of the same rewrite or of an
    // earlier one, an occurrence is not replaced.
    std::map<size_t, Replaced> replaced;  // by where they begin
    for (const Hit& hit : hits) {
      const size_t end = hit.at + rewrites_[hit.index].from.size();
      auto after = replaced.lower_bound(hit.at);
      if (after != replaced.end() && after->first < end) continue;
      if (after != replaced.begin() && std::prev(after)->second.end > hit.at)
        continue;
      replaced.emplace(hit.at, Replaced{end, hit.index});
    }
    // The text around each copy as it stands once its rewrite is made:
    // the replacements of that rewrite and the earlier ones made, the
    // later ones not yet.
    std::vector<Hit> found;
    for (auto r = replaced.begin(); r != replaced.end(); ++r) {
      const uint32_t index = r->second.index;
      std::string left, right;
      size_t at = r->first;
      for (auto l = r; left.size() < longest_ && at > 0;) {
        const size_t stop =
            l == replaced.begin() ? 0 : std::prev(l)->second.end;
        const size_t take = std::min(at - stop, longest_ - left.size());
        left.insert(0, piece, at - take, take);
        at -= take;
        if (at > stop || l == replaced.begin()) break;
        --l;
        left.insert(0, l->second.index <= index
                           ? rewrites_[l->second.index].to
                           : piece.substr(l->first, l->second.end - l->first));
        at = l->first;
      }
      at = r->second.end;
      for (auto n = std::next(r);
           right.size() < longest_ && at < piece.size();) {
        const size_t stop = n == replaced.end() ? piece.size() : n->first;
        const size_t take = std::min(stop - at, longest_ - right.size());
        right.append(piece, at, take);
        at += take;
        if (at < stop || n == replaced.end()) break;
        right += n->second.index <= index
                     ? rewrites_[n->second.index].to
                     : piece.substr(n->first, n->second.end - n->first);
        at = n->second.end;
        ++n;
      }
      const std::string& to = rewrites_[index].to;
      const std::string around = left + to + right;
      found.clear();
      if (!Occurring(cancel, around.data(), around.size(), index + 1, &found))
        return -1;
      for (const Hit& hit : found)
        if (hit.at < left.size() + to.size() &&
            hit.at + rewrites_[hit.index].from.size() > left.size())
          return 0;
    }
    std::string result;
    size_t done = 0;
    for (const auto& [begin, r] : replaced) {
      result.append(piece, done, begin - done);
      result += rewrites_[r.index].to;
      done = r.end;
    }
    result.append(piece, done, std::string::npos);
    piece = std::move(result);
    return 1;
  }

  // Replaces every occurrence of `from` in `piece` by `to`, left to right
  // and never overlapping, and sets `*copies` to where the copies of `to`
  // begin afterwards.
  static void ReplaceAllAt(std::string& piece, const std::string& from,
                           const std::string& to, std::vector<size_t>* copies) {
    copies->clear();
    std::string result;
    size_t done = 0;
    for (size_t at = piece.find(from); at != std::string::npos;
         at = piece.find(from, done)) {
      result.append(piece, done, at - done);
      copies->push_back(result.size());
      result.append(to);
      done = at + from.size();
    }
    if (copies->empty()) return;
    result.append(piece, done, std::string::npos);
    piece = std::move(result);
  }

  // Adds to `*found` every occurrence, in the `size` bytes at `data`, of
  // the references of the rewrites from `from` on.
  bool Occurring(const std::atomic<bool>* cancel, const char* data, size_t size,
                 size_t from, std::vector<Hit>* found) {
    if (shortest_ > size) return true;
    prefix_.resize(size + 1);
    prefix_[0] = 0;
    for (size_t i = 0; i < size; ++i)
      prefix_[i + 1] = Step(prefix_[i], static_cast<unsigned char>(data[i]));
    const char* const stop = data + size;
    for (auto shape = shapes_.begin(); shape != shapes_.end();) {
      // A piece without the anchor byte holds no reference of its shapes.
      const unsigned char byte = shape->byte;
      if (std::memchr(data, byte, size) == nullptr) {
        while (shape != shapes_.end() && shape->byte == byte) ++shape;
        continue;
      }
      if (IsCancelled(cancel)) return false;
      const size_t length = shape->length;
      const size_t offset = shape->offset;
      const uint64_t power = Power(length);
      size_t seen = 0;
      for (const char* p = data + std::min(offset, size);
           (p = static_cast<const char*>(std::memchr(p, byte, stop - p)));
           ++p) {
        const size_t at = p - data - offset;
        if (at + length > size) break;
        // A long piece is long work: the flag is looked at as it goes.
        if ((++seen & 0xFFFF) == 0 && IsCancelled(cancel)) return false;
        const uint64_t h = prefix_[at + length] - prefix_[at] * power;
        const uint64_t key = Key(h, length);
        // Most windows match no reference: a bit per slot says so at once.
        if ((filter_[Slot(key) / 64] >> (Slot(key) % 64) & 1) == 0) continue;
        const auto hit = index_.find(key);
        if (hit == index_.end()) continue;
        for (uint32_t index : hit->second) {
          const std::string& ref = rewrites_[index].from;
          if (index >= from && ref.size() == length &&
              std::memcmp(ref.data(), data + at, length) == 0)
            found->push_back({at, index});
        }
      }
      ++shape;
    }
    return true;
  }

  // Where a reference is looked for: only where its anchor byte stands at
  // its offset. A rewritten reference has been parsed as an address, so it
  // holds a ":" after its scheme, and texts hold few: its first ":" is the
  // anchor (its first byte, should it hold none).
  struct Shape {
    unsigned char byte;
    size_t offset;
    size_t length;
    auto operator<=>(const Shape&) const = default;
  };

  std::vector<Rewrite> rewrites_;
  std::unordered_map<uint64_t, std::vector<uint32_t>> index_;
  std::set<Shape> shapes_;  // of the references, by anchor byte
  size_t shortest_ = std::string::npos;
  size_t longest_ = 0;
  std::vector<uint64_t> keys_;  // of every reference, as index_ holds them
  int filter_bits_ = 6;
  std::vector<uint64_t> filter_ = std::vector<uint64_t>(1);
  std::vector<uint64_t> powers_;
  std::vector<uint64_t> prefix_;
};

PieceWindow::PieceWindow(const std::string& text, std::string suffix,
                         const std::atomic<bool>* cancel)
    : suffix_(std::move(suffix)),
      cancel_(cancel),
      pieces_(CutIntoPieces(text, suffix_)),
      versions_(pieces_.size(), 0),
      rewrites_(std::make_unique<Rewrites>()),
      window_(pieces_[0]) {}

PieceWindow::~PieceWindow() = default;

PieceWindow::Grow PieceWindow::Slide(size_t drop) {
  if (IsCancelled(cancel_)) return Grow::kCancelled;
  if (last_ + 1 == pieces_.size()) return Grow::kEnd;
  window_.erase(0, std::min(drop, window_.size()));
  ++last_;
  if (!rewrites_->BringUp(cancel_, pieces_[last_], &versions_[last_]))
    return Grow::kCancelled;
  window_ += suffix_;
  last_start_ = window_.size();
  window_ += pieces_[last_];
  return Grow::kMore;
}

size_t PieceWindow::Rewrite(const std::string& reference,
                            const std::string& local_path, size_t end) {
  if (local_path != reference) rewrites_->Add(reference, local_path);
  std::string& piece = pieces_[last_];
  // The suffix may be the byte that joins the last piece to the one
  // before.
  const bool joining = end + 1 == last_start_;
  size_t at = joining ? 0 : end - last_start_;
  if (versions_[last_] < rewrites_->size()) {
    at = ReplaceAllAround(piece, reference, local_path, at);
    versions_[last_] = rewrites_->size();
  }
  window_ = joining ? suffix_ + piece : piece;
  last_start_ = joining ? 1 : 0;
  return joining ? 0 : at;
}

bool PieceWindow::Join(std::string& text) {
  size_t size = pieces_.size() - 1;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    if (IsCancelled(cancel_) ||
        !rewrites_->BringUp(cancel_, pieces_[i], &versions_[i]))
      return false;
    size += pieces_[i].size();
  }
  text.clear();
  text.reserve(size);
  for (size_t i = 0; i < pieces_.size(); ++i) {
    if (i > 0) text += suffix_;
    text += pieces_[i];
  }
  return true;
}
