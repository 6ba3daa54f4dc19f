#include "updater/localizer.h"

#include <algorithm>
#include <atomic>

#include "platform/url.h"
#include "updater/local_name.h"
#include "updater/piece_window.h"

namespace {

// The attributes whose double-quoted values are localized, in pass order.
constexpr const char* kPasses[][2] = {
    {"background=\"", "\""},
    {"src=\"", "\""},
    {"href=\"", "\""},
};

// Where a search for `what` goes on after `searched` bytes were searched
// without a match and more were appended: a match may begin in the last
// bytes searched.
size_t ResumeAt(size_t from, size_t searched, const std::string& what) {
  const size_t overlap = what.empty() ? 0 : what.size() - 1;
  return std::max(from, searched > overlap ? searched - overlap : 0);
}

}  // namespace

Failure LocalizeResources(const FetchPolicy& policy, std::string& text,
                          SetWriter::Folder& folder) {
  Failure first;
  for (const auto& pass : kPasses) {
    // Every pass runs, also after an earlier one failed; the first failure
    // is the one reported.
    Failure failure = LocalizeAttribute(policy, pass[0], pass[1], text, folder);
    if (!first.failed()) first = std::move(failure);
  }
  return first;
}

Failure LocalizeAttribute(const FetchPolicy& policy, const std::string& prefix,
                          const std::string& suffix, std::string& text,
                          SetWriter::Folder& folder) {
  const std::string& dir = folder.path();
  const std::atomic<bool>* cancel =
      policy.context ? policy.context->cancel : nullptr;
  PieceWindow window(text, suffix, cancel);
  // Writes the text with every rewrite made; cancelled, with `text` as it
  // was, when the flag is seen.
  auto finish = [&]() -> Failure {
    return window.Join(text) ? Failure() : Failure::Cancelled();
  };
  // The pass stops at `failure`, with what was rewritten before it.
  auto stop = [&](Failure failure) {
    Failure finished = finish();
    return finished.failed() ? finished : failure;
  };

  // An attribute at the very start of the text is not seen: the search
  // begins at index 1.
  size_t pos = 1;
  for (;;) {
    if (policy.cancelled()) return Failure::Cancelled();
    size_t found = window.text().find(prefix, pos);
    while (found == std::string::npos) {
      // What was searched in vain is dropped, but for the bytes a match
      // could still begin in, so that a long stretch without the prefix is
      // not held twice.
      const size_t drop = std::min(ResumeAt(pos, window.text().size(), prefix),
                                   window.text().size());
      const size_t searched = window.text().size() - drop;
      switch (window.Slide(drop)) {
        case PieceWindow::Grow::kCancelled:
          return Failure::Cancelled();
        case PieceWindow::Grow::kEnd:
          return finish();
        case PieceWindow::Grow::kMore:
          break;
      }
      pos -= std::min(pos, drop);
      found = window.text().find(prefix, ResumeAt(pos, searched, prefix));
    }
    const size_t begin = found + prefix.size();
    size_t end = window.text().find(suffix, begin);
    while (end == std::string::npos) {
      const size_t searched = window.text().size();
      switch (window.Slide(0)) {
        case PieceWindow::Grow::kCancelled:
          return Failure::Cancelled();
        case PieceWindow::Grow::kEnd:
          return finish();  // unterminated: left alone
        case PieceWindow::Grow::kMore:
          break;
      }
      end = window.text().find(suffix, ResumeAt(begin, searched, suffix));
    }
    const std::string reference = window.text().substr(begin, end - begin);
    std::string local_path = dir;
    if (Failure fetched = FetchResource(policy, reference, folder, local_path);
        fetched.failed()) {
      if (policy.cancelled()) return Failure::Cancelled();
      return stop(std::move(fetched));
    }
    if (dir.empty())
      return stop(Failure::Other(reference + ": no folder to put it in"));
    // A reference that maps to itself changes nothing; any other becomes a
    // rewrite of every occurrence. The search goes on from the suffix's new
    // place.
    pos = window.Rewrite(reference, local_path, end);
  }
}

Failure FetchResource(const FetchPolicy& policy, const std::string& url,
                      SetWriter::Folder& folder, std::string& local_path) {
  // A local path that an earlier rewrite of this pass wrote is met again
  // because every occurrence of a reference is rewritten at once: whole, or
  // as the start of a longer reference that the rewritten one began (the
  // site's home "http://h/" inside "http://h/news/1.html"), so that what
  // follows the folder may be anything. It needs no download and maps to
  // itself; the longer reference then names a file that is never fetched.
  const std::string prefix = folder.path() + "/";
  if (url.starts_with(prefix)) {
    local_path = url;
    return {};
  }
  ParsedUrl parsed;
  std::string reason;
  if (!ParseUrl(url, parsed, &reason))
    return Failure::Other(url + ": not an address (" + reason + ")");
  const std::string name = LocalFileName(parsed.object);
  local_path = prefix + name;
  if (parsed.server.empty()) return {};
  // The site serves every resource over plain HTTP on port 80, whatever
  // scheme or port a reference names. Two references with the same file
  // name share the copy, the later download replacing the earlier.
  return folder.Fetch(policy, name, parsed.server, parsed.object);
}
