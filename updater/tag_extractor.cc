#include <string>

#include "app/saver_app.h"

namespace {

// The first empty form at or after `from`, or npos. A walk remembers the
// last answer: it stays the answer for every later start up to the index it
// found (or for every later start at all when nothing was found), so a walk
// that moves forward scans each byte of the text once.
size_t FindEmptyForm(const std::string& text, const std::string& marker,
                     size_t from, CSaverApp::TagWalk* walk) {
  if (!walk) return text.find(marker, from);
  if (walk->nScannedFrom >= 0 &&
      from >= static_cast<size_t>(walk->nScannedFrom) &&
      (walk->nEmptyAt < 0 || static_cast<size_t>(walk->nEmptyAt) >= from)) {
    return walk->nEmptyAt < 0 ? std::string::npos
                              : static_cast<size_t>(walk->nEmptyAt);
  }
  const size_t at = text.find(marker, from);
  walk->nScannedFrom = static_cast<int>(from);
  walk->nEmptyAt = at == std::string::npos ? -1 : static_cast<int>(at);
  return at;
}

}  // namespace

int CSaverApp::ExtractTag(const std::string& text, const std::string& tag,
                          std::string& out, int start, TagWalk* walk) const {
  if (start < 0) return -1;
  const size_t from = static_cast<size_t>(start);

  // The empty form wins wherever it lies ahead, even past a full element.
  const std::string emptyForm = "<" + tag + "/>";
  const size_t empty = FindEmptyForm(text, emptyForm, from, walk);
  if (empty != std::string::npos) {
    out.clear();
    return static_cast<int>(empty + emptyForm.size());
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
