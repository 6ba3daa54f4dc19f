// The whole page build of one update cycle from any feed and template,
// with every download served from the input (tests/fuzz/fake_fetcher.h),
// into a real scratch data directory.
//
// Input: a byte with the pattern of failing resource downloads (bit n
// fails the resource downloads n, n + 8, ...), then the feed, the template
// and the body of every resource, separated by "|||". Invariants: every
// file the cycle asks for lies directly inside the data directory (the two
// working files) or directly inside TempImages or an item's folder, and
// every resource comes from port 80; the data directory holds only
// folders and regular files of the page-set layout, and nothing appears
// beside it; a local path written into a page maps to itself; no page
// holds a NUL; a successful cycle leaves a complete set or no page, and a
// failed one never a complete set; the reason is set exactly on failure.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/check.h"
#include "tests/fuzz/fake_fetcher.h"
#include "updater/data_dirs.h"
#include "updater/dir_ops.h"
#include "updater/localizer.h"
#include "updater/update_cycle.h"

namespace {

constexpr std::string_view kSeparator = "|||";

// The folder that holds the data directory, made once per process and
// deleted at its end; never destroyed, so that the clean-up still has it.
const std::string& DataFolder() {
  static const std::string* const folder = [] {
    char pattern[] = "/tmp/talvenna-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern) != nullptr);
    atexit([] { DeleteTree(DataFolder()); });
    return new std::string(pattern);
  }();
  return *folder;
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
  const std::vector<FakeDownload>& downloads = FakeSite().downloads;
  for (size_t i = 0; i < downloads.size(); ++i) {
    const std::string& path = downloads[i].local_path;
    if (i == 0) {
      FUZZ_CHECK(path == dir + "/" + kFeedFileName);
    } else if (i == 1) {
      FUZZ_CHECK(path == dir + "/" + kTemplateFileName);
    } else {
      FUZZ_CHECK(downloads[i].port == 80);
      const std::string folder = path.substr(0, path.rfind('/'));
      FUZZ_CHECK(IsResourceFolder(NameIn(dir, folder)));
      NameIn(folder, path);
    }
  }
}

// What the cycle left: the page-set layout, of folders and regular files
// alone; pages without NUL.
void CheckLayout(const std::string& dir) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return;
  FUZZ_CHECK(S_ISDIR(st.st_mode));
  for (const std::string& name : Names(dir)) {
    const std::string path = dir + "/" + name;
    FUZZ_CHECK(lstat(path.c_str(), &st) == 0);
    if (S_ISDIR(st.st_mode)) {
      FUZZ_CHECK(IsResourceFolder(name));
      for (const std::string& file : Names(path)) {
        const std::string inner = path + "/" + file;
        FUZZ_CHECK(lstat(inner.c_str(), &st) == 0 && S_ISREG(st.st_mode));
      }
      continue;
    }
    FUZZ_CHECK(S_ISREG(st.st_mode));
    if (name == kFeedFileName || name == kTemplateFileName) continue;
    FUZZ_CHECK(name.ends_with(".html") &&
               IsNumber(std::string_view(name).substr(0, name.size() - 5)));
    FILE* f = fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
      FUZZ_CHECK(std::string_view(buf, n).find('\0') == std::string::npos);
    fclose(f);
  }
}

void CheckMapsToItself(const std::string& path) {
  const size_t before = FakeSite().downloads.size();
  std::string local_path = path.substr(0, path.rfind('/'));
  FUZZ_CHECK(FetchResource(FetchPolicy(), path, local_path, nullptr));
  FUZZ_CHECK(local_path == path);
  FUZZ_CHECK(FakeSite().downloads.size() == before);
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
      .user_agent = "talvenna-fuzz"};
  const std::string dir = DataFolder() + "/2";
  std::string err = "unset";
  const bool ok = UpdateContent(input, dir, &err);
  FUZZ_CHECK(ok == (err == "unset"));
  FUZZ_CHECK(ok || !err.empty());

  CheckDownloads(dir);
  CheckLayout(dir);
  const std::vector<std::string> beside = Names(DataFolder());
  FUZZ_CHECK(beside.empty() || (beside.size() == 1 && beside[0] == "2"));
  if (ok)
    FUZZ_CHECK(IsCompleteSet(dir) || CountPages(dir) == 0);
  else
    FUZZ_CHECK(!IsCompleteSet(dir));
  const std::vector<FakeDownload> downloads = site.downloads;
  for (size_t i = 2; i < downloads.size(); ++i)
    CheckMapsToItself(downloads[i].local_path);
  return 0;
}
