#include "platform/protect.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/new_file.h"
#include "platform/scoped_fd.h"
#include "platform/xdg_dirs.h"

namespace {

constexpr char kKeyFile[] = "key";
constexpr char kDamagedSuffix[] = ".damaged";

// Wipes the key when it goes out of scope, on every path.
struct Key {
  std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes;
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

std::string KeyDir() {
  std::string root = UserConfigHome();
  return root.empty() ? std::string() : root + "/" + kProductKey;
}

enum class KeyRead { kOk, kMissing, kWrongSize, kRefused, kUnreadable };

// Why the key file open as `fd` may not be trusted, or "" when it may: a
// key that others could read may have been copied, and one that another
// user owns or could write may be theirs, made to open what they planted.
std::string Refusal(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return strerror(errno);
  return PrivateFileRefusal(st);
}

// Reads the key at `path`, which is opened without following a link and
// judged by what was opened. `*why` gets "<path>: <reason>" for every
// result but kOk.
KeyRead ReadKey(const std::string& path, Key& key, std::string* why) {
  // O_NONBLOCK: a FIFO put in the key's place must not hang the opening.
  const ScopedFd fd(
      open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    const int error = errno;
    *why = path + ": " + (error == ELOOP ? "is a link" : strerror(error));
    return error == ENOENT  ? KeyRead::kMissing
           : error == ELOOP ? KeyRead::kRefused
                            : KeyRead::kUnreadable;
  }
  if (const std::string refusal = Refusal(fd.get()); !refusal.empty()) {
    *why = path + ": " + refusal;
    return KeyRead::kRefused;
  }
  // One byte more than a key tells a longer file from a key.
  std::array<unsigned char, crypto_secretbox_KEYBYTES + 1> bytes;
  size_t length = 0;
  while (length < bytes.size()) {
    const ssize_t n =
        read(fd.get(), bytes.data() + length, bytes.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = path + ": " + strerror(errno);
      sodium_memzero(bytes.data(), bytes.size());
      return KeyRead::kUnreadable;
    }
    if (n == 0) break;
    length += static_cast<size_t>(n);
  }
  const KeyRead result =
      length == key.bytes.size() ? KeyRead::kOk : KeyRead::kWrongSize;
  if (result == KeyRead::kOk)
    memcpy(key.bytes.data(), bytes.data(), key.bytes.size());
  else
    *why = path + ": not a key (" + std::to_string(length) +
           (length > key.bytes.size() ? " bytes or more" : " bytes") +
           ", not " + std::to_string(key.bytes.size()) + ")";
  sodium_memzero(bytes.data(), bytes.size());
  return result;
}

// Puts a fresh random key at `path` in one step, so that a reader sees no
// key or a whole one: written and synced under a temporary name, then
// linked to `path`, which leaves a key another process made first in place.
// On false errno says why.
bool InstallKey(const std::string& dir, const std::string& path) {
  std::string temp = path + ".XXXXXX";
  ScopedFd file(g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, 0600));
  if (!file.valid()) return false;
  Key key;
  randombytes_buf(key.bytes.data(), key.bytes.size());
  bool ok =
      WriteAll(file.get(), reinterpret_cast<const char*>(key.bytes.data()),
               key.bytes.size()) &&
      fsync(file.get()) == 0;
  ok = file.Close() && ok;
  ok = ok && (link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
  // What failed keeps its errno for the caller's reason.
  const int error = errno;
  g_unlink(temp.c_str());
  // The new name must outlive a crash as well as the key's bytes.
  const ScopedFd dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.valid()) fsync(dir_fd.get());
  errno = error;
  return ok;
}

// The user's key, made when there is none. A file of the wrong size there
// cannot be a key, but it may be one the user can still mend, so it is
// moved aside rather than overwritten; a key file that is refused is left
// as it is, since it may not be the user's to move. False, with `*why`
// set, when no key can be had.
bool UserKey(Key& key, std::string* why) {
  const std::string dir = KeyDir();
  if (dir.empty()) {
    *why = "no configuration home";
    return false;
  }
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    *why = dir + ": " + strerror(errno);
    return false;
  }
  const std::string path = dir + "/" + kKeyFile;
  switch (ReadKey(path, key, why)) {
    case KeyRead::kOk:
      return true;
    case KeyRead::kRefused:
    case KeyRead::kUnreadable:
      return false;
    case KeyRead::kWrongSize: {
      const std::string kept = path + kDamagedSuffix;
      // Another process may have moved it aside first.
      if (g_rename(path.c_str(), kept.c_str()) != 0 && errno != ENOENT) {
        *why = kept + ": " + strerror(errno);
        return false;
      }
      [[fallthrough]];
    }
    case KeyRead::kMissing:
      if (!InstallKey(dir, path)) {
        *why = path + ": cannot be made: " + strerror(errno);
        return false;
      }
      break;
  }
  // Read back what is there now: after a lost race, the other key.
  return ReadKey(path, key, why) == KeyRead::kOk;
}

}  // namespace

std::string ProtectData(const std::string& plain, std::string* err) {
  Key key;
  std::string why = "libsodium failed";
  if (sodium_init() < 0 || !UserKey(key, &why)) {
    if (err) *err = why;
    return {};
  }
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES +
                                    crypto_secretbox_MACBYTES + plain.size());
  randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), sealed.data(), key.bytes.data());
  std::string text(
      sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL),
      '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(strlen(text.c_str()));
  return kProtectedPrefix + text;
}

bool UnprotectData(const std::string& stored, std::string& plain,
                   std::string* err) {
  std::string_view text(stored);
  if (!text.starts_with(kProtectedPrefix)) return false;
  text.remove_prefix(strlen(kProtectedPrefix));
  // Whatever does not open stands for no password: its sealed text must
  // never be sent, or sealed again, as if it were one.
  plain.clear();
  auto opens_nothing = [err](std::string why) {
    if (err) *err = std::move(why);
    return true;
  };
  if (sodium_init() < 0) return opens_nothing("libsodium failed");
  std::vector<unsigned char> sealed(text.size());
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(sealed.data(), sealed.size(), text.data(), text.size(),
                        nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() ||
      length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return opens_nothing("the protected form is damaged");
  const std::string dir = KeyDir();
  if (dir.empty()) return opens_nothing("no configuration home");
  Key key;
  std::string why;
  if (ReadKey(dir + "/" + kKeyFile, key, &why) != KeyRead::kOk)
    return opens_nothing(why);
  std::string opened(
      length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(
          reinterpret_cast<unsigned char*>(opened.data()),
          sealed.data() + crypto_secretbox_NONCEBYTES,
          length - crypto_secretbox_NONCEBYTES, sealed.data(),
          key.bytes.data()) != 0)
    return opens_nothing("it was sealed under another key than " + dir + "/" +
                         kKeyFile);
  plain.assign(opened);
  sodium_memzero(opened.data(), opened.size());
  return true;
}
