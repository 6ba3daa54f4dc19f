#include "updater/update_cycle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/url.h"
#include "updater/data_dirs.h"
#include "updater/dir_ops.h"
#include "updater/feed_walk.h"
#include "updater/localizer.h"
#include "updater/tag_extractor.h"

namespace {

// Reads the downloaded document `name` of the directory `dir_fd` whole, in
// chunks of at most 1023 bytes. Documents are texts: a NUL byte ends the
// text of its chunk and the bytes after it in that chunk are dropped, so
// no page ever holds a NUL.
bool ReadDocument(int dir_fd, const char* name, std::string& text) {
  const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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

// Creates or truncates the file `name` of the directory `dir_fd`, never
// through a link and with mode 0644 at most, and writes exactly `bytes`.
bool WritePage(int dir_fd, const std::string& name, const std::string& bytes) {
  const int fd =
      openat(dir_fd, name.c_str(),
             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* data = bytes.data();
  size_t left = bytes.size();
  bool written = true;
  while (left > 0) {
    const ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) {
      written = false;
      break;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  const int saved = errno;
  const bool closed = close(fd) == 0;
  if (!written) errno = saved;
  return closed && written;
}

// "<path>: <what><system reason>" for the failed step on `path`, or
// "<path>: is a link" when errno says the entry was a link, which the
// cycle never follows inside its data directory.
std::string Failure(const std::string& path, const std::string& what) {
  return path + ": " +
         (errno == ELOOP ? std::string("is a link") : what + strerror(errno));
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
  // half deleted under its name could pass for a complete one. The data
  // folder above is made as needed and followed wherever links lead; the
  // data directory and everything in it are reached only through handles
  // opened without following links, so nothing the cycle writes can land
  // outside it.
  if (!DiscardTree(dir)) return fail(Failure(dir, "cannot be emptied: "));
  MakeDirs(dir);
  const DirHandle target = OpenDirAt(AT_FDCWD, dir);
  if (!target.valid()) return fail(Failure(dir, "cannot be opened: "));

  // The feed document.
  ParsedUrl feed_url;
  std::string reason;
  if (!ParseHttpUrl(input.rss_url, feed_url, &reason))
    return fail(input.rss_url + ": " + reason);
  FetchPolicy policy = FetchPolicyOf(input, {feed_url.server});
  const std::string feed_path = dir + "/" + kFeedFileName;
  if (!DownloadFile(policy, target.get(), kFeedFileName, feed_url.server,
                    feed_url.object, feed_url.port, err))
    return false;
  std::string feed;
  if (!ReadDocument(target.get(), kFeedFileName, feed))
    return fail(Failure(feed_path, "read failed: "));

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
  if (!DownloadFile(policy, target.get(), kTemplateFileName,
                    template_url.server, template_url.object, template_url.port,
                    err))
    return false;
  std::string template_text;
  if (!ReadDocument(target.get(), kTemplateFileName, template_text))
    return fail(Failure(template_path, "read failed: "));
  const std::string temp_images = dir + "/TempImages";
  const DirHandle temp_images_folder = MakeDirAt(target.get(), "TempImages");
  if (!temp_images_folder.valid())
    fail(Failure(temp_images, "cannot be made: "));
  else
    ok = LocalizeResources(policy, template_text, temp_images,
                           temp_images_folder.get(), err);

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
    const DirHandle item_folder = MakeDirAt(target.get(), number);
    if (!item_folder.valid())
      fail(Failure(item_dir, "cannot be made: "));
    else if (!LocalizeResources(policy, description, item_dir,
                                item_folder.get(), ok ? err : nullptr))
      ok = false;
    // The localization may have been the step that was cancelled.
    if (Cancelled(input)) return false;
    const std::string page_path = dir + "/" + number + ".html";
    if (!WritePage(target.get(), number + ".html",
                   FillPage(template_text, std::string(items.date),
                            std::string(items.title), description)))
      fail(Failure(page_path, "write failed: "));
  }

  // The working files mark the set as unfinished (data_dirs.h): they go
  // only when every step succeeded and the set is on disk, so that a failed
  // set which its caller has not yet deleted never passes for a complete
  // one, and neither does one whose bytes a power cut lost.
  if (!ok) return false;
  if (syncfs(target.get()) != 0) return fail(Failure(dir, "sync failed: "));
  unlinkat(target.get(), kFeedFileName, 0);
  unlinkat(target.get(), kTemplateFileName, 0);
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
