// The markup tag extractor: finds one element of a feed by a plain search
// for its literal markers, never by parsing XML.
//
// For the tag t the markers are "<t/>" (the empty form), "<t>" and "</t>",
// matched exactly and case-sensitively over the bytes. From `start` on, an
// empty form anywhere ahead wins, even past a full element; otherwise the
// first open marker and the first close marker after it delimit the
// content, taken byte for byte (no nesting, no entity decoding, comments
// not recognised).
//
// Pure functions of their arguments; any thread. Nothing fails or throws.
#ifndef TALVENNA_UPDATER_TAG_EXTRACTOR_H_
#define TALVENNA_UPDATER_TAG_EXTRACTOR_H_

#include <string>

// Where the next empty form of one tag lies in one text, so that walking
// the elements of a long text costs time linear in its length. A walk
// passes the same TagWalk with every call; the text must not change
// during the walk. A default TagWalk starts a walk.
struct TagWalk {
  int scanned_from = -1;  // start of the last search for the empty form
  int empty_at = -1;      // what it found there, -1 for none
};

// Returns the index just past the element found, for the caller to pass
// back as the next start, and sets `out` to its content ("" for the empty
// form). Returns -1 when there is no element at or after `start` (also for
// a negative start or one at or past the end) and then leaves `out`
// unchanged: the page build relies on that to keep an earlier item's
// picture for an item without one. `walk` (optional) gives the same
// results as its absence, only faster over a walk.
int ExtractTag(const std::string& text, const std::string& tag,
               std::string& out, int start, TagWalk* walk = nullptr);

#endif  // TALVENNA_UPDATER_TAG_EXTRACTOR_H_
