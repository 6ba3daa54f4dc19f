#include "updater/localizer.h"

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

bool LocalizeResources(const FetchPolicy& policy, std::string& text,
                       const std::string& dir, int dir_fd, std::string* err) {
  bool ok = true;
  for (const auto& pass : kPasses) {
    // Every pass runs, also after an earlier one failed; the first failure
    // is the one reported.
    if (!LocalizeAttribute(policy, pass[0], pass[1], text, dir, dir_fd,
                           ok ? err : nullptr))
      ok = false;
  }
  return ok;
}

bool LocalizeAttribute(const FetchPolicy& policy, const std::string& prefix,
                       const std::string& suffix, std::string& text,
                       const std::string& dir, int dir_fd, std::string* err) {
  // An attribute at the very start of the text is not seen: the search
  // begins at index 1.
  size_t found = text.find(prefix, 1);
  while (found != std::string::npos) {
    const size_t begin = found + prefix.size();
    const size_t end = text.find(suffix, begin);
    if (end == std::string::npos) break;  // unterminated: left alone
    const std::string reference = text.substr(begin, end - begin);
    std::string local_path = dir;
    if (!FetchResource(policy, reference, dir_fd, local_path, err))
      return false;
    if (dir.empty()) {
      if (err) *err = reference + ": no folder to put it in";
      return false;
    }
    // The reference holds no suffix, so no occurrence of it straddles the
    // suffix: every occurrence is rewritten at once and the search goes on
    // from the suffix's new place.
    const size_t moved = ReplaceAllAround(text, reference, local_path, end);
    found = text.find(prefix, moved);
  }
  return true;
}

bool FetchResource(const FetchPolicy& policy, const std::string& url,
                   int dir_fd, std::string& local_path, std::string* err) {
  // A local path that an earlier rewrite of this pass wrote (the folder, a
  // separator and one file name) is met again because every occurrence of
  // a reference is rewritten at once: it needs no download and maps to
  // itself.
  const std::string folder = local_path + "/";
  if (url.size() > folder.size() &&
      url.compare(0, folder.size(), folder) == 0) {
    const std::string name = url.substr(folder.size());
    if (LocalFileName(name) == name) {
      local_path = url;
      return true;
    }
  }
  ParsedUrl parsed;
  std::string reason;
  if (!ParseUrl(url, parsed, &reason)) {
    if (err) *err = url + ": not an address (" + reason + ")";
    return false;
  }
  const std::string name = LocalFileName(parsed.object);
  local_path = folder + name;
  if (parsed.server.empty()) return true;
  // The site serves every resource over plain HTTP on port 80, whatever
  // scheme or port a reference names.
  return DownloadFile(policy, dir_fd, name, parsed.server, parsed.object, 80,
                      err);
}
