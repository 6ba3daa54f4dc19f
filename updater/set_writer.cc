#include "updater/set_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>

#include "platform/cancel.h"
#include "platform/dir_ops.h"
#include "platform/dir_search.h"
#include "platform/new_file.h"
#include "updater/data_dirs.h"
#include "updater/formats.h"

namespace {

// Files of the set on show are only read, and a pipe put in place of one
// must not hang the opening.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Makes the file `name` in `dir_fd` anew with the `bytes`, as a page is
// made; false, errno telling why, when a step fails.
bool WriteNewFile(int dir_fd, const std::string& name,
                  const std::string& bytes) {
  ScopedFd fd = MakeNewFile(dir_fd, name, /*replace_lone_file=*/false);
  return fd.valid() && WriteAll(fd.get(), bytes.data(), bytes.size()) &&
         fd.Close();
}

// Makes the file `name` in `dir_fd` anew, a copy this writer made before
// giving way, with the bytes [0, `bytes`) of `from`; false, errno telling
// why, when a step fails or `cancel` is seen set.
bool CopyToNewFile(int from, uint64_t bytes, int dir_fd,
                   const std::string& name, const std::atomic<bool>* cancel) {
  ScopedFd to = MakeNewFile(dir_fd, name, /*replace_lone_file=*/true);
  uint64_t copied = 0;
  return to.valid() &&
         CopyBytes(from, bytes, to.get(), cancel,
                   std::chrono::steady_clock::time_point::max(),
                   &copied) == CopyEnd::kDone &&
         to.Close();
}

}  // namespace

bool SetWriter::Stamp::operator==(const Stamp& other) const {
  return dev == other.dev && ino == other.ino && size == other.size &&
         mtime.tv_sec == other.mtime.tv_sec &&
         mtime.tv_nsec == other.mtime.tv_nsec &&
         ctime.tv_sec == other.ctime.tv_sec &&
         ctime.tv_nsec == other.ctime.tv_nsec;
}

SetWriter::SetWriter(int dir_fd, std::string path, const std::string& on_show,
                     const std::atomic<bool>* cancel)
    : dir_fd_(dir_fd),
      path_(std::move(path)),
      on_show_(on_show),
      cancel_(cancel) {
  if (on_show_.empty()) return;
  shown_ = OpenDirAt(AT_FDCWD, on_show_);
  deferring_ = shown_.valid();
}

int SetWriter::Folder::fd() {
  if (name_.empty()) return writer_->dir_fd_;
  if (!made_.valid() && !writer_->deferring_)
    made_ = OpenDirAt(writer_->dir_fd_, name_);
  return made_.get();
}

Failure SetWriter::Folder::Fetch(const FetchPolicy& policy,
                                 const std::string& name,
                                 const std::string& server,
                                 const std::string& object) {
  return writer_->FetchInto(*this, policy, name, server, object);
}

SetWriter::Folder SetWriter::Top() {
  Folder top;
  top.writer_ = this;
  top.path_ = path_;
  if (deferring_) top.shown_ = OpenDirAt(shown_.get(), ".");
  return top;
}

SetWriter::Folder SetWriter::MakeFolder(const std::string& name) {
  Folder f;
  f.writer_ = this;
  f.name_ = name;
  f.path_ = PathOf("", name);
  if (deferring_) {
    f.shown_ = OpenDirAt(shown_.get(), name);
    struct stat st;
    // Listed now, while it is open for the comparing, so that SameAsShown
    // need not open it again.
    if (f.shown_.valid() && fstat(f.shown_.get(), &st) == 0 &&
        AttributesOf(st) == kAttrDirectory &&
        FindNamesAt(f.shown_.get(), "*", shown_names_[name])) {
      deferred_.push_back({Deferred::kFolder, "", name, {}});
      return f;
    }
    f.shown_ = ScopedFd();
    f.failure_ = WriteOut();
    if (f.failure_.failed()) return f;
  }
  f.made_ = MakeDirAt(dir_fd_, name);
  if (!f.made_.valid())
    f.failure_ = Failure::Other(PathFailure(f.path_, "cannot be made: "));
  return f;
}

Failure SetWriter::FetchDocument(const FetchPolicy& policy,
                                 const std::string& name,
                                 const std::string& server,
                                 const std::string& object, uint16_t port) {
  HttpGetOutcome outcome;
  Failure failure = DownloadFile(policy, dir_fd_, name, server, object, port,
                                 /*replace_lone_file=*/false, &outcome);
  Took(outcome, "", name);
  if ((failure.failed() || from_server_) && deferring_) {
    Failure written = WriteOut();
    if (!failure.failed()) failure = std::move(written);
  }
  return failure;
}

