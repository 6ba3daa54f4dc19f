#include "tests/fuzz/fake_http_client.h"

#include <fcntl.h>

#include <string_view>

#include "platform/new_file.h"
#include "platform/read_link.h"
#include "platform/scoped_fd.h"

namespace {

std::string FolderOf(int dir_fd) {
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

bool HttpGetToFile(const HttpGetRequest& request, std::string* err,
                   HttpGetOutcome* outcome) {
  FakeSiteState& site = FakeSite();
  auto fail = [err](const std::string& reason) {
    if (err) *err = reason;
    return false;
  };
  if (outcome) *outcome = HttpGetOutcome();
  const size_t number = site.requests.size();
  site.requests.push_back({request, FolderOf(request.dir_fd)});
  if (site.failures & (uint32_t{1} << (number % 32)))
    return fail("HTTP status 404");
  const std::string& path = request.local_path;
  const std::string_view name =
      std::string_view(path).substr(path.rfind('/') + 1);
  const std::string& body = name == "index.xml"   ? site.feed
                            : name == "temp.html" ? site.template_text
                                                  : site.resource;
  if (body.size() > request.max_body_bytes) {
    if (outcome) outcome->bound = HttpBound::kBodyBytes;
    return fail(BodyOverReason(request.max_body_bytes));
  }
  if (outcome) outcome->source = HttpSource::kServer;
  if (!site.write_files) return true;
  if (outcome) outcome->source = HttpSource::kNone;
  ScopedFd fd = MakeNewFile(request.dir_fd, path, request.replace_lone_file);
  if (!fd.valid() || !WriteAll(fd.get(), body.data(), body.size()) ||
      !fd.Close())
    return fail("write failed");
  if (outcome)
    *outcome = {.body_bytes = body.size(), .source = HttpSource::kServer};
  return true;
}
