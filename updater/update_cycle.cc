#include "updater/update_cycle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/url.h"
#include "updater/data_dirs.h"
#include "updater/dir_ops.h"
#include "updater/feed_walk.h"
#include "updater/localizer.h"
#include "updater/tag_extractor.h"

namespace {

// Reads a downloaded document whole, in chunks of at most 1023 bytes.
// Documents are texts: a NUL byte ends the text of its chunk and the bytes
// after it in that chunk are dropped, so no page ever holds a NUL.
bool ReadDocument(const std::string& path, std::string& text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    text.append(buf, strnlen(buf, static_cast<size_t>(n)));
  }
  const int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

// Creates or truncates `path` and writes exactly `bytes` to it.
bool WritePage(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int saved = errno;
  const bool closed = fclose(f) == 0;
  if (!written) errno = saved;
  return closed && written;
}

// Puts everything written so far on the file system of `dir` on disk.
bool SyncFileSystemOf(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = syncfs(fd) == 0;
  const int saved = errno;
  close(fd);
  errno = saved;
  return synced;
}

bool Cancelled(const CycleInput& input) {
  return input.cancel && input.cancel->load();
}

// Splits an http: address; other schemes and what does not parse fail.
bool ParseHttpUrl(const std::string& address, ParsedUrl& parsed,
                  std::string* reason) {
  if (!ParseUrl(address, parsed, reason)) return false;
  if (parsed.service == ServiceType::kHttp) return true;
  *reason = "not an http: address";
  return false;
}

// The cycle proper; `err` is filled by the first failure only.
bool RunCycle(const CycleInput& input, const std::string& dir,
              std::string* err) {
  bool ok = true;
  auto fail = [&ok, err](const std::string& what) {
    if (ok && err) *err = what;
    ok = false;
    return false;
  };

  // Whatever an earlier cycle left here goes first, and in one step: a set
  // half deleted under its name could pass for a complete one.
  if (!DiscardTree(dir))
    return fail(dir + ": cannot be emptied: " + strerror(errno));
  MakeDirs(dir);

  // The feed document.
  ParsedUrl feed_url;
  std::string reason;
  if (!ParseHttpUrl(input.rss_url, feed_url, &reason))
    return fail(input.rss_url + ": " + reason);
  FetchPolicy policy = FetchPolicyOf(input, {feed_url.server});
  const std::string feed_path = dir + "/" + kFeedFileName;
  if (!DownloadFile(policy, feed_path, feed_url.server, feed_url.object,
                    feed_url.port, err))
    return false;
  std::string feed;
  if (!ReadDocument(feed_path, feed))
    return fail(feed_path + ": read failed: " + strerror(errno));

  // The template address, from the feed when it names one.
  std::string template_address = input.template_url;
  if (input.template_from_rss)
    ExtractTag(feed, "template", template_address, 0);
  template_address += PresentationQuery(input.presentation);

  // The template document, localized once for every page.
  ParsedUrl template_url;
  if (!ParseHttpUrl(template_address, template_url, &reason))
    return fail(template_address + ": " + reason);
  policy.auth_hosts.push_back(template_url.server);
  const std::string template_path = dir + "/" + kTemplateFileName;
  if (!DownloadFile(policy, template_path, template_url.server,
                    template_url.object, template_url.port, err))
    return false;
  std::string template_text;
  if (!ReadDocument(template_path, template_text))
    return fail(template_path + ": read failed: " + strerror(errno));
  const std::string temp_images = dir + "/TempImages";
  mkdir(temp_images.c_str(), 0777);
  ok = LocalizeResources(policy, template_text, temp_images, err);

  // One folder and one page per item, also after a failure.
  FeedWalk items(feed);
  for (int n = 0; items.Next(); ++n) {
    // A cancelled cycle writes no further page; its directory is deleted.
    if (Cancelled(input)) return false;
    std::string description(items.description);
    if (!items.picture_address.empty())
      description = PictureMarkup(std::string(items.picture_address),
                                  std::string(items.picture_text)) +
                    description;
    const std::string number = std::to_string(n);
    const std::string item_dir = dir + "/" + number;
    MakeDirs(item_dir);
    if (!LocalizeResources(policy, description, item_dir, ok ? err : nullptr))
      ok = false;
    // The localization may have been the step that was cancelled.
    if (Cancelled(input)) return false;
    const std::string page_path = dir + "/" + number + ".html";
    if (!WritePage(page_path, FillPage(template_text, std::string(items.date),
                                       std::string(items.title), description)))
      fail(page_path + ": write failed: " + strerror(errno));
  }

  // The working files mark the set as unfinished (data_dirs.h): they go
  // only when every step succeeded and the set is on disk, so that a failed
  // set which its caller has not yet deleted never passes for a complete
  // one, and neither does one whose bytes a power cut lost.
  if (!ok) return false;
  if (!SyncFileSystemOf(dir))
    return fail(dir + ": sync failed: " + strerror(errno));
  unlink(feed_path.c_str());
  unlink(template_path.c_str());
  return true;
}

}  // namespace

FetchPolicy FetchPolicyOf(const CycleInput& input,
                          std::vector<std::string> auth_hosts) {
  return {.user_agent = input.user_agent,
          .user = input.user,
          .password = input.password,
          .auth_hosts = std::move(auth_hosts),
          .connect_timeout_sec = input.connect_timeout_sec,
          .stall_timeout_sec = input.stall_timeout_sec,
          .cancel = input.cancel};
}

bool UpdateContent(const CycleInput& input, const std::string& dir,
                   std::string* err) {
  if (RunCycle(input, dir, err)) return true;
  if (err && Cancelled(input)) *err = "cancelled";
  return false;
}
