// The file-backed settings store behind CWinApp's profile functions.
//
// A section's values.ini is a GKeyFile with one group, [Values]; each entry
// carries its type in its text, so that a value is never taken for the
// other type:
//
//   [Values]
//   Main path=sz:/home/anna/Data
//   Show period=dword:00000007
//   Old path=bytes:/home/anna/Caf%E9
//
// "dword:" is followed by hex digits of a 32-bit value, "sz:" by the text in
// GKeyFile's escaped form (line breaks, tabs and backslashes escaped). The
// file is UTF-8, so a text that is not is written as "bytes:" and the text
// with every byte outside printable ASCII, and "%" itself, as "%" and two
// upper-case hex digits; a reader that knows only "sz:" takes such a value
// as missing rather than as a wrong text, and still reads every other.
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/win_app.h"
#include "platform/xdg_dirs.h"

namespace {

constexpr char kValuesFile[] = "values.ini";
// Where a values file that no longer parses is kept when a write starts a
// fresh one, so that the user can still recover its text.
constexpr char kDamagedSuffix[] = ".damaged";
constexpr char kGroup[] = "Values";
constexpr std::string_view kIntTag = "dword:";
constexpr std::string_view kTextTag = "sz:";
constexpr std::string_view kBytesTag = "bytes:";

// A key directory name must stay one path component below its parent.
bool IsKeyName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// A value name must come back as the same single entry when the file is
// parsed again: no separators of the key-file syntax, no line breaks or
// other control characters, no blanks at either end (they are trimmed), no
// leading '#' (a comment).
bool IsValueName(const std::string& name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ' ||
      name.front() == '#' ||
      !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr))
    return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '=' || c == '[' || c == ']') return false;
  return true;
}

// The directory of one section of the store under `root`, with the key
// directories that were missing created unless `make` is false; empty when
// the store cannot be opened, with `*err` (may be null) saying why.
std::string OpenSection(const std::string& root, const std::string& product,
                        const std::string& app, const std::string& section,
                        bool make = true, std::string* err = nullptr) {
  if (!IsKeyName(product) || !IsKeyName(app) || !IsKeyName(section)) {
    if (err) *err = "no store key for \"" + app + "\"";
    return {};
  }
  if (root.empty()) {
    if (err) *err = "no home folder for the store";
    return {};
  }
  std::string dir = root + "/" + product + "/" + app + "/" + section;
  if (make && g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    if (err) *err = dir + ": " + g_strerror(errno);
    return {};
  }
  return dir;
}

enum class Loaded { kOk, kMissing, kDamaged, kUnreadable };

// Loads the values file at `path` into `file`; `*err` (may be null) says
// why for kUnreadable.
Loaded LoadValues(const std::string& path, GKeyFile* file,
                  std::string* err = nullptr) {
  g_autofree gchar* data = nullptr;
  gsize length = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_file_get_contents(path.c_str(), &data, &length, &error)) {
    if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
      return Loaded::kMissing;
    if (err) *err = error->message;
    return Loaded::kUnreadable;
  }
  return g_key_file_load_from_data(file, data, length, G_KEY_FILE_KEEP_COMMENTS,
                                   nullptr)
             ? Loaded::kOk
             : Loaded::kDamaged;
}

// The spellings under which `name` is stored, in file order. When a name
// appears more than once, the last entry counts, as with GKeyFile's own
// repeated keys.
std::vector<std::string> StoredNames(GKeyFile* file, const std::string& name) {
  std::vector<std::string> names;
  g_auto(GStrv) keys = g_key_file_get_keys(file, kGroup, nullptr, nullptr);
  for (gchar** key = keys; key && *key; ++key)
    if (g_ascii_strcasecmp(*key, name.c_str()) == 0) names.push_back(*key);
  return names;
}

// The unescaped text of one value ("dword:…" or "sz:…"); nothing when the
// section, its file or the value cannot be read.
std::optional<std::string> ReadValue(const std::string& dir,
                                     const std::string& entry) {
  if (dir.empty() || !IsValueName(entry)) return std::nullopt;
  g_autoptr(GKeyFile) file = g_key_file_new();
  if (LoadValues(dir + "/" + kValuesFile, file) != Loaded::kOk)
    return std::nullopt;
  std::vector<std::string> names = StoredNames(file, entry);
  if (names.empty()) return std::nullopt;
  g_autofree gchar* text =
      g_key_file_get_string(file, kGroup, names.back().c_str(), nullptr);
  if (!text) return std::nullopt;  // not UTF-8 or a broken escape
  return std::string(text);
}

