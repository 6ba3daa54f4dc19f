// A DownloadFile for the fuzz targets that serves bytes of the fuzz input
// instead of the network. Linked in place of updater/fetcher.cc (an object
// of the program wins over the library's member of the same name), it
// answers every request from FakeSite() and records every local path it
// is asked to write, so that a target can check where the code under test
// would have put its files.
//
// A download whose number (counted from 0 since the last Reset) has its
// bit set in `failures` (bit n % 32) fails as a 404 does: no file is made.
// Any other writes the body chosen by the file's name into the file, made
// or emptied, without following a link, unless `write_files` is off; then
// it only succeeds.
//
// Thread: one target on one thread; the state is global.
#ifndef TALVENNA_TESTS_FUZZ_FAKE_FETCHER_H_
#define TALVENNA_TESTS_FUZZ_FAKE_FETCHER_H_

#include <cstdint>
#include <string>
#include <vector>

struct FakeDownload {
  std::string local_path;
  std::string server;
  std::string object;
  uint16_t port = 0;
};

struct FakeSiteState {
  // Bodies: `feed` for a file named index.xml, `template_text` for one
  // named temp.html, `resource` for every other.
  std::string feed;
  std::string template_text;
  std::string resource;
  uint32_t failures = 0;
  bool write_files = true;
  std::vector<FakeDownload> downloads;  // every call, in order

  void Reset() { *this = FakeSiteState(); }
};

FakeSiteState& FakeSite();

#endif  // TALVENNA_TESTS_FUZZ_FAKE_FETCHER_H_
