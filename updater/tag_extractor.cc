#include "updater/tag_extractor.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/cancel.h"

namespace {

constexpr size_t kNone = std::string_view::npos;

// Elements looked for together in one pass of FindElements.
constexpr size_t kBatch = 8;

// How far a search goes between two looks at the cancel flag: a few
// milliseconds of scanning at worst, a text of nothing but "<".
constexpr ptrdiff_t kCancelCheckBytes = 1 << 20;

// Looks at the flag each time a scan at `p` has gone kCancelCheckBytes
// past `*checked`.
bool CancelledAt(const char* p, const char** checked,
                 const std::atomic<bool>* cancel) {
  if (p - *checked < kCancelCheckBytes) return false;
  *checked = p;
  return IsCancelled(cancel);
}

// Whether `text` begins with `marker`. The last byte is compared first:
// markers that share a beginning ("<title>", "<title/>", "<tit>") mostly
// differ there, and that spares a call of memcmp.
bool StartsWith(std::string_view text, std::string_view marker) {
  return text.size() >= marker.size() &&
         (marker.empty() || text[marker.size() - 1] == marker.back()) &&
         memcmp(text.data(), marker.data(), marker.size()) == 0;
}

// The first occurrence of `marker` in `text` at or after `from`, or npos:
// memchr to each occurrence of its first byte ("<" for every marker), then
// StartsWith.
size_t Find(std::string_view text, std::string_view marker, size_t from,
            const std::atomic<bool>* cancel) {
  if (from > text.size() || text.size() - from < marker.size()) return kNone;
  if (marker.empty()) return from;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* const last = end - marker.size();
  const char* checked = begin + from;
  for (const char* p = begin + from; p <= last; ++p) {
    p = static_cast<const char*>(
        memchr(p, marker[0], static_cast<size_t>(last - p) + 1));
    if (!p || CancelledAt(p, &checked, cancel)) break;
    if (StartsWith(std::string_view(p, static_cast<size_t>(end - p)), marker))
      return static_cast<size_t>(p - begin);
  }
  return kNone;
}

// The first empty form at or after `from`, or npos. A walk remembers the
// last answer: it stays the answer for every later start up to the index it
// found (or for every later start at all when nothing was found), so a walk
// that moves forward scans each byte of the text once.
size_t FindEmptyForm(std::string_view text, std::string_view marker,
                     size_t from, TagWalk* walk,
                     const std::atomic<bool>* cancel) {
  if (!walk) return Find(text, marker, from, cancel);
  if (walk->scanned_from != kNone && from >= walk->scanned_from &&
      (walk->empty_at == kNone || walk->empty_at >= from))
    return walk->empty_at;
  const size_t found = Find(text, marker, from, cancel);
  // A scan that the flag cut short proves nothing for later starts.
  if (IsCancelled(cancel)) return kNone;
  walk->scanned_from = from;
  walk->empty_at = found;
  return found;
}

// The element whose open marker is at `o`: sets `*out` to its content and
// returns the index past it, or npos when no close marker follows.
size_t TakeContent(std::string_view text, const Tag& tag, size_t o,
                   std::string_view* out, const std::atomic<bool>* cancel) {
  const size_t c = Find(text, tag.close(), o, cancel);
  if (c == kNone) return kNone;
  // Only a tag that holds "</" can make the close marker begin inside the
  // open marker; the content is then empty rather than a negative span.
  const size_t first = o + tag.open().size();
  *out = text.substr(std::min(first, c), c > first ? c - first : 0);
  return c + tag.close().size();
}

void FindBatch(std::string_view text, std::span<const Tag> tags,
               std::span<std::string_view> out,
               const std::atomic<bool>* cancel) {
  const size_t n = tags.size();
  size_t empty_at[kBatch], open_at[kBatch];
  std::fill_n(empty_at, n, kNone);
  std::fill_n(open_at, n, kNone);
  // Every marker begins with "<": only there can one start. An empty form
  // anywhere wins, so the pass ends early only when each tag has one.
  size_t without_empty = n;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* checked = begin;
  for (const char* p = begin; without_empty > 0 && p < end; ++p) {
    p = static_cast<const char*>(memchr(p, '<', static_cast<size_t>(end - p)));
    if (!p) break;
    if (CancelledAt(p, &checked, cancel)) return;
    const std::string_view rest(p, static_cast<size_t>(end - p));
    if (rest.size() < 2) break;
    for (size_t i = 0; i < n; ++i) {
      if (empty_at[i] != kNone) continue;
      const std::string_view open = tags[i].open();
      const std::string_view empty_form = tags[i].empty_form();
      // A quick look at the byte after "<" passes over most markup.
      if (rest[1] != open[1] && rest[1] != empty_form[1]) continue;
      if (StartsWith(rest, empty_form)) {
        empty_at[i] = static_cast<size_t>(p - begin);
        --without_empty;
      } else if (open_at[i] == kNone && StartsWith(rest, open)) {
        open_at[i] = static_cast<size_t>(p - begin);
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (empty_at[i] != kNone)
      out[i] = text.substr(empty_at[i], 0);
    else if (open_at[i] != kNone)
      TakeContent(text, tags[i], open_at[i], &out[i], cancel);
  }
}

}  // namespace

Tag::Tag(std::string_view name) : size_(name.size()) {
  markers_.reserve(3 * size_ + 8);
  markers_.append("<").append(name).append("/>");
  markers_.append("<").append(name).append(">");
  markers_.append("</").append(name).append(">");
}

size_t FindElement(std::string_view text, const Tag& tag, size_t start,
                   std::string_view* out, TagWalk* walk,
                   const std::atomic<bool>* cancel) {
  if (start >= text.size()) return kNone;
  // The empty form wins wherever it lies ahead, even past a full element.
  const size_t empty =
      FindEmptyForm(text, tag.empty_form(), start, walk, cancel);
  if (empty != kNone) {
    *out = text.substr(empty, 0);
    return empty + tag.empty_form().size();
  }
  if (IsCancelled(cancel)) return kNone;
  const size_t o = Find(text, tag.open(), start, cancel);
  return o == kNone ? kNone : TakeContent(text, tag, o, out, cancel);
}

void FindElements(std::string_view text, std::span<const Tag> tags,
                  std::span<std::string_view> out,
                  const std::atomic<bool>* cancel) {
  for (size_t i = 0; i < tags.size(); i += kBatch) {
    const size_t n = std::min(kBatch, tags.size() - i);
    FindBatch(text, tags.subspan(i, n), out.subspan(i, n), cancel);
  }
}

int ExtractTag(const std::string& text, const std::string& tag,
               std::string& out, int start, TagWalk* walk) {
  if (start < 0) return -1;
  std::string_view content;
  const size_t end =
      FindElement(text, Tag(tag), static_cast<size_t>(start), &content, walk);
  if (end == kNone || end > static_cast<size_t>(INT_MAX)) return -1;
  out.assign(content);
  return static_cast<int>(end);
}
