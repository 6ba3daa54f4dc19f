/*
 * Splits the last path segment at its last dot, fills empty halves with defaults and masks awkward
 * bytes only after joining them.
 */
#include "updater/local_name.h"

#include <cstring>

namespace {

constexpr size_t kMaxPart = 255;

bool MapsToUnderscore(unsigned char c) {
  return c < 0x20 || c == 0x7F || std::strchr("%?#<>:\"|*\\", c) != nullptr;
}

}  // namespace

std::string LocalFileName(const std::string& object) {
  std::string rest =
      object.size() >= 2 && object[1] == ':' ? object.substr(2) : object;
  size_t slash = rest.find_last_of("/\\");
  std::string file = slash == std::string::npos ? rest : rest.substr(slash + 1);
  // Left as "..", it would split into "." and "." and join to "..", the parent folder.
  if (file == "..") file = ".";
  size_t dot = file.rfind('.');
  // Without a dot, npos makes substr take the whole file part.
  std::string name = file.substr(0, dot).substr(0, kMaxPart);
  std::string ext =
      dot == std::string::npos ? "" : file.substr(dot).substr(0, kMaxPart);
  if (name.empty()) name = "index";
  if (ext.empty()) ext = ".html";
  std::string result = name + ext;
  for (char& c : result)
    if (MapsToUnderscore(static_cast<unsigned char>(c))) c = '_';
  return result;
}
