#include "updater/formats.h"

#include <array>

#include "platform/cancel.h"

namespace {

// How far ReplaceAll goes between two looks at the cancel flag.
constexpr size_t kCancelCheckBytes = 1 << 20;

// Whether `cancel` is set, looked at each time the search at `at` has gone
// kCancelCheckBytes past `*checked`.
bool CancelledAt(size_t at, size_t* checked, const std::atomic<bool>* cancel) {
  if (at - *checked < kCancelCheckBytes) return false;
  *checked = at;
  return IsCancelled(cancel);
}

}  // namespace

bool ReplaceAll(std::string& text, const std::string& from,
                const std::string& to, size_t max_size,
                const std::atomic<bool>* cancel) {
  if (from.empty()) return text.size() <= max_size;
  size_t count = 0, checked = 0;
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + from.size())) {
    if (CancelledAt(at, &checked, cancel)) return false;
    ++count;
  }
  // The result's length, without overflow: the kept bytes plus `count`
  // copies of `to`, each compared with what room is left.
  const size_t kept = text.size() - count * from.size();
  if (kept > max_size || (count > 0 && to.size() > (max_size - kept) / count))
    return false;
  if (count == 0) return true;
  // Built into a new string so that a long text with many occurrences
  // costs linear time instead of shifting its tail at every one.
  std::string result;
  result.reserve(kept + count * to.size());
  size_t done = 0;
  checked = 0;
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, done)) {
    if (CancelledAt(at, &checked, cancel)) return false;
    result.append(text, done, at - done).append(to);
    done = at + from.size();
  }
  result.append(text, done, std::string::npos);
  text = std::move(result);
  return true;
}

std::string PictureMarkup(const std::string& href, const std::string& alt) {
  return "<img src=\"" + href + "\" alt=\"" + alt + "\" align=\"right\">";
}

std::optional<std::string> FillPage(std::string page_text,
                                    const std::string& date,
                                    const std::string& title,
                                    const std::string& description,
                                    size_t max_bytes,
                                    const std::atomic<bool>* cancel) {
  const std::array<std::pair<std::string, const std::string*>, 3> steps = {
      {{"{pubDate}", &date},
       {"{title}", &title},
       {"{description}", &description}}};
  for (const auto& [placeholder, value] : steps) {
    if (IsCancelled(cancel)) return std::nullopt;
    if (!ReplaceAll(page_text, placeholder, *value, max_bytes, cancel))
      return std::nullopt;
  }
  return page_text;
}

std::string EscapeSpaces(const std::string& text) {
  std::string escaped = text;
  ReplaceAll(escaped, " ", "%20");
  return escaped;
}

std::string PresentationQuery(const Presentation& p) {
  // std::to_string writes an int exactly as "%d" does.
  return "?fontitle=" + EscapeSpaces(p.title_font) +
         "&sizetitle=" + std::to_string(p.title_size) +
         "&fonttext=" + EscapeSpaces(p.text_font) +
         "&sizetext=" + std::to_string(p.text_size) +
         "&imgh=" + std::to_string(p.img_height) +
         "&imgw=" + std::to_string(p.img_width);
}
