// The whole page build of one update cycle from any feed and template,
// with every download served from the input (tests/fuzz/fake_http_client.h),
// into a real scratch data directory.
//
// Input: a byte with the pattern of failing resource downloads (bit n
// fails the resource downloads n, n + 8, ...), then the feed, the template
// and the body of every resource, separated by "|||". Invariants: every
// file the cycle asks for lies directly inside the data directory (the two
// working files) or directly inside TempImages or an item's folder, and
// every resource comes from port 80; the data directory holds only
// folders and regular files of the page-set layout, and nothing appears
// beside it; the bounds of updater/limits.h hold (lowered here: every file
// within its own, everything within the cycle's budget); a local path
// written into a page maps to itself; no page holds a NUL; a successful
// cycle leaves a complete set or no page, and a failed one never a
// complete set; the reason is set exactly on failure.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/dir_ops.h"
#include "tests/fuzz/check.h"
#include "tests/fuzz/fake_http_client.h"
#include "updater/data_dirs.h"
#include "updater/limits.h"
#include "updater/localizer.h"
#include "updater/update_cycle.h"

namespace {

constexpr std::string_view kSeparator = "|||";

// The folder that holds the data directory, made once per process and
// deleted at its end; never destroyed, so that the clean-up still has it.
const std::string& DataFolder() {
  static const std::string* const kFolder = [] {
    char pattern[] = "/tmp/talvenna-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern) != nullptr);
    atexit([] { DeleteTree(DataFolder()); });
    return new std::string(pattern);
  }();
  return *kFolder;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  FUZZ_CHECK(d != nullptr);
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

bool IsNumber(std::string_view s) {
  if (s.empty() || s.size() > 9 || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The folder of a resource: TempImages or an item's folder.
bool IsResourceFolder(std::string_view name) {
  return name == "TempImages" || IsNumber(name);
}

// `path` is `dir`, "/" and one file name; gives the name.
std::string NameIn(const std::string& dir, const std::string& path) {
  FUZZ_CHECK(path.starts_with(dir + "/"));
  const std::string name = path.substr(dir.size() + 1);
  FUZZ_CHECK(!name.empty() && name != "." && name != "..");
  FUZZ_CHECK(name.find('/') == std::string::npos);
  return name;
}

void CheckDownloads(const std::string& dir) {
  const std::vector<FakeRequest>& requests = FakeSite().requests;
  for (size_t i = 0; i < requests.size(); ++i) {
    const HttpGetRequest& request = requests[i].request;
    // Every file is a plain name in the handle of its folder.
    NameIn(requests[i].folder, requests[i].folder + "/" + request.local_path);
    if (i == 0) {
      FUZZ_CHECK(requests[i].folder == dir &&
                 request.local_path == kFeedFileName);
    } else if (i == 1) {
      FUZZ_CHECK(requests[i].folder == dir &&
                 request.local_path == kTemplateFileName);
    } else {
      FUZZ_CHECK(request.port == 80);
      FUZZ_CHECK(IsResourceFolder(NameIn(dir, requests[i].folder)));
    }
  }
}

// Bounds far below the real ones, so that inputs of a few kilobytes reach
// every one of them.
constexpr CycleLimits kLimits = {.document_bytes = 2048,
                                 .resource_bytes = 256,
                                 .page_bytes = 4096,
                                 .cycle_bytes = 32 * 1024,
                                 .cycle_files = 48};

// The size of the regular file `path`, which holds no NUL when `text`.
uint64_t FileSize(const std::string& path, bool text) {
  FILE* f = fopen(path.c_str(), "rb");
  FUZZ_CHECK(f != nullptr);
  char buf[4096];
  uint64_t total = 0;
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    FUZZ_CHECK(!text ||
               std::string_view(buf, n).find('\0') == std::string_view::npos);
    total += n;
  }
  fclose(f);
  return total;
}

// What the cycle left: the page-set layout, of folders and regular files
// alone, each file within its bound and all of them within the cycle's;
// pages without NUL.
void CheckLayout(const std::string& dir) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return;
  FUZZ_CHECK(S_ISDIR(st.st_mode));
  uint64_t bytes = 0, files = 1;  // the directory itself
  for (const std::string& name : Names(dir)) {
    const std::string path = dir + "/" + name;
    FUZZ_CHECK(lstat(path.c_str(), &st) == 0);
    ++files;
    if (S_ISDIR(st.st_mode)) {
      FUZZ_CHECK(IsResourceFolder(name));
      for (const std::string& file : Names(path)) {
        const std::string inner = path + "/" + file;
        FUZZ_CHECK(lstat(inner.c_str(), &st) == 0 && S_ISREG(st.st_mode));
        const uint64_t size = FileSize(inner, false);
        FUZZ_CHECK(size <= kLimits.resource_bytes);
        bytes += size;
        ++files;
      }
      continue;
    }
    FUZZ_CHECK(S_ISREG(st.st_mode));
    if (name == kFeedFileName || name == kTemplateFileName) {
      const uint64_t size = FileSize(path, false);
      FUZZ_CHECK(size <= kLimits.document_bytes);
      bytes += size;
      continue;
    }
    FUZZ_CHECK(name.ends_with(".html") &&
               IsNumber(std::string_view(name).substr(0, name.size() - 5)));
    const uint64_t size = FileSize(path, true);
    FUZZ_CHECK(size <= kLimits.page_bytes);
    bytes += size;
  }
  FUZZ_CHECK(bytes <= kLimits.cycle_bytes && files <= kLimits.cycle_files);
}

void CheckMapsToItself(const FakeRequest& r) {
  const size_t before = FakeSite().requests.size();
  std::string local_path = r.folder;
  const std::string path = r.folder + "/" + r.request.local_path;
  // A local path needs no download, so no handle either.
  SetWriter writer(-1, r.folder);
  SetWriter::Folder folder = writer.Top();
  FUZZ_CHECK(!FetchResource(FetchPolicy(), path, folder, local_path).failed());
  FUZZ_CHECK(local_path == path);
  FUZZ_CHECK(FakeSite().requests.size() == before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string parts[3];
  for (std::string& part : parts) {
    const size_t cut = rest.find(kSeparator);
    part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view()
                                         : rest.substr(cut + kSeparator.size());
  }
  FakeSiteState& site = FakeSite();
  site.Reset();
  site.feed = parts[0];
  site.template_text = parts[1];
  site.resource = parts[2];
  // The feed and the template always come; resources fail as told.
  site.failures = (data[0] * 0x01010101u) << 2;

  const CycleInput input = {
      .rss_url = "http://www.talvenna.example/rss.html",
      .template_url = "http://www.talvenna.example/rss/rss_news_item.html",
      .template_from_rss = true,
      .transfer = {.user_agent = "talvenna-fuzz"},
      .limits = kLimits};
  const std::string dir = DataFolder() + "/2";
  const CycleOutcome outcome = UpdateContent(input, dir);
  // Every step done: a set, or none for a feed without an item.
  const bool ok =
      outcome.end == CycleEnd::kOk || outcome.end == CycleEnd::kNoItems;
  FUZZ_CHECK(outcome.ok() == outcome.reason.empty());

  CheckDownloads(dir);
  CheckLayout(dir);
  const std::vector<std::string> beside = Names(DataFolder());
  FUZZ_CHECK(beside.empty() || (beside.size() == 1 && beside[0] == "2"));
  if (ok)
    FUZZ_CHECK(IsCompleteSet(dir) == outcome.ok() &&
               (CountPages(dir) == 0) == !outcome.ok());
  else
    FUZZ_CHECK(!IsCompleteSet(dir));
  const std::vector<FakeRequest> requests = site.requests;
  for (size_t i = 2; i < requests.size(); ++i) CheckMapsToItself(requests[i]);
  return 0;
}
