// Local file names of any object.
//
// Invariants: the name is never empty, "." or "..", holds no "/" and none
// of the bytes that are mapped to "_", is at most 510 bytes long, and is
// its own name again, so a local path built from it always lands directly
// inside its folder and maps to itself.
#include <cstring>
#include <string>

#include "tests/fuzz/check.h"
#include "updater/local_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string object(reinterpret_cast<const char*>(data), size);
  const std::string name = LocalFileName(object);
  FUZZ_CHECK(!name.empty() && name != "." && name != "..");
  FUZZ_CHECK(name.size() <= 510);
  for (unsigned char c : name)
    FUZZ_CHECK(c >= 0x20 && c != 0x7F && c != '/' &&
               std::strchr("%?#<>:\"|*\\", c) == nullptr);
  FUZZ_CHECK(LocalFileName(name) == name);
  // Only the file part counts: a folder in front of it changes nothing,
  // except before an object that begins with a drive, which is dropped
  // only at the very start.
  const bool drive = object.size() >= 2 && object[1] == ':';
  FUZZ_CHECK(drive || LocalFileName("/folder/" + object) == name);
  return 0;
}
