#include "platform/read_link.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

bool ReadLink(const std::string& link, std::string* target, std::string* err) {
  // readlink(2) says only how much it wrote, so a text that fills the
  // buffer may have been cut; the buffer grows until the text leaves room.
  // The links of /proc give no size beforehand.
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = readlink(link.c_str(), text.data(), text.size());
    if (n < 0) {
      if (err) *err = strerror(errno);
      return false;
    }
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      *target = std::move(text);
      return true;
    }
    text.resize(text.size() * 2);
  }
}

bool RunningExecutablePath(std::string* path, std::string* err) {
  return ReadLink("/proc/self/exe", path, err);
}
