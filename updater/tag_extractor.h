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
// Ownership: FindElement and FindElements allocate nothing; a content they
// give is a view into the text searched. ExtractTag gives an owned copy.
//
// Cancelling: the optional flag is looked at every megabyte of a scan, so a
// long search ends within milliseconds of it being set, giving what finding
// nothing gives; the caller tells the two apart by the flag.
//
// Thread: any; pure functions of their arguments. Nothing fails or throws.
#ifndef TALVENNA_UPDATER_TAG_EXTRACTOR_H_
#define TALVENNA_UPDATER_TAG_EXTRACTOR_H_

#include <atomic>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// The three markers of one tag, formed once for any number of searches.
class Tag {
 public:
  explicit Tag(std::string_view name);

  std::string_view empty_form() const { return {markers_.data(), size_ + 3}; }
  std::string_view open() const {
    return {markers_.data() + size_ + 3, size_ + 2};
  }
  std::string_view close() const {
    return {markers_.data() + 2 * size_ + 5, size_ + 3};
  }

 private:
  std::string markers_;  // "<t/>", "<t>" and "</t>", one after the other
  size_t size_;          // of the name
};

// Where the next empty form of one tag lies in one text, so that walking
// the elements of a long text costs time linear in its length. A walk
// passes the same TagWalk with every call; the text must not change
// during the walk. A default TagWalk starts a walk.
struct TagWalk {
  size_t scanned_from = std::string_view::npos;  // start of the last search
  size_t empty_at = std::string_view::npos;      // what it found there
};

// Returns the index just past the element of `tag` found at or after
// `start`, for the caller to pass back as the next start, and sets `*out`
// to its content (empty for the empty form). Returns npos when there is no
// element there (also for a start at or past the end) and then leaves
// `*out` unchanged. `walk` (optional) gives the same results as its
// absence, only faster over a walk.
size_t FindElement(std::string_view text, const Tag& tag, size_t start,
                   std::string_view* out, TagWalk* walk = nullptr,
                   const std::atomic<bool>* cancel = nullptr);

// For every tags[i], what FindElement(text, tags[i], 0, &out[i]) does:
// out[i] becomes the content of the element found, or stays as it was
// when there is none. The markers of all the tags are looked for in one
// pass over the text. `out` must be as long as `tags`.
void FindElements(std::string_view text, std::span<const Tag> tags,
                  std::span<std::string_view> out,
                  const std::atomic<bool>* cancel = nullptr);

// FindElement for the tag named `tag`, with -1 for none (also for a
// negative start, and for an element that ends past the largest int);
// `out` is assigned the content and otherwise left unchanged (the picture
// carried over from item to item, updater/feed_walk.h, rests on it).
int ExtractTag(const std::string& text, const std::string& tag,
               std::string& out, int start, TagWalk* walk = nullptr);

#endif  // TALVENNA_UPDATER_TAG_EXTRACTOR_H_
