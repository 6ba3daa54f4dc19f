// The localizer on any text, with downloads that succeed or fail as the
// input says (tests/fuzz/fake_http_client.h) and write nothing, measured
// against the plain form of its algorithm.
//
// Input: the first byte is the pattern of failing downloads (bit n fails
// the downloads n, n + 8, ...); the rest is the text, localized into the
// folder "/d". Invariants: the result, the text and the reason are those
// of the plain algorithm (each reference in turn, every occurrence of it in
// the whole text rewritten at once, the search going on from the suffix's
// new place), and so are the downloads, in order; every file asked for is
// a plain name inside the folder's handle, fetched from a server on port
// 80; every local path written maps to itself without a download; and all
// of that holds again for a second run over the result, which meets the
// local paths of the first.
#include <fcntl.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/fuzz/check.h"
#include "tests/fuzz/fake_http_client.h"
#include "updater/formats.h"
#include "updater/localizer.h"

namespace {

const std::string kFolder = "/d";

// A folder for the handle the localizer gets; nothing is written into it.
int FolderHandle() {
  static const int kFd = [] {
    char pattern[] = "/tmp/talvenna-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern) != nullptr);
    const int opened = open(pattern, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FUZZ_CHECK(opened >= 0);
    rmdir(pattern);  // the handle stays usable for what is asked of it
    return opened;
  }();
  return kFd;
}

// The folder "/d" as the localizer gets it, over that handle.
SetWriter::Folder& Folder() {
  static SetWriter writer(FolderHandle(), kFolder);
  static SetWriter::Folder top = writer.Top();
  return top;
}

// One pass as the algorithm states it, rewriting the whole text for every
// reference.
Failure PlainPass(const std::string& prefix, std::string& text) {
  size_t found = text.find(prefix, 1);
  while (found != std::string::npos) {
    const size_t begin = found + prefix.size();
    const size_t end = text.find('"', begin);
    if (end == std::string::npos) break;
    const std::string reference = text.substr(begin, end - begin);
    std::string local_path = kFolder;
    if (Failure failure =
            FetchResource(FetchPolicy(), reference, Folder(), local_path);
        failure.failed())
      return failure;
    std::string head = text.substr(0, end), tail = text.substr(end);
    ReplaceAll(head, reference, local_path);
    ReplaceAll(tail, reference, local_path);
    text = head + tail;
    found = text.find(prefix, head.size());
  }
  return {};
}

Failure PlainLocalize(std::string& text) {
  Failure first;
  for (const char* prefix : {"background=\"", "src=\"", "href=\""}) {
    Failure failure = PlainPass(prefix, text);
    if (!first.failed()) first = std::move(failure);
  }
  return first;
}

bool SameRequests(const std::vector<FakeRequest>& a,
                  const std::vector<FakeRequest>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].request.local_path != b[i].request.local_path ||
        a[i].request.host != b[i].request.host ||
        a[i].request.target != b[i].request.target)
      return false;
  return true;
}

void CheckInsideFolder(const FakeRequest& r) {
  FUZZ_CHECK(r.request.port == 80 && !r.request.host.empty());
  FUZZ_CHECK(r.request.dir_fd == FolderHandle());
  const std::string& name = r.request.local_path;
  FUZZ_CHECK(!name.empty() && name != "." && name != "..");
  FUZZ_CHECK(name.find('/') == std::string::npos);
}

void CheckMapsToItself(const std::string& path) {
  const size_t before = FakeSite().requests.size();
  std::string local_path = kFolder;
  FUZZ_CHECK(
      !FetchResource(FetchPolicy(), path, Folder(), local_path).failed());
  FUZZ_CHECK(local_path == path);
  FUZZ_CHECK(FakeSite().requests.size() == before);
}

// Localizes `text` and checks it against the plain algorithm; gives the
// requests it made.
std::vector<FakeRequest> LocalizeAndCompare(std::string& text,
                                            uint32_t failures) {
  FakeSite().Reset();
  FakeSite().write_files = false;
  FakeSite().failures = failures;
  std::string plain_text = text;
  const Failure failure = LocalizeResources(FetchPolicy(), text, Folder());
  FUZZ_CHECK(failure.failed() != failure.text.empty());
  const std::vector<FakeRequest> requests = FakeSite().requests;

  FakeSite().requests.clear();
  const Failure plain = PlainLocalize(plain_text);
  FUZZ_CHECK(plain.kind == failure.kind);
  FUZZ_CHECK(plain_text == text && plain.text == failure.text);
  FUZZ_CHECK(SameRequests(FakeSite().requests, requests));

  FakeSite().failures = 0;
  for (const FakeRequest& r : requests) {
    CheckInsideFolder(r);
    CheckMapsToItself(kFolder + "/" + r.request.local_path);
  }
  return requests;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  LocalizeAndCompare(text, data[0] * 0x01010101u);
  LocalizeAndCompare(text, 0);
  return 0;
}
