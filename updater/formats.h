// Text helpers of the page formats: the replacement rule that fills the
// template, the picture markup put in front of a description, and the page
// text of one item. The presentation query and the blank escaping that it
// uses are members of CSaverApp (app/saver_app.h), since they read the
// settings record; they are defined in formats.cc as well.
//
// Everything works on bytes as they stand: no escaping, no character
// conversion. Pure functions, callable from any thread; nothing can fail.
#ifndef TALVENNA_UPDATER_FORMATS_H_
#define TALVENNA_UPDATER_FORMATS_H_

#include <string>

// Replaces every occurrence of `from` in `text` by `to`, from left to
// right and never overlapping; the inserted text is not searched again. An
// empty `from` changes nothing.
void ReplaceAll(std::string& text, const std::string& from,
                const std::string& to);

// <img src="HREF" alt="ALT" align="right">, with both values as they stand.
std::string PictureMarkup(const std::string& href, const std::string& alt);

// The page of one item: every "{pubDate}" of `pageText` replaced by `date`,
// then every "{title}" by `title`, then every "{description}" by
// `description`. Each step works on what the step before left, so a date
// may bring in "{title}" or "{description}" and a title "{description}";
// the description is never searched.
std::string FillPage(std::string pageText, const std::string& date,
                     const std::string& title, const std::string& description);

#endif  // TALVENNA_UPDATER_FORMATS_H_
