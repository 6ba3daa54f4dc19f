// A fresh directory under $TMPDIR (or /tmp) for one test, removed with all
// it holds when the object goes away. Removal never follows symbolic links.
#ifndef TALVENNA_TESTS_TEMP_DIR_H_
#define TALVENNA_TESTS_TEMP_DIR_H_

#include <sys/stat.h>

#include <cstddef>
#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string Sub(const std::string& name) const;

 private:
  std::string path_;
};

// Small file helpers for tests.
std::string ReadFileOrDie(const std::string& path);
void WriteFileOrDie(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// Whether `path` is a file of at least `bytes` bytes: a transfer into it has
// taken in that much.
bool HoldsBytes(const std::string& path, size_t bytes);

// Sets one environment variable (or, with nullptr, removes it) for the
// object's life, and puts back what was there before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Sets the process's umask for the object's life and puts back the old one.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

#endif  // TALVENNA_TESTS_TEMP_DIR_H_
