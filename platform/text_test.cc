#include "platform/text.h"

#include <gtest/gtest.h>

TEST(WindowIdOfTest, HexOrDecimalDigitsAndNothingElse) {
  const struct {
    const char* text;
    unsigned long id;
  } rows[] = {
      {"0x200E22", 0x200E22},
      {"0x400d5f", 0x400D5F},
      {"4194315", 4194315},
      {"0", 0},
      {"", 0},
      {"0x", 0},
      {"-5", 0},
      {"+5", 0},
      {" 5", 0},
      {"5 ", 0},
      {"12ab", 0},
      {"window", 0},
      {"0x1ffffffffffffffff", 0},
  };
  for (const auto& r : rows)
    EXPECT_EQ(WindowIdOf(r.text), r.id) << "\"" << r.text << "\"";
}

TEST(OneLineTest, ControlBytesAreEscapedAndTheRestStays) {
  // In the expected column "\\x9b" is four visible characters, while "\x9b" is one raw byte.
  // Malformed sequences are judged byte by byte: of the surrogate's ed a0 80 only 80 lies in 0x80
  // to 0x9f, so it alone is escaped.
  const struct {
    const char* name;
    std::string in, out;
  } rows[] = {
      {"plain", "plain", "plain"},
      {"line breaks and a tab", "a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
      {"NUL", std::string("nul\0x", 5), "nul\\x00x"},
      {"ESC of a colour", "\x1b[31mred", "\\x1b[31mred"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 CSI as a lone byte", "\x9b[2J", "\\x9b[2J"},
      {"the first and last C1 bytes", "\x80.\x9f", "\\x80.\\x9f"},
      {"C1 CSI in UTF-8", "\xc2\x9b[2J", "\\xc2\\x9b[2J"},
      {"C1 NEL in UTF-8", "a\xc2\x85z", "a\\xc2\\x85z"},
      {"U+00A0 is no control", "\xc2\xa0", "\xc2\xa0"},
      {"Cyrillic with bytes 0x80 to 0x9f inside its characters",
       "\xd0\x9f\xd1\x80\xd1\x83\xd0\xb4", "\xd0\x9f\xd1\x80\xd1\x83\xd0\xb4"},
      {"a character of three bytes", "\xe2\x80\x94", "\xe2\x80\x94"},
      {"Latin-1", "Caf\xe9", "Caf\xe9"},
      {"a cut character", "\xe2\x80", "\xe2\\x80"},
      {"an overlong form", "\xc1\x9b", "\xc1\\x9b"},
      {"a surrogate", "\xed\xa0\x80", "\xed\xa0\\x80"},
      {"a backslash", "C:\\x1b", "C:\\x1b"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(OneLine(r.in), r.out);
  }
}