Failure SetWriter::FetchInto(Folder& folder, const FetchPolicy& policy,
                             const std::string& name, const std::string& server,
                             const std::string& object) {
  // Whatever had the name before is replaced: an answer kept from it is
  // stored now, while the file still holds its body.
  if (const auto k = kept_.find({folder.name_, name}); k != kept_.end()) {
    if (policy.cache)
      Store(*policy.cache,
            ScopedFd(openat(folder.fd(), name.c_str(), kReadFlags)), k->second);
    kept_.erase(k);
  }
  HttpGetOutcome outcome;
  if (!deferring_) {
    Failure failure =
        DownloadFile(policy, folder.fd(), name, server, object, 80,
                     /*replace_lone_file=*/true, &outcome);
    Took(outcome, folder.name_, name);
    return failure;
  }
  Failure fetched =
      DownloadFile(policy, dir_fd_, kIncomingFileName, server, object, 80,
                   /*replace_lone_file=*/false, &outcome,
                   /*keep_stored=*/true);
  // Read at once, while errno still tells why.
  auto write_failed = [&] {
    return Failure::Other(
        PathFailure(PathOf(folder.name_, name), "write failed: "));
  };
  if (outcome.stored) {
    Stamp stamp;
    if (Shows(folder.shown_.get(), name, *outcome.stored, &stamp)) {
      deferred_.push_back({Deferred::kFile, folder.name_, name, stamp});
      return {};
    }
    if (Failure written = WriteOut(); written.failed()) return written;
    if (CopyToNewFile(outcome.stored->fd(), outcome.stored->body_bytes(),
                      folder.fd(), name, cancel_))
      return {};
    return write_failed();
  }
  // From the server, or failed: the set is written out first, and a body
  // that arrived whole then goes to its place.
  Took(outcome, folder.name_, name);
  Failure written = WriteOut();
  if (fetched.failed()) return fetched;
  if (written.failed()) return written;
  const ScopedFd incoming(openat(dir_fd_, kIncomingFileName, kReadFlags));
  Failure placed;
  if (!incoming.valid() || !CopyToNewFile(incoming.get(), outcome.body_bytes,
                                          folder.fd(), name, cancel_))
    placed = write_failed();
  // Nothing of the working file may stay in a set that completes.
  if (unlinkat(dir_fd_, kIncomingFileName, 0) != 0 && !placed.failed())
    placed = Failure::Other(
        PathFailure(PathOf("", kIncomingFileName), "cannot be removed: "));
  if (placed.failed()) kept_.erase({folder.name_, name});
  return placed;
}

void SetWriter::Took(HttpGetOutcome& outcome, const std::string& folder,
                     const std::string& name) {
  if (outcome.source == HttpSource::kServer) from_server_ = true;
  if (outcome.answer)
    kept_[{folder, name}] = {std::move(*outcome.answer), outcome.body_bytes};
}

Failure SetWriter::WritePage(const std::string& name,
                             const std::string& bytes) {
  if (deferring_) {
    Stamp stamp;
    if (ShowsPage(name, bytes, &stamp)) {
      deferred_.push_back({Deferred::kPage, "", name, stamp});
      return {};
    }
    if (Failure written = WriteOut(); written.failed()) return written;
  }
  if (WriteNewFile(dir_fd_, name, bytes)) return {};
  return Failure::Other(PathFailure(PathOf("", name), "write failed: "));
}

bool SetWriter::Shows(int shown, const std::string& name,
                      const HttpCache::Entry& entry, Stamp* stamp) {
  const ScopedFd file(openat(shown, name.c_str(), kReadFlags));
  struct stat st;
  if (!file.valid() || fstat(file.get(), &st) != 0 ||
      AttributesOf(st) != kAttrArchive ||
      static_cast<uint64_t>(st.st_size) != entry.body_bytes() ||
      !SameBody(entry.fd(), entry.body_bytes(), file.get(), cancel_))
    return false;
  *stamp = StampOf(st);
  return true;
}

bool SetWriter::ShowsPage(const std::string& name, const std::string& bytes,
                          Stamp* stamp) {
  const ScopedFd file(openat(shown_.get(), name.c_str(), kReadFlags));
  struct stat st;
  if (!file.valid() || fstat(file.get(), &st) != 0 ||
      AttributesOf(st) != kAttrArchive)
    return false;
  const std::optional<std::string> shown =
      ReadWholeFile(file.get(), static_cast<uint64_t>(st.st_size), cancel_);
  // The page on show, read back, must give this one: that is how it is
  // written out.
  if (!shown ||
      !SamePage(bytes, *shown, path_ + "/", on_show_ + "/", cancel_) ||
      !SamePage(*shown, bytes, on_show_ + "/", path_ + "/", cancel_))
    return false;
  *stamp = StampOf(st);
  return true;
}

