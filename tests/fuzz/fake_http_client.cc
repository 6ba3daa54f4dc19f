#include "tests/fuzz/fake_http_client.h"

#include <fcntl.h>

#include <string_view>

#include "platform/new_file.h"
#include "platform/read_link.h"
#include "platform/scoped_fd.h"

namespace {

std::string FolderOf(int dir_fd) {
  // AT_FDCWD is a marker, not an open descriptor, so it has no entry under /proc/self/fd.
  if (dir_fd == AT_FDCWD) return "";
  std::string folder;
  return ReadLink("/proc/self/fd/" + std::to_string(dir_fd), &folder) ? folder
                                                                      : "?";
}

}  // namespace

FakeSiteState& FakeSite() {
  static FakeSiteState state;
  return state;
}

HttpConnections::HttpConnections() = default;
HttpConnections::~HttpConnections() = default;

HttpGetOutcome HttpGetToFile(const HttpGetRequest& request) {
  FakeSiteState& site = FakeSite();
  const size_t number = site.requests.size();
  site.requests.push_back({request, FolderOf(request.dir_fd)});
  if (site.failures & (uint32_t{1} << (number % 32)))
    return {.failure = Failure::Other("HTTP status 404")};
  const std::string& path = request.local_path;
  const std::string_view name =
      std::string_view(path).substr(path.rfind('/') + 1);
  const std::string& body = name == "index.xml"   ? site.feed
                            : name == "temp.html" ? site.template_text
                                                  : site.resource;
  if (body.size() > request.max_body_bytes)
    return {.failure = Failure::Bound(BodyOverReason(request.max_body_bytes)),
            .bound = HttpBound::kBodyBytes};
  if (!site.write_files) return {.source = HttpSource::kServer};
  ScopedFd fd = MakeNewFile(request.dir_fd, path, request.replace_lone_file);
  if (!fd.valid() || !WriteAll(fd.get(), body.data(), body.size()) ||
      !fd.Close())
    return {.failure = Failure::Other("write failed")};
  return {.body_bytes = body.size(), .source = HttpSource::kServer};
}
