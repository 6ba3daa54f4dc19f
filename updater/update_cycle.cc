#include "updater/update_cycle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dir_ops.h"
#include "platform/new_file.h"
#include "platform/url.h"
#include "updater/data_dirs.h"
#include "updater/localizer.h"
#include "updater/tag_extractor.h"

namespace {

// Splits an http: address; other schemes and what does not parse fail.
Failure ParseHttpUrl(const std::string& address, ParsedUrl& parsed) {
  std::string reason;
  if (!ParseUrl(address, parsed, &reason))
    return Failure::Other(address + ": " + reason);
  if (parsed.service != ServiceType::kHttp)
    return Failure::Other(address + ": not an http: address");
  return {};
}

// The transfer policy of `input`; the credentials go to no host until the
// cycle names the feed's and the template's.
FetchPolicy FetchPolicyOf(const CycleInput& input) {
  return {.transfer = input.transfer,
          .transfer_timeout_sec = input.limits.transfer_seconds,
          .max_body_bytes = input.limits.resource_bytes,
          .max_fresh_sec = input.cache_fresh_sec};
}

const FinishingSteps& RealFinishingSteps() {
  static const FinishingSteps kSteps;
  return kSteps;
}

}  // namespace

bool FinishingSteps::Flush(int dir_fd) const { return syncfs(dir_fd) == 0; }

bool FinishingSteps::Remove(int dir_fd, const char* name) const {
  return unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT;
}

CycleOutcome UpdateContent(const CycleInput& input, const std::string& dir,
                           const CycleSeams& seams) {
  return Cycle(input, dir, seams).Run();
}

Cycle::Cycle(const CycleInput& input, std::string dir, const CycleSeams& seams)
    : input_(input),
      dir_(std::move(dir)),
      finishing_(seams.finishing ? *seams.finishing : RealFinishingSteps()),
      budget_(input.limits, input.progress),
      deadline_(input.limits, dir_, seams.clock ? *seams.clock : SteadyClock()),
      context_{
          .cancel = input.cancel, .budget = &budget_, .deadline = &deadline_},
      policy_(FetchPolicyOf(input)) {
  if (!input.cache_folder.empty())
    cache_.emplace(input.cache_folder, input.cache_bytes);
  policy_.context = &context_;
  policy_.cache = cache_ ? &*cache_ : nullptr;
  policy_.connections = &connections_;
}

CycleOutcome Cycle::Run() {
  Failure failure;
  // Only the cycle fails when memory runs out, never the process.
  try {
    failure = Build();
    if (first_.failed()) failure = first_;
    // A cancelled cycle ends at once. Any other has the cache keep what
    // came from the server, now that the set is on disk, and trims it.
    if (cache_ && !context_.cancelled()) {
      if (set_) set_->KeepAnswers(*cache_);
      cache_->EndSet(!failure.failed());
    }
    if (!failure.failed() && !unchanged_) failure = RemoveWorkingFiles();
  } catch (const std::bad_alloc&) {
    failure = Failure::Other(dir_ + ": out of memory");
  }
  if (context_.cancelled()) return {CycleEnd::kCancelled, "cancelled"};
  if (failure.failed())
    return {failure.kind == FailureKind::kBound ? CycleEnd::kBoundReached
                                                : CycleEnd::kFailed,
            failure.text};
  if (unchanged_) return {CycleEnd::kUnchanged, ""};
  if (items_ == 0)
    return {CycleEnd::kNoItems, input_.rss_url + ": no item in the feed"};
  return {CycleEnd::kOk, ""};
}

Failure Cycle::Build() {
  for (Failure (Cycle::*step)() :
       {&Cycle::EmptyDir, &Cycle::FetchFeed, &Cycle::FetchTemplate,
        &Cycle::LocalizeTemplate}) {
    if (Failure failure = (this->*step)(); failure.failed()) return failure;
  }
  // One folder and one page per item, also after a failure.
  FeedWalk items(feed_, input_.cancel);
  for (; items.Next(); ++items_) {
    if (Failure failure = WriteItem(items_, items); failure.failed())
      return failure;
  }
  // The walk itself may have been cut short by the flag.
  if (context_.cancelled()) return Failure::Cancelled();
  // A failed set still holds what it would have held had nothing been
  // deferred.
  if (first_.failed()) {
    set_->WriteOut();
    return first_;
  }
  return Flush();
}

Failure Cycle::EmptyDir() {
  // The data folder above is made as needed and followed wherever links
  // lead; the data directory and everything in it are reached only
  // through handles opened without following links, so nothing the cycle
  // writes can land outside it.
  if (std::string why = EmptyingRefusal(dir_); !why.empty())
    return Failure::Other(why);
  if (!DiscardTree(dir_))
    return Failure::Other(PathFailure(dir_, "cannot be emptied: "));
  if (!budget_.TakeFile(dir_)) return Spent();
  if (!MakeDirs(dir_))
    return Failure::Other(PathFailure(dir_, "cannot be made: "));
  target_ = OpenDirAt(AT_FDCWD, dir_);
  if (!target_.valid())
    return Failure::Other(PathFailure(dir_, "cannot be opened: "));
  // A set that may be built from the cache is compared with the set on
  // show as it is built, and written only where it differs.
  set_.emplace(target_.get(), dir_, cache_ ? input_.set_on_show : "",
               input_.cancel);
  return {};
}