Failure SetWriter::WriteOut() {
  deferring_ = false;
  const std::vector<Deferred> deferred = std::move(deferred_);
  deferred_.clear();
  // The folder written into, here and on show; the top to begin with.
  std::string folder;
  ScopedFd made, shown;
  int made_fd = dir_fd_, shown_fd = shown_.get();
  for (const Deferred& d : deferred) {
    if (IsCancelled(cancel_)) return Failure::Cancelled();
    if (d.kind == Deferred::kFolder || d.folder != folder) {
      folder = d.kind == Deferred::kFolder ? d.name : d.folder;
      made = folder.empty()                ? ScopedFd()
             : d.kind == Deferred::kFolder ? MakeDirAt(dir_fd_, folder)
                                           : OpenDirAt(dir_fd_, folder);
      shown = folder.empty() ? ScopedFd() : OpenDirAt(shown_.get(), folder);
      made_fd = folder.empty() ? dir_fd_ : made.get();
      shown_fd = folder.empty() ? shown_.get() : shown.get();
      if (made_fd < 0)
        return Failure::Other(
            PathFailure(PathOf("", folder), "cannot be made: "));
    }
    if (d.kind == Deferred::kFolder) continue;
    if (Failure written = Write(d, made_fd, shown_fd); written.failed())
      return written;
  }
  return {};
}

Failure SetWriter::Write(const Deferred& d, int made, int shown) {
  const ScopedFd from(openat(shown, d.name.c_str(), kReadFlags));
  struct stat st;
  if (!from.valid() || fstat(from.get(), &st) != 0 || !(StampOf(st) == d.shown))
    return Failure::Other(on_show_ + "/" +
                          (d.folder.empty() ? "" : d.folder + "/") + d.name +
                          ": changed since it was compared");
  bool written = false;
  if (d.kind == Deferred::kPage) {
    std::optional<std::string> page =
        ReadWholeFile(from.get(), static_cast<uint64_t>(st.st_size), cancel_);
    written = page &&
              ReplaceAll(*page, on_show_ + "/", path_ + "/", std::string::npos,
                         cancel_) &&
              WriteNewFile(made, d.name, *page);
  } else {
    written = CopyToNewFile(from.get(), static_cast<uint64_t>(st.st_size), made,
                            d.name, cancel_);
  }
  if (written) return {};
  if (IsCancelled(cancel_)) return Failure::Cancelled();
  return Failure::Other(
      PathFailure(PathOf(d.folder, d.name), "write failed: "));
}

bool SetWriter::SameAsShown() {
  if (from_server_ || on_show_.empty()) return false;
  if (!deferring_) return SameSet(dir_fd_, path_, on_show_, cancel_);
  // Every piece was compared as it came; the set on show must hold no
  // more than them. Its folders were listed when they were compared.
  std::map<std::string, std::set<std::string>> names = {{"", {}}};
  for (const Deferred& d : deferred_) {
    if (d.kind == Deferred::kFolder) names[d.name];
    names[d.kind == Deferred::kFolder ? "" : d.folder].insert(d.name);
  }
  std::vector<std::string> top;
  if (!FindNamesAt(shown_.get(), "*", top)) return false;
  for (const auto& [folder, want] : names) {
    const std::vector<std::string>& listed =
        folder.empty() ? top : shown_names_[folder];
    if (!std::equal(listed.begin(), listed.end(), want.begin(), want.end()))
      return false;
    if (IsCancelled(cancel_)) return false;
  }
  return true;
}

void SetWriter::KeepAnswers(HttpCache& cache) {
  for (const auto& [where, kept] : kept_) {
    if (IsCancelled(cancel_)) return;
    const auto& [folder, name] = where;
    Store(cache,
          folder.empty() ? ScopedFd(openat(dir_fd_, name.c_str(), kReadFlags))
                         : OpenInFolder(dir_fd_, folder, name, kReadFlags),
          kept);
  }
  kept_.clear();
}

void SetWriter::Store(HttpCache& cache, const ScopedFd& file,
                      const Kept& kept) {
  struct stat st;
  if (file.valid() && fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) == kept.body_bytes)
    cache.Store(kept.answer, file.get(), kept.body_bytes, cancel_);
}

std::string SetWriter::PathOf(const std::string& folder,
                              const std::string& name) const {
  return path_ + "/" + (folder.empty() ? "" : folder + "/") + name;
}

SetWriter::Stamp SetWriter::StampOf(const struct stat& st) {
  return {.dev = st.st_dev,
          .ino = st.st_ino,
          .size = st.st_size,
          .mtime = st.st_mtim,
          .ctime = st.st_ctim};
}
