// The resource localizer's own work on a long text: references that need
// no download (mailto: addresses, rewritten to local names without a
// transfer), so that only the finding and rewriting is timed. The time has
// to grow about linearly with the number of references. Prints the time
// for each count and the growth from the first to the last count last.
//
// Before those, two harder texts at 2 000 and 8 000 references, whose
// time has to grow about linearly too: every reference also named in one
// long block of plain text ahead of the links, and references of a
// thousand different lengths.
//
//   build/tools/bench/bench_localizer [references...]   (10000 40000)
#include "updater/localizer.h"

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/dir_ops.h"
#include "platform/scoped_fd.h"
#include "tests/temp_dir.h"

namespace {

// `block`: each reference also named in one paragraph ahead of the links;
// `lengths`: the references padded to up to a thousand lengths.
std::string HardTextWith(int references, bool block, bool lengths) {
  auto reference = [&](int i) {
    std::string r = "mailto:reader" + std::to_string(i) + "@talvenna.example";
    if (lengths) r += std::string(i % 1000, 'x');
    return r;
  };
  std::string text = "<html><body>\n<p>";
  if (block)
    for (int i = 0; i < references; ++i) text += reference(i) + " ";
  text += "</p>\n";
  for (int i = 0; i < references; ++i)
    text += "<a href=\"" + reference(i) + "\">write</a>\n";
  return text + "</body></html>\n";
}

std::string TextWith(int references) {
  std::string text = "<html><body>\n";
  for (int i = 0; i < references; ++i) {
    const std::string n = std::to_string(i);
    text += "<p>Item " + n + ": <a href=\"mailto:reader" + n +
            "@talvenna.example\">write to reader " + n + "</a></p>\n";
  }
  return text + "</body></html>\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(atoi(argv[i]));
  if (counts.empty()) counts = {10000, 40000};
  TempDir tmp;
  const ScopedFd tmp_fd = OpenDirAt(AT_FDCWD, tmp.path());
  SetWriter writer(tmp_fd.get(), tmp.path());
  SetWriter::Folder folder = writer.Top();
  const FetchPolicy policy;
  for (const bool block : {true, false}) {
    for (int count : {2000, 8000}) {
      std::string text = HardTextWith(count, block, !block);
      const size_t size = text.size();
      const auto t0 = std::chrono::steady_clock::now();
      if (LocalizeResources(policy, text, folder).failed()) return 1;
      printf(
          "hard text, %s, %d references (%.1f MB): %.3f s\n",
          block ? "one block naming them all" : "1000 lengths", count,
          size / 1e6,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
              .count());
      fflush(stdout);
    }
  }
  std::vector<double> seconds;
  for (int count : counts) {
    std::string text = TextWith(count);
    const size_t size = text.size();
    const auto t0 = std::chrono::steady_clock::now();
    if (const Failure failure = LocalizeResources(policy, text, folder);
        failure.failed()) {
      fprintf(stderr, "localizer failed: %s\n", failure.text.c_str());
      return 1;
    }
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
            .count());
    printf("localizer %d references (%.1f MB): %.3f s\n", count, size / 1e6,
           seconds.back());
    fflush(stdout);
  }
  printf("growth %d/%d references: %.2f (linear: %.2f)\n", counts.back(),
         counts.front(), seconds.back() / seconds.front(),
         static_cast<double>(counts.back()) / counts.front());
  return 0;
}