Failure Cycle::FetchFeed() {
  return FetchDocument(input_.rss_url, kFeedFileName, feed_);
}

Failure Cycle::FetchTemplate() {
  std::string address = input_.template_url;
  std::string_view named;
  if (input_.template_from_rss &&
      FindElement(feed_, Tag("template"), 0, &named, nullptr, input_.cancel) !=
          std::string_view::npos)
    address = named;
  if (context_.cancelled()) return Failure::Cancelled();
  return FetchDocument(address + PresentationQuery(input_.presentation),
                       kTemplateFileName, template_);
}

Failure Cycle::FetchDocument(const std::string& address, const char* name,
                             std::string& text) {
  ParsedUrl url;
  if (Failure failure = ParseHttpUrl(address, url); failure.failed())
    return failure;
  policy_.auth_hosts.push_back(url.server);
  // The feed and the template are read whole into memory, so they have a
  // bound of their own rather than a resource's.
  FetchPolicy document = policy_;
  document.max_body_bytes = input_.limits.document_bytes;
  document.max_fresh_sec = 0;
  document.kind = FileKind::kDocument;
  if (Failure failure =
          set_->FetchDocument(document, name, url.server, url.object, url.port);
      failure.failed())
    return failure;
  return ReadDocument(name, text);
}

Failure Cycle::LocalizeTemplate() {
  if (!budget_.TakeFile(dir_ + "/TempImages")) return Spent();
  SetWriter::Folder temp_images = set_->MakeFolder("TempImages");
  Note(temp_images.valid() ? LocalizeResources(policy_, template_, temp_images)
                           : temp_images.failure());
  return {};
}

Failure Cycle::WriteItem(size_t n, const FeedWalk& item) {
  // A cycle that is cancelled, or whose budget is spent or time over,
  // writes no further page.
  if (Failure at_end = context_.Check(); at_end.failed()) return at_end;
  std::string description(item.description);
  if (!item.picture_address.empty())
    description = PictureMarkup(std::string(item.picture_address),
                                std::string(item.picture_text)) +
                  description;
  const std::string number = std::to_string(n);
  if (!budget_.TakeFile(dir_ + "/" + number)) return Spent();
  SetWriter::Folder folder = set_->MakeFolder(number);
  Note(folder.valid() ? LocalizeResources(policy_, description, folder)
                      : folder.failure());
  // The localization may have been the step that was cut short.
  if (Failure at_end = context_.Check(); at_end.failed()) return at_end;
  const std::string page_path = dir_ + "/" + number + ".html";
  // The page is never built past its bound: the smaller of the page bound
  // and what the budget has left.
  const uint64_t page_max = budget_.BytesFor(input_.limits.page_bytes);
  const std::optional<std::string> page = FillPage(
      template_, std::string(item.date), std::string(item.title), description,
      static_cast<size_t>(std::min<uint64_t>(page_max, SIZE_MAX)),
      input_.cancel);
  if (Failure at_end = context_.Check(); at_end.failed()) return at_end;
  if (!page && page_max < input_.limits.page_bytes) {
    budget_.SpendBytes(page_path);
    return Spent();
  }
  if (!page) {
    Note(Failure::Bound(page_path + ": page over " +
                        std::to_string(input_.limits.page_bytes) + " bytes"));
    return {};
  }
  if (!budget_.TakeFile(page_path, FileKind::kDocument) ||
      !budget_.TakeBytes(page_path, page->size()))
    return Spent();
  Note(set_->WritePage(number + ".html", *page));
  return {};
}

Failure Cycle::Flush() {
  // A set that the cache built just as the one on show needs no disk: it
  // is deleted.
  if (set_->SameAsShown()) {
    unchanged_ = true;
    return {};
  }
  // A set deferred to its end that is not the set on show after all (it
  // holds less) is written out now.
  if (Failure failure = set_->WriteOut(); failure.failed()) return failure;
  if (context_.cancelled()) return Failure::Cancelled();
  if (!finishing_.Flush(target_.get()))
    return Failure::Other(PathFailure(dir_, "sync failed: "));
  return {};
}

Failure Cycle::RemoveWorkingFiles() {
  // The working files mark the set as unfinished (data_dirs.h): they go
  // only when every step succeeded and the set is on disk, so that a
  // failed set which its caller has not yet deleted never passes for a
  // complete one, and neither does one whose bytes a power cut lost.
  for (const char* name : {kFeedFileName, kTemplateFileName}) {
    if (!finishing_.Remove(target_.get(), name))
      return Failure::Other(
          PathFailure(dir_ + "/" + name, "cannot be removed: "));
  }
  return {};
}

Failure Cycle::ReadDocument(const char* name, std::string& text) const {
  const std::string path = dir_ + "/" + name;
  const ScopedFd fd(
      openat(target_.get(), name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return Failure::Other(PathFailure(path, "read failed: "));
  char buf[1024];
  for (;;) {
    if (context_.cancelled()) return Failure::Cancelled();
    const ssize_t n = read(fd.get(), buf, sizeof buf - 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure::Other(PathFailure(path, "read failed: "));
    }
    if (n == 0) return {};
    text.append(buf, strnlen(buf, static_cast<size_t>(n)));
  }
}

void Cycle::Note(Failure failure) {
  if (!first_.failed()) first_ = std::move(failure);
}

Failure Cycle::Spent() const { return Failure::Bound(budget_.reason()); }
