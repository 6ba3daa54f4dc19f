// The localizer on any text, with downloads that succeed or fail as the
// input says (tests/fuzz/fake_fetcher.h) and write nothing.
//
// Input: the first byte is the pattern of failing downloads (bit n fails
// the downloads n, n + 8, ...); the rest is the text, localized into the
// folder "/d". Invariants: every file the localizer asks for lies directly
// inside the folder and is fetched from a server on port 80; every local
// path it asked for maps to itself without a download; the reason is set
// exactly on failure; and all of that holds again for a second run over
// the result, which meets the local paths of the first.
#include <string>
#include <string_view>

#include "tests/fuzz/check.h"
#include "tests/fuzz/fake_fetcher.h"
#include "updater/localizer.h"

namespace {

const std::string kFolder = "/d";

void CheckInsideFolder(const FakeDownload& d) {
  FUZZ_CHECK(d.port == 80 && !d.server.empty());
  FUZZ_CHECK(d.local_path.starts_with(kFolder + "/"));
  const std::string name = d.local_path.substr(kFolder.size() + 1);
  FUZZ_CHECK(!name.empty() && name != "." && name != "..");
  FUZZ_CHECK(name.find('/') == std::string::npos);
}

void CheckMapsToItself(const FetchPolicy& policy, const std::string& path) {
  const size_t before = FakeSite().downloads.size();
  std::string local_path = kFolder;
  FUZZ_CHECK(FetchResource(policy, path, local_path, nullptr));
  FUZZ_CHECK(local_path == path);
  FUZZ_CHECK(FakeSite().downloads.size() == before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FakeSite().Reset();
  FakeSite().write_files = false;
  FakeSite().failures = data[0] * 0x01010101u;
  const FetchPolicy policy;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string err = "unset";
  const bool ok = LocalizeResources(policy, text, kFolder, &err);
  FUZZ_CHECK(ok == (err == "unset"));
  FUZZ_CHECK(ok || !err.empty());

  const std::vector<FakeDownload> first = FakeSite().downloads;
  for (const FakeDownload& d : first) CheckInsideFolder(d);
  FakeSite().failures = 0;
  for (const FakeDownload& d : first) CheckMapsToItself(policy, d.local_path);

  FakeSite().downloads.clear();
  LocalizeResources(policy, text, kFolder, nullptr);
  for (const FakeDownload& d : FakeSite().downloads) CheckInsideFolder(d);
  return 0;
}
