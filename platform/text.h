// Text for one line of a terminal or a log, and window ids read from text.
//
// Pure; any thread.
#ifndef TALVENNA_PLATFORM_TEXT_H_
#define TALVENNA_PLATFORM_TEXT_H_

#include <string>

// `text` as one line that no byte of it can drive a terminal from: each
// byte that a terminal takes as a control is written as "\x" and two
// lower-case hex digits. Those are the C0 controls (below 0x20, line breaks
// among them), DEL (0x7f), the C1 controls U+0080 to U+009F in their UTF-8
// form (both bytes: "\xc2\x9b"), and every byte 0x80 to 0x9f that is not
// part of a well-formed UTF-8 character, which a terminal of 8-bit
// controls takes as C1. Well-formed UTF-8 (Cyrillic included) and every
// other byte stay as they are, so a reason naming an address or a file of
// any bytes stays readable. A backslash stays itself.
std::string OneLine(std::string text);

// The window id that `text` is as a whole, written as X11 programs pass
// one in an argument or the environment: "0x" and hex digits, or decimal
// digits. 0 when it is anything else (a sign, a blank, a word) or does not
// fit an unsigned long.
unsigned long WindowIdOf(const std::string& text);

#endif  // TALVENNA_PLATFORM_TEXT_H_
