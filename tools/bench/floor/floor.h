// The floor of the update-cycle benchmarks: the requests of one cycle made
// by a bare loop of libcurl easy transfers into the same files, one fresh
// connection each, or all on one easy handle whose connection each request
// asks to keep open, as `curl -K` with one URL a line fetches them. The
// loop makes the folders of its files too, as a cycle does. Header only, on
// libcurl alone, so that the bare loop program (floor/curl_loop.cc) stays as
// small as a program can be.
#ifndef TALVENNA_TOOLS_BENCH_FLOOR_FLOOR_H_
#define TALVENNA_TOOLS_BENCH_FLOOR_FLOOR_H_

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct Fetch {
  std::string url;   // absolute, fetched through the proxy of the environment
  std::string path;  // relative to the data directory, at most one folder deep
};

inline size_t FloorWrite(char* data, size_t size, size_t n, void* file) {
  return fwrite(data, size, n, static_cast<FILE*>(file)) * size;
}

enum class FloorConnections {
  kEachFetch,  // a new easy handle, and so a new connection, per fetch
  kOneKept,    // one easy handle asking "Connection: keep-alive"
};

// Fetches every one of `fetches` into `dir`, which is made; exits the
// process on any failure, which would make the figures meaningless.
inline void Floor(const std::vector<Fetch>& fetches, const std::string& dir,
                  FloorConnections connections = FloorConnections::kEachFetch) {
  mkdir(dir.c_str(), 0777);
  const bool kept = connections == FloorConnections::kOneKept;
  curl_slist* keep_alive =
      kept ? curl_slist_append(nullptr, "Connection: keep-alive") : nullptr;
  CURL* h = nullptr;
  for (const Fetch& f : fetches) {
    const size_t slash = f.path.find('/');
    if (slash != std::string::npos)
      mkdir((dir + "/" + f.path.substr(0, slash)).c_str(), 0777);
    FILE* out = fopen((dir + "/" + f.path).c_str(), "wb");
    if (!h) h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, f.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, keep_alive);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, FloorWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, out);
    if (!out || !h || (kept && !keep_alive) ||
        curl_easy_perform(h) != CURLE_OK) {
      fprintf(stderr, "floor: %s failed\n", f.url.c_str());
      exit(1);
    }
    if (!kept) {
      curl_easy_cleanup(h);
      h = nullptr;
    }
    fclose(out);
  }
  curl_easy_cleanup(h);
  curl_slist_free_all(keep_alive);
}

// Puts everything written on the file system of `dir` on disk, as a cycle
// does with its set before it counts as complete; exits on failure.
inline void FlushFileSystemOf(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || syncfs(fd) != 0) {
    fprintf(stderr, "floor: flushing %s failed\n", dir.c_str());
    exit(1);
  }
  close(fd);
}

// Writes a second copy of each of `fetches` in `dir` into the folder
// `copies` (made; one file per fetch, named by its number), as a private
// HTTP cache keeps its own copy of every body it may serve again. The
// copies are not flushed: a cache needs none. Exits on failure.
inline void KeepCopies(const std::vector<Fetch>& fetches,
                       const std::string& dir, const std::string& copies) {
  mkdir(copies.c_str(), 0700);
  std::vector<char> body;
  for (size_t i = 0; i < fetches.size(); ++i) {
    FILE* in = fopen((dir + "/" + fetches[i].path).c_str(), "rb");
    FILE* out = fopen((copies + "/" + std::to_string(i)).c_str(), "wb");
    bool ok = in && out;
    if (ok && fseek(in, 0, SEEK_END) == 0) {
      body.resize(static_cast<size_t>(ftell(in)));
      rewind(in);
      ok = fread(body.data(), 1, body.size(), in) == body.size() &&
           fwrite(body.data(), 1, body.size(), out) == body.size();
    }
    if (in) fclose(in);
    if (!out || fclose(out) != 0 || !ok) {
      fprintf(stderr, "floor: copying %s failed\n", fetches[i].path.c_str());
      exit(1);
    }
  }
}

#endif  // TALVENNA_TOOLS_BENCH_FLOOR_FLOOR_H_
