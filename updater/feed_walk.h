// The walk over a feed's items: each item in turn, with the five fields
// the page of an item is built from.
//
// Items are the `item` elements of the feed, found one after the other by
// the tag extractor (updater/tag_extractor.h) with one TagWalk, so the walk
// costs time linear in the length of the feed.
//
// Ownership: every field is a view into the feed, which must outlive the
// walk and not change during it. Nothing is allocated.
//
// Cancelling: with a flag, a set flag ends the walk (Next gives false)
// within milliseconds, also in the middle of one long item; the caller
// tells it from the end of the feed by the flag.
//
// Thread: one walk on one thread at a time. Nothing fails or throws.
#ifndef TALVENNA_UPDATER_FEED_WALK_H_
#define TALVENNA_UPDATER_FEED_WALK_H_

#include <atomic>
#include <cstddef>
#include <string_view>

#include "updater/tag_extractor.h"

class FeedWalk {
 public:
  explicit FeedWalk(std::string_view feed,
                    const std::atomic<bool>* cancel = nullptr)
      : feed_(feed), cancel_(cancel) {}

  // Moves to the next item and sets the fields; false, changing no field,
  // when no item is left.
  bool Next();

  // Of the current item, each the first element of its tag in the item:
  // `pubDate`, `title` and `description`, empty when the item has none;
  // `img_href` and `img_alt`, which keep the previous item's value when the
  // item has none (empty for the first item).
  std::string_view date;
  std::string_view title;
  std::string_view description;
  std::string_view picture_address;
  std::string_view picture_text;

 private:
  std::string_view feed_;
  const std::atomic<bool>* cancel_;  // optional
  size_t start_ = 0;
  TagWalk walk_;
};

#endif  // TALVENNA_UPDATER_FEED_WALK_H_
