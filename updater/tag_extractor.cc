#include "updater/tag_extractor.h"

namespace {

// The first empty form at or after `from`, or npos. A walk remembers the
// last answer: it stays the answer for every later start up to the index it
// found (or for every later start at all when nothing was found), so a walk
// that moves forward scans each byte of the text once.
size_t FindEmptyForm(const std::string& text, const std::string& marker,
                     size_t from, TagWalk* walk) {
  if (!walk) return text.find(marker, from);
  if (walk->scanned_from >= 0 &&
      from >= static_cast<size_t>(walk->scanned_from) &&
      (walk->empty_at < 0 || static_cast<size_t>(walk->empty_at) >= from)) {
    return walk->empty_at < 0 ? std::string::npos
                              : static_cast<size_t>(walk->empty_at);
  }
  const size_t at = text.find(marker, from);
  walk->scanned_from = static_cast<int>(from);
  walk->empty_at = at == std::string::npos ? -1 : static_cast<int>(at);
  return at;
}

}  // namespace

int ExtractTag(const std::string& text, const std::string& tag,
               std::string& out, int start, TagWalk* walk) {
  if (start < 0) return -1;
  const size_t from = static_cast<size_t>(start);

  // The empty form wins wherever it lies ahead, even past a full element.
  const std::string empty_form = "<" + tag + "/>";
  const size_t empty = FindEmptyForm(text, empty_form, from, walk);
  if (empty != std::string::npos) {
    out.clear();
    return static_cast<int>(empty + empty_form.size());
  }

  const std::string open = "<" + tag + ">";
  const size_t o = text.find(open, from);
  if (o == std::string::npos) return -1;
  const std::string close = "</" + tag + ">";
  const size_t c = text.find(close, o);
  if (c == std::string::npos) return -1;
  // Only a tag that holds "</" can make the close marker begin inside the
  // open marker; the content is then empty rather than a negative span.
  const size_t first = o + open.size();
  out.assign(text, first, c > first ? c - first : 0);
  return static_cast<int>(c + close.size());
}
