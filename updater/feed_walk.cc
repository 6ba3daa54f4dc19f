#include "updater/feed_walk.h"

#include <array>

#include "platform/cancel.h"

namespace {

// The markers are formed once for every walk of the process.
const Tag& ItemTag() {
  static const Tag kItem("item");
  return kItem;
}

const std::array<Tag, 5>& FieldTags() {
  static const std::array<Tag, 5> kTags = {Tag("pubDate"), Tag("title"),
                                           Tag("description"), Tag("img_href"),
                                           Tag("img_alt")};
  return kTags;
}

}  // namespace

bool FeedWalk::Next() {
  if (start_ == std::string_view::npos) return false;
  std::string_view item;
  start_ = FindElement(feed_, ItemTag(), start_, &item, &walk_, cancel_);
  if (start_ == std::string_view::npos) return false;
  // Preset so that an item without these tags keeps the earlier values.
  std::array<std::string_view, 5> fields = {
      {{}, {}, {}, picture_address, picture_text}};
  FindElements(item, FieldTags(), fields, cancel_);
  // Tested before the assignments, so a search cut short changes no field.
  if (IsCancelled(cancel_)) {
    start_ = std::string_view::npos;
    return false;
  }
  date = fields[0];
  title = fields[1];
  description = fields[2];
  picture_address = fields[3];
  picture_text = fields[4];
  return true;
}
