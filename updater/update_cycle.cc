#include "updater/update_cycle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cancel.h"
#include "platform/dir_ops.h"
#include "platform/new_file.h"
#include "platform/scoped_fd.h"
#include "platform/url.h"
#include "updater/data_dirs.h"
#include "updater/feed_walk.h"
#include "updater/localizer.h"
#include "updater/set_writer.h"
#include "updater/tag_extractor.h"

namespace {

// Reads the downloaded document `name` of the directory `dir_fd` whole, in
// chunks of at most 1023 bytes. Documents are texts: a NUL byte ends the
// text of its chunk and the bytes after it in that chunk are dropped, so
// no page ever holds a NUL. A set cancel flag ends the reading with false.
bool ReadDocument(int dir_fd, const char* name, std::string& text,
                  const CycleInput& input) {
  const ScopedFd fd(openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return false;
  char buf[1024];
  for (;;) {
    if (IsCancelled(input.cancel)) return false;
    const ssize_t n = read(fd.get(), buf, sizeof buf - 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    text.append(buf, strnlen(buf, static_cast<size_t>(n)));
  }
}

// Splits an http: address; other schemes and what does not parse fail.
bool ParseHttpUrl(const std::string& address, ParsedUrl& parsed,
                  std::string* reason) {
  if (!ParseUrl(address, parsed, reason)) return false;
  if (parsed.service == ServiceType::kHttp) return true;
  *reason = "not an http: address";
  return false;
}

// The cycle proper, up to the flush of the set that completes it;
// `*writer` is the writer of its directory once that is open. `err` is
// filled by the first failure only, and `*bound` is set when that failure
// was a bound reached; `*unchanged` is set when it found the set on show
// unchanged. `cache` may be null.
bool RunCycle(const CycleInput& input, const std::string& dir, HttpCache* cache,
              ScopedFd* target_fd, std::optional<SetWriter>* writer,
              std::string* err, bool* bound, bool* unchanged) {
  bool ok = true;
  auto fail = [&ok, err, bound](const std::string& what,
                                bool bound_reached = false) {
    if (ok) {
      if (err) *err = what;
      *bound = bound_reached;
    }
    ok = false;
    return false;
  };
  // Every file and folder the cycle makes, and every byte it writes, is
  // taken from one budget; once it is spent the cycle stops.
  WriteBudget budget(input.limits, input.progress);
  auto spent = [&budget, &fail] { return fail(budget.reason(), true); };
  // The time of the whole cycle runs from here.
  const CycleDeadline deadline(input.limits, dir);
  // Whether the cycle ends at this step: it was cancelled, or its budget
  // is spent or its time over, which is then its failure.
  auto at_end = [&] {
    if (IsCancelled(input.cancel)) return true;
    if (budget.spent()) {
      spent();
      return true;
    }
    if (!deadline.passed()) return false;
    fail(deadline.reason(), true);
    return true;
  };

  // Whatever an earlier cycle left here goes first, and in one step: a set
  // half deleted under its name could pass for a complete one. The data
  // folder above is made as needed and followed wherever links lead; the
  // data directory and everything in it are reached only through handles
  // opened without following links, so nothing the cycle writes can land
  // outside it.
  if (std::string why = EmptyingRefusal(dir); !why.empty()) return fail(why);
  if (!DiscardTree(dir)) return fail(PathFailure(dir, "cannot be emptied: "));
  if (!budget.TakeFile(dir)) return spent();
  if (!MakeDirs(dir)) return fail(PathFailure(dir, "cannot be made: "));
  ScopedFd& target = *target_fd;
  target = OpenDirAt(AT_FDCWD, dir);
  if (!target.valid()) return fail(PathFailure(dir, "cannot be opened: "));
  // A set that may be built from the cache is compared with the set on
  // show as it is built, and written only where it differs.
  SetWriter& set = writer->emplace(
      target.get(), dir, cache ? input.set_on_show : "", input.cancel);

  ParsedUrl feed_url;
  std::string reason;
  if (!ParseHttpUrl(input.rss_url, feed_url, &reason))
    return fail(input.rss_url + ": " + reason);
  FetchPolicy policy = FetchPolicyOf(input, {feed_url.server});
  policy.budget = &budget;
  policy.deadline = &deadline;
  // A transfer that gives the first failure marks it when it is a bound.
  policy.bound_reached = bound;
  policy.cache = cache;
  // One connection per host serves the whole cycle and closes with it.
  HttpConnections connections;
  policy.connections = &connections;
  // The feed and the template are read whole into memory, so they have a
  // bound of their own rather than a resource's.
  auto fetch_document = [&policy, &input, &set, err](const char* name,
                                                     const ParsedUrl& url) {
    FetchPolicy document = policy;
    document.max_body_bytes = input.limits.document_bytes;
    document.max_fresh_sec = 0;
    document.kind = FileKind::kDocument;
    return set.FetchDocument(document, name, url.server, url.object, url.port,
                             err);
  };
  const std::string feed_path = dir + "/" + kFeedFileName;
  if (!fetch_document(kFeedFileName, feed_url)) return false;
  std::string feed;
  if (!ReadDocument(target.get(), kFeedFileName, feed, input))
    return fail(PathFailure(feed_path, "read failed: "));

  std::string template_address = input.template_url;
  std::string_view named;
  if (input.template_from_rss &&
      FindElement(feed, Tag("template"), 0, &named, nullptr, input.cancel) !=
          std::string_view::npos)
    template_address = named;
  if (IsCancelled(input.cancel)) return false;
  template_address += PresentationQuery(input.presentation);

  ParsedUrl template_url;
  if (!ParseHttpUrl(template_address, template_url, &reason))
    return fail(template_address + ": " + reason);
  policy.auth_hosts.push_back(template_url.server);
  const std::string template_path = dir + "/" + kTemplateFileName;
  if (!fetch_document(kTemplateFileName, template_url)) return false;
  std::string template_text;
  if (!ReadDocument(target.get(), kTemplateFileName, template_text, input))
    return fail(PathFailure(template_path, "read failed: "));
  // The template's resources are fetched once, into TempImages, for every
  // page to share.
  if (!budget.TakeFile(dir + "/TempImages")) return spent();
  std::string why;
  SetWriter::Folder temp_images = set.MakeFolder("TempImages", &why);
  if (!temp_images.valid())
    fail(why);
  else
    ok = LocalizeResources(policy, template_text, temp_images, err);

  // One folder and one page per item, also after a failure. A cycle that
  // is cancelled, or whose budget is spent or time over, writes no further
  // page.
  FeedWalk items(feed, input.cancel);
  for (size_t n = 0; items.Next(); ++n) {
    if (at_end()) return false;
    std::string description(items.description);
    if (!items.picture_address.empty())
      description = PictureMarkup(std::string(items.picture_address),
                                  std::string(items.picture_text)) +
                    description;
    const std::string number = std::to_string(n);
    if (!budget.TakeFile(dir + "/" + number)) return spent();
    SetWriter::Folder item_folder = set.MakeFolder(number, &why);
    if (!item_folder.valid())
      fail(why);
    else if (!LocalizeResources(policy, description, item_folder,
                                ok ? err : nullptr))
      ok = false;
    // The localization may have been the step that was cut short.
    if (at_end()) return false;
    const std::string page_path = dir + "/" + number + ".html";
    // The page is never built past its bound: the smaller of the page
    // bound and what the budget has left.
    const uint64_t page_max = budget.BytesFor(input.limits.page_bytes);
    const std::optional<std::string> page =
        FillPage(template_text, std::string(items.date),
                 std::string(items.title), description,
                 static_cast<size_t>(std::min<uint64_t>(page_max, SIZE_MAX)),
                 input.cancel);
    if (at_end()) return false;
    if (!page && page_max < input.limits.page_bytes) {
      budget.SpendBytes(page_path);
      return spent();
    }
    if (!page) {
      fail(page_path + ": page over " +
               std::to_string(input.limits.page_bytes) + " bytes",
           true);
      continue;
    }
    if (!budget.TakeFile(page_path, FileKind::kDocument) ||
        !budget.TakeBytes(page_path, page->size()))
      return spent();
    if (!set.WritePage(number + ".html", *page, &why)) fail(why);
  }
  // The walk itself may have been cut short by the flag.
  if (IsCancelled(input.cancel)) return false;

  // A failed set still holds what it would have held had nothing been
  // deferred.
  if (!ok) {
    set.WriteOut(nullptr);
    return false;
  }
  // A set that the cache built just as the one on show needs no disk: it
  // is deleted.
  if (set.SameAsShown()) {
    *unchanged = true;
    return true;
  }
  // A set deferred to its end that is not the set on show after all (it
  // holds less) is written out now.
  if (!set.WriteOut(&why)) return fail(why);
  if (IsCancelled(input.cancel)) return false;
  if (syncfs(target.get()) != 0) return fail(PathFailure(dir, "sync failed: "));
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
          .transfer_timeout_sec = input.limits.transfer_seconds,
          .max_body_bytes = input.limits.resource_bytes,
          .cancel = input.cancel,
          .max_fresh_sec = input.cache_fresh_sec};
}

bool UpdateContent(const CycleInput& input, const std::string& dir,
                   std::string* err, CycleEnd* end) {
  CycleEnd ignored;
  if (!end) end = &ignored;
  bool bound = false, unchanged = false;
  std::optional<HttpCache> cache;
  if (!input.cache_folder.empty())
    cache.emplace(input.cache_folder, input.cache_bytes);
  // Whatever the cycle held is released on the way out; only the cycle
  // fails, never the process.
  bool ok = false;
  try {
    ScopedFd target;
    std::optional<SetWriter> writer;
    ok = RunCycle(input, dir, cache ? &*cache : nullptr, &target, &writer, err,
                  &bound, &unchanged);
    *end = ok      ? (unchanged ? CycleEnd::kUnchanged : CycleEnd::kOk)
           : bound ? CycleEnd::kBoundReached
                   : CycleEnd::kFailed;
    // A cancelled cycle ends at once. Any other has the cache keep what
    // came from the server, now that the set is on disk: the cache's own
    // copies need no flush, and they are read back from the set's files
    // while those are still in memory. Then it trims the cache.
    if (cache && !IsCancelled(input.cancel)) {
      if (writer) writer->KeepAnswers(*cache);
      cache->EndSet(ok);
    }
    // The working files mark the set as unfinished (data_dirs.h): they go
    // only when every step succeeded and the set is on disk, so that a
    // failed set which its caller has not yet deleted never passes for a
    // complete one, and neither does one whose bytes a power cut lost.
    // One that stays leaves the set unfinished: the cycle failed.
    for (const char* name : {kFeedFileName, kTemplateFileName}) {
      if (!ok || unchanged) break;
      if (unlinkat(target.get(), name, 0) == 0 || errno == ENOENT) continue;
      if (err) *err = PathFailure(dir + "/" + name, "cannot be removed: ");
      ok = false;
      *end = CycleEnd::kFailed;
    }
  } catch (const std::bad_alloc&) {
    if (err) *err = dir + ": out of memory";
    ok = false;
    *end = CycleEnd::kFailed;
  }
  if (ok) return true;
  if (IsCancelled(input.cancel)) {
    if (err) *err = "cancelled";
    *end = CycleEnd::kCancelled;
  }
  return false;
}
