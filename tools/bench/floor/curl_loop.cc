// The bare libcurl loop as a program of its own, for the whole-process
// figure: reads "URL PATH" lines from standard input and fetches each URL
// into PATH inside DIR, with --keep all on one kept connection
// (FloorConnections::kOneKept); with --flush it then puts its files on
// disk, as a download run does.
//
//   curl_loop [--keep] [--flush] DIR < fetches
#include <iostream>

#include "tools/bench/floor/floor.h"

int main(int argc, char** argv) {
  bool keep = false, flush = false;
  int at = 1;
  for (; at < argc - 1; ++at) {
    const std::string option = argv[at];
    if (option == "--keep")
      keep = true;
    else if (option == "--flush")
      flush = true;
    else
      break;
  }
  if (at != argc - 1) {
    fprintf(stderr, "usage: curl_loop [--keep] [--flush] DIR < fetches\n");
    return 2;
  }
  const std::string dir = argv[argc - 1];
  std::vector<Fetch> fetches;
  for (Fetch f; std::cin >> f.url >> f.path;) fetches.push_back(f);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Floor(fetches, dir,
        keep ? FloorConnections::kOneKept : FloorConnections::kEachFetch);
  if (flush) FlushFileSystemOf(dir);
  curl_global_cleanup();
  return 0;
}
