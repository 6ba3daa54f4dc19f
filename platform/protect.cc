#include "platform/protect.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/scoped_fd.h"
#include "platform/win_app.h"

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

enum class KeyRead { kOk, kMissing, kWrongSize, kUnreadable };

KeyRead ReadKey(const std::string& path, Key& key) {
  gchar* data = nullptr;
  gsize length = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_file_get_contents(path.c_str(), &data, &length, &error))
    return g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)
               ? KeyRead::kMissing
               : KeyRead::kUnreadable;
  KeyRead result =
      length == key.bytes.size() ? KeyRead::kOk : KeyRead::kWrongSize;
  if (result == KeyRead::kOk) memcpy(key.bytes.data(), data, length);
  sodium_memzero(data, length);
  g_free(data);
  return result;
}

// Puts a fresh random key at `path` in one step, so that a reader sees no
// key or a whole one: written and synced under a temporary name, then
// linked to `path`, which leaves a key another process made first in place.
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
  g_unlink(temp.c_str());
  // The new name must outlive a crash as well as the key's bytes.
  const ScopedFd dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.valid()) fsync(dir_fd.get());
  return ok;
}

// The user's key, made when there is none. A file of the wrong size there
// cannot be a key, but it may be one the user can still mend, so it is
// moved aside rather than overwritten. False when no key can be had.
bool UserKey(Key& key) {
  const std::string dir = KeyDir();
  if (dir.empty() || g_mkdir_with_parents(dir.c_str(), 0700) != 0) return false;
  const std::string path = dir + "/" + kKeyFile;
  switch (ReadKey(path, key)) {
    case KeyRead::kOk:
      return true;
    case KeyRead::kUnreadable:
      return false;
    case KeyRead::kWrongSize: {
      const std::string kept = path + kDamagedSuffix;
      // Another process may have moved it aside first.
      if (g_rename(path.c_str(), kept.c_str()) != 0 && errno != ENOENT)
        return false;
      [[fallthrough]];
    }
    case KeyRead::kMissing:
      if (!InstallKey(dir, path)) return false;
      break;
  }
  // Read back what is there now: after a lost race, the other key.
  return ReadKey(path, key) == KeyRead::kOk;
}

}  // namespace

std::string ProtectData(const std::string& plain) {
  Key key;
  if (sodium_init() < 0 || !UserKey(key)) return {};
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

bool UnprotectData(const std::string& stored, std::string& plain) {
  std::string_view text(stored);
  if (!text.starts_with(kProtectedPrefix)) return false;
  text.remove_prefix(strlen(kProtectedPrefix));
  // Whatever does not open stands for no password: its sealed text must
  // never be sent, or sealed again, as if it were one.
  plain.clear();
  if (sodium_init() < 0) return true;
  std::vector<unsigned char> sealed(text.size());
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(sealed.data(), sealed.size(), text.data(), text.size(),
                        nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() ||
      length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return true;
  const std::string dir = KeyDir();
  Key key;
  if (dir.empty() || ReadKey(dir + "/" + kKeyFile, key) != KeyRead::kOk)
    return true;
  std::string opened(
      length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(
          reinterpret_cast<unsigned char*>(opened.data()),
          sealed.data() + crypto_secretbox_NONCEBYTES,
          length - crypto_secretbox_NONCEBYTES, sealed.data(),
          key.bytes.data()) != 0)
    return true;
  plain.assign(opened);
  sodium_memzero(opened.data(), opened.size());
  return true;
}
