#include "platform/text.h"

#include <glib.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

void AppendEscaped(unsigned char byte, std::string& line) {
  char escaped[5];
  snprintf(escaped, sizeof escaped, "\\x%02x", byte);
  line += escaped;
}

}  // namespace

std::string OneLine(std::string text) {
  std::string line;
  line.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char first = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    bool control = first < 0x20 || first == 0x7f;
    if (first >= 0x80) {
      // Inside a well-formed character a byte 0x80 to 0x9f is no control
      // to a UTF-8 terminal; what is a control there is the character
      // U+0080 to U+009F itself.
      const gunichar c = g_utf8_get_char_validated(
          text.data() + i, static_cast<gssize>(text.size() - i));
      if (c <= 0x10ffff) {
        length = static_cast<size_t>(g_unichar_to_utf8(c, nullptr));
        control = c <= 0x9f;
      } else {
        control = first <= 0x9f;
      }
    }
    for (size_t k = i; k < i + length; ++k) {
      if (control)
        AppendEscaped(static_cast<unsigned char>(text[k]), line);
      else
        line += text[k];
    }
    i += length;
  }
  return line;
}

unsigned long WindowIdOf(const std::string& text) {
  // strtoul alone would take leading blanks and a sign.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
    return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long id = std::strtoul(text.c_str(), &end, 0);
  return errno != 0 || *end != '\0' ? 0 : id;
}
