// The bare libcurl loop as a program of its own, for the whole-process
// figure: reads "URL PATH" lines from standard input and fetches each URL
// into PATH inside DIR; with --flush it then puts its files on disk, as a
// download run does.
//
//   curl_loop [--flush] DIR < fetches
#include <iostream>

#include "tools/bench/floor/floor.h"

int main(int argc, char** argv) {
  const bool flush = argc == 3 && std::string(argv[1]) == "--flush";
  if (argc != 2 && !flush) {
    fprintf(stderr, "usage: curl_loop [--flush] DIR < fetches\n");
    return 2;
  }
  const std::string dir = argv[argc - 1];
  std::vector<Fetch> fetches;
  for (Fetch f; std::cin >> f.url >> f.path;) fetches.push_back(f);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Floor(fetches, dir);
  if (flush) FlushFileSystemOf(dir);
  curl_global_cleanup();
  return 0;
}