// Writes every (name, text) of `entries` in one replace of the section's
// file, keeping its other entries; all or nothing. On false `*err` (may be
// null) says why.
bool WriteValues(
    const std::string& dir,
    const std::vector<std::pair<std::string, std::string>>& entries,
    std::string* err) {
  auto fail = [err](std::string reason) {
    if (err) *err = std::move(reason);
    return false;
  };
  for (const auto& [name, text] : entries)
    if (!IsValueName(name) ||
        !g_utf8_validate(text.data(), static_cast<gssize>(text.size()),
                         nullptr))
      return fail("\"" + name + "\": not a value the store can hold");
  const std::string path = dir + "/" + kValuesFile;
  g_autoptr(GKeyFile) file = g_key_file_new();
  std::string reason;
  switch (LoadValues(path, file, &reason)) {
    case Loaded::kOk:
    case Loaded::kMissing:
      break;
    case Loaded::kUnreadable:
      return fail(reason);
    case Loaded::kDamaged: {
      const std::string kept = path + kDamagedSuffix;
      g_unlink(kept.c_str());
      if (link(path.c_str(), kept.c_str()) != 0)
        return fail(kept + ": " + g_strerror(errno));
      g_key_file_unref(file);
      file = g_key_file_new();
      break;
    }
  }
  for (const auto& [name, text] : entries) {
    // Removing every spelling first puts the new entry last, where it
    // counts even over a repeated line that GKeyFile cannot remove.
    for (const std::string& stored : StoredNames(file, name))
      g_key_file_remove_key(file, kGroup, stored.c_str(), nullptr);
    g_key_file_set_string(file, kGroup, name.c_str(), text.c_str());
  }
  gsize length = 0;
  g_autofree gchar* data = g_key_file_to_data(file, &length, nullptr);
  g_autoptr(GError) error = nullptr;
  if (!g_file_set_contents_full(
          path.c_str(), data, static_cast<gssize>(length),
          static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                             G_FILE_SET_CONTENTS_DURABLE),
          0600, &error))
    return fail(error->message);
  return true;
}

// The entry text of one value: "dword:", "sz:" or "bytes:" and its
// payload; nothing for a text holding NUL, which no entry can carry.
std::optional<std::string> EntryText(const ProfileValue& v) {
  if (const int32_t* n = std::get_if<int32_t>(&v.value)) {
    g_autofree gchar* text = g_strdup_printf(
        "%s%08x", std::string(kIntTag).c_str(), static_cast<uint32_t>(*n));
    return std::string(text);
  }
  const std::string& text = std::get<std::string>(v.value);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return std::string(kTextTag) + text;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out(kBytesTag);
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

// The bytes of a "bytes:" payload; nothing when an escape is broken.
std::optional<std::string> Unescape(std::string_view payload) {
  std::string out;
  for (size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] != '%') {
      out += payload[i];
      continue;
    }
    if (i + 2 >= payload.size()) return std::nullopt;
    const int high = g_ascii_xdigit_value(payload[i + 1]);
    const int low = g_ascii_xdigit_value(payload[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// The 32-bit value of "dword:" and one or more hex digits.
std::optional<uint32_t> ParseInt(std::string_view text) {
  if (!text.starts_with(kIntTag)) return std::nullopt;
  text.remove_prefix(kIntTag.size());
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit = g_ascii_xdigit_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(digit);
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// The text a "sz:" or "bytes:" entry holds; `default_value` for none, another
// type or a broken escape.
std::string TextOf(const std::optional<std::string>& text,
                   const std::string& default_value) {
  if (!text) return default_value;
  std::string_view stored(*text);
  if (stored.starts_with(kTextTag))
    return std::string(stored.substr(kTextTag.size()));
  if (!stored.starts_with(kBytesTag)) return default_value;
  std::optional<std::string> bytes = Unescape(stored.substr(kBytesTag.size()));
  return bytes ? *bytes : default_value;
}

// Writes every value of `values` in one replace of the file of the section
// directory `dir` ("" when it could not be opened: `*err` says why); all or
// nothing. On false `*err` (may be null) says why.
bool WriteEntries(const std::string& dir,
                  const std::vector<ProfileValue>& values, std::string* err) {
  if (dir.empty()) return false;
  std::vector<std::pair<std::string, std::string>> entries;
  for (const ProfileValue& v : values) {
    std::optional<std::string> text = EntryText(v);
    if (!text) {
      if (err) *err = "\"" + v.name + "\": a text with a NUL byte";
      return false;
    }
    entries.emplace_back(v.name, std::move(*text));
  }
  return WriteValues(dir, entries, err);
}

}  // namespace

int32_t CWinApp::GetProfileInt(const std::string& section,
                               const std::string& entry,
                               int32_t default_value) {
  std::optional<std::string> text = ReadValue(
      OpenSection(UserConfigHome(), registry_key, app_name, section), entry);
  if (!text) return default_value;
  std::optional<uint32_t> value = ParseInt(*text);
  return value ? static_cast<int32_t>(*value) : default_value;
}

std::string CWinApp::GetProfileString(const std::string& section,
                                      const std::string& entry,
                                      const std::string& default_value) {
  return TextOf(
      ReadValue(OpenSection(UserConfigHome(), registry_key, app_name, section),
                entry),
      default_value);
}

bool CWinApp::WriteProfileInt(const std::string& section,
                              const std::string& entry, int32_t value) {
  return WriteProfileValues(section, {{entry, value}});
}

bool CWinApp::WriteProfileString(const std::string& section,
                                 const std::string& entry,
                                 const std::string& value) {
  return WriteProfileValues(section, {{entry, value}});
}

bool CWinApp::WriteProfileValues(const std::string& section,
                                 const std::vector<ProfileValue>& values,
                                 std::string* err) {
  return WriteEntries(
      OpenSection(UserConfigHome(), registry_key, app_name, section, true, err),
      values, err);
}

std::string GetStateString(const std::string& product, const std::string& app,
                           const std::string& section, const std::string& entry,
                           const std::string& default_value) {
  return TextOf(
      ReadValue(OpenSection(UserStateHome(), product, app, section, false),
                entry),
      default_value);
}

bool WriteStateValues(const std::string& product, const std::string& app,
                      const std::string& section,
                      const std::vector<ProfileValue>& values) {
  return WriteEntries(OpenSection(UserStateHome(), product, app, section),
                      values, nullptr);
}
