/*
 * Answers each download from the shared FakeSite() state: it records the call, applies the failure
 * pattern, then picks a body by file name and writes it.
 */
#include "tests/fuzz/fake_fetcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "updater/fetcher.h"

FakeSiteState& FakeSite() {
  static FakeSiteState state;
  return state;
}

bool DownloadFile(const FetchPolicy&, const std::string& local_path,
                  const std::string& server, const std::string& object,
                  uint16_t port, std::string* err) {
  FakeSiteState& site = FakeSite();
  const size_t number = site.downloads.size();
  site.downloads.push_back({local_path, server, object, port});
  // The number is taken before the call is recorded, so the first download is 0. With `failures`
  // 5, downloads 0, 2, 32 and 34 fail.
  if (site.failures & (uint32_t{1} << (number % 32))) {
    if (err) *err = "http://" + server + object + ": HTTP status 404";
    return false;
  }
  if (!site.write_files) return true;
  const std::string_view name =
      std::string_view(local_path).substr(local_path.rfind('/') + 1);
  const std::string& body = name == "index.xml"   ? site.feed
                            : name == "temp.html" ? site.template_text
                                                  : site.resource;
  const int fd =
      open(local_path.c_str(),
           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  // A short write counts as a failure; the descriptor is closed below in either case.
  bool ok = fd >= 0 && write(fd, body.data(), body.size()) ==
                           static_cast<ssize_t>(body.size());
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok && err) *err = local_path + ": write failed";
  return ok;
}
