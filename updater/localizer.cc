#include <string>

#include "app/saver_app.h"
#include "platform/url.h"
#include "updater/formats.h"
#include "updater/local_name.h"

namespace {

// The attributes whose double-quoted values are localized, in pass order.
constexpr const char* kPasses[][2] = {
    {"background=\"", "\""},
    {"src=\"", "\""},
    {"href=\"", "\""},
};

// Replaces every occurrence of `from` in `text` by `to` and returns where
// the byte at `mark` stands afterwards. No occurrence may straddle `mark`,
// so the two sides can be rewritten apart.
size_t ReplaceAllAround(std::string& text, const std::string& from,
                        const std::string& to, size_t mark) {
  std::string head = text.substr(0, mark);
  std::string tail = text.substr(mark);
  ReplaceAll(head, from, to);
  ReplaceAll(tail, from, to);
  text = head + tail;
  return head.size();
}

}  // namespace

bool CSaverApp::LocalizeResources(std::string& text, std::string dir) {
  bool ok = true;
  for (const auto& pass : kPasses) {
    // Every pass runs, also after an earlier one failed.
    if (!LocalizeAttribute(pass[0], pass[1], text, dir)) ok = false;
  }
  return ok;
}

bool CSaverApp::LocalizeAttribute(std::string prefix, std::string suffix,
                                  std::string& text, std::string dir) {
  // An attribute at the very start of the text is not seen: the search
  // begins at index 1.
  size_t found = text.find(prefix, 1);
  while (found != std::string::npos) {
    const size_t begin = found + prefix.size();
    const size_t end = text.find(suffix, begin);
    if (end == std::string::npos) break;  // unterminated: left alone
    const std::string reference = text.substr(begin, end - begin);
    std::string localPath = dir;
    if (!FetchResource(reference, localPath) || dir.empty()) return false;
    // The reference holds no suffix, so no occurrence of it straddles the
    // suffix: every occurrence is rewritten at once and the search goes on
    // from the suffix's new place.
    const size_t moved = ReplaceAllAround(text, reference, localPath, end);
    found = text.find(prefix, moved);
  }
  return true;
}

bool CSaverApp::FetchResource(std::string url, std::string& localPath) {
  // A local path that an earlier rewrite of this pass wrote (the folder, a
  // separator and one file name) is met again because every occurrence of
  // a reference is rewritten at once: it needs no download and maps to
  // itself.
  const std::string folder = localPath + "/";
  if (url.size() > folder.size() &&
      url.compare(0, folder.size(), folder) == 0) {
    const std::string name = url.substr(folder.size());
    if (LocalFileName(name) == name) {
      localPath = url;
      return true;
    }
  }
  ParsedUrl parsed;
  if (!ParseUrl(url, parsed)) return false;
  localPath = folder + LocalFileName(parsed.object);
  if (parsed.server.empty()) return true;
  // Resources always come over plain HTTP from port 80, whatever scheme or
  // port the reference named.
  return DownloadFile(localPath, parsed.server, parsed.object, 80);
}
