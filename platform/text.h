// Text for one line of a terminal or a log.
//
// Pure; any thread.
#ifndef TALVENNA_PLATFORM_TEXT_H_
#define TALVENNA_PLATFORM_TEXT_H_

#include <string>

// `text` with every control byte (below 0x20) made a blank, so that a
// reason naming an address or a file of any bytes stays on one line.
std::string OneLine(std::string text);

#endif  // TALVENNA_PLATFORM_TEXT_H_
