// An HttpGetToFile for the fuzz targets that serves bytes of the fuzz
// input instead of the network. Linked in place of platform/http_client.cc
// (an object of the program wins over the library's member of the same
// name), it stands for the HTTP client under the real fetcher, so that
// everything above the client works as it does in the program. It answers
// every request from FakeSite() and records each one with the folder it
// would write into, so that a target can check where the code under test
// would have put its files. HttpConnections come with it, holding nothing.
//
// A request whose number (counted from 0 since the last Reset) has its bit
// set in `failures` (bit n % 32) fails as a 404 does: no file is made. A
// body longer than the request's max_body_bytes fails as one whose head
// declared that length does ("body over N bytes"), making no file. Any
// other request writes the body chosen by the file's name into the file,
// made as the real client makes it (platform/new_file.h), and gives its
// size, unless `write_files` is off; then it only succeeds, having written
// nothing.
//
// Thread: one target on one thread; the state is global.
#ifndef TALVENNA_TESTS_FUZZ_FAKE_HTTP_CLIENT_H_
#define TALVENNA_TESTS_FUZZ_FAKE_HTTP_CLIENT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/http_client.h"

struct FakeRequest {
  HttpGetRequest request;
  // The path of the directory open as request.dir_fd, "" for AT_FDCWD.
  std::string folder;
};

struct FakeSiteState {
  // Bodies: `feed` for a file named index.xml, `template_text` for one
  // named temp.html, `resource` for every other.
  std::string feed;
  std::string template_text;
  std::string resource;
  uint32_t failures = 0;
  bool write_files = true;
  std::vector<FakeRequest> requests;  // every call, in order

  void Reset() { *this = FakeSiteState(); }
};

FakeSiteState& FakeSite();

#endif  // TALVENNA_TESTS_FUZZ_FAKE_HTTP_CLIENT_H_
