// The bare libcurl loop as a program of its own, for the whole-process
// figure: reads "URL PATH" lines from standard input and fetches each URL
// into PATH inside DIR.
//
//   curl_loop DIR < fetches
#include <iostream>

#include "tools/bench/floor/floor.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: curl_loop DIR < fetches\n");
    return 2;
  }
  std::vector<Fetch> fetches;
  for (Fetch f; std::cin >> f.url >> f.path;) fetches.push_back(f);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Floor(fetches, argv[1]);
  curl_global_cleanup();
  return 0;
}
