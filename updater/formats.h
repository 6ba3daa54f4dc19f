// Text helpers of the page formats: the replacement rule that fills the
// template, the picture markup put in front of a description, the page
// text of one item, and the presentation query that tells the template
// server the user's fonts and picture proportion.
//
// Everything works on bytes as they stand: no escaping, no character
// conversion. Pure functions, callable from any thread; nothing fails but
// on the bounds the callers give.
#ifndef TALVENNA_UPDATER_FORMATS_H_
#define TALVENNA_UPDATER_FORMATS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Replaces every occurrence of `from` in `text` by `to`, from left to
// right and never overlapping; the inserted text is not searched again. An
// empty `from` changes nothing. The length of the result is worked out
// first: when it would be more than `max_size`, false, and `text` is left
// unchanged with nothing built. A set `*cancel` (optional), looked at every
// megabyte of the text, also gives false and leaves `text` unchanged.
bool ReplaceAll(std::string& text, const std::string& from,
                const std::string& to, size_t max_size = std::string::npos,
                const std::atomic<bool>* cancel = nullptr);

// <img src="HREF" alt="ALT" align="right">, with both values as they stand.
std::string PictureMarkup(const std::string& href, const std::string& alt);

// The page of one item: every "{pubDate}" of `page_text` replaced by `date`,
// then every "{title}" by `title`, then every "{description}" by
// `description`. Each step works on what the step before left, so a date
// may bring in "{title}" or "{description}" and a title "{description}";
// the description is never searched.
//
// Bounds: no step builds a text longer than `max_bytes`, however the
// values nest placeholders, and a set `*cancel` (optional) is seen between
// the steps and every megabyte within them; either gives nullopt.
std::optional<std::string> FillPage(std::string page_text,
                                    const std::string& date,
                                    const std::string& title,
                                    const std::string& description,
                                    size_t max_bytes = std::string::npos,
                                    const std::atomic<bool>* cancel = nullptr);

// A copy of `text` with every blank (0x20) as "%20"; no other byte changes.
std::string EscapeSpaces(const std::string& text);

// The values the template server lays its pages out by.
struct Presentation {
  std::string title_font;
  int32_t title_size = 0;
  std::string text_font;
  int32_t text_size = 0;
  int32_t img_height = 0;
  int32_t img_width = 0;
};

// "?fontitle=T&sizetitle=N&fonttext=T&sizetext=N&imgh=N&imgw=N": the font
// names through EscapeSpaces, the numbers in signed decimal.
std::string PresentationQuery(const Presentation& p);

#endif  // TALVENNA_UPDATER_FORMATS_H_
