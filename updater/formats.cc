#include "updater/formats.h"

void ReplaceAll(std::string& text, const std::string& from,
                const std::string& to) {
  if (from.empty()) return;
  // Built into a new string so that a long text with many occurrences
  // costs linear time instead of shifting its tail at every one.
  std::string result;
  size_t done = 0;
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, done)) {
    result.append(text, done, at - done).append(to);
    done = at + from.size();
  }
  if (done == 0) return;
  result.append(text, done, std::string::npos);
  text = std::move(result);
}

std::string PictureMarkup(const std::string& href, const std::string& alt) {
  return "<img src=\"" + href + "\" alt=\"" + alt + "\" align=\"right\">";
}

std::string FillPage(std::string page_text, const std::string& date,
                     const std::string& title, const std::string& description) {
  ReplaceAll(page_text, "{pubDate}", date);
  ReplaceAll(page_text, "{title}", title);
  ReplaceAll(page_text, "{description}", description);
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
