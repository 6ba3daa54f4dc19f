// The file-backed settings store behind CWinApp's profile functions.
//
// A section's values.ini is a GKeyFile with one group, [Values]; each entry
// carries its type in its text, so that a value is never taken for the
// other type:
//
//   [Values]
//   Main path=sz:/home/anna/Data
//   Show period=dword:00000007
//
// "dword:" is followed by hex digits of a 32-bit value, "sz:" by the text in
// GKeyFile's escaped form (line breaks, tabs and backslashes escaped).
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/win_app.h"

namespace {

constexpr char kValuesFile[] = "values.ini";
// Where a values file that no longer parses is kept when a write starts a
// fresh one, so that the user can still recover its text.
constexpr char kDamagedSuffix[] = ".damaged";
constexpr char kGroup[] = "Values";
constexpr std::string_view kIntTag = "dword:";
constexpr std::string_view kTextTag = "sz:";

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

// The directory of one section, with the key directories that were missing
// created; empty when the store cannot be opened.
std::string OpenSection(const std::string& product, const std::string& app,
                        const std::string& section) {
  if (!IsKeyName(product) || !IsKeyName(app) || !IsKeyName(section)) return {};
  std::string root = UserConfigHome();
  if (root.empty()) return {};
  std::string dir = root + "/" + product + "/" + app + "/" + section;
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return {};
  return dir;
}

enum class Loaded { kOk, kMissing, kDamaged, kUnreadable };

Loaded LoadValues(const std::string& path, GKeyFile* file) {
  g_autofree gchar* data = nullptr;
  gsize length = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_file_get_contents(path.c_str(), &data, &length, &error))
    return g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)
               ? Loaded::kMissing
               : Loaded::kUnreadable;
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

bool WriteValue(const std::string& dir, const std::string& entry,
                const std::string& text) {
  if (dir.empty() || !IsValueName(entry) ||
      text.find('\0') != std::string::npos ||
      !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return false;
  const std::string path = dir + "/" + kValuesFile;
  g_autoptr(GKeyFile) file = g_key_file_new();
  switch (LoadValues(path, file)) {
    case Loaded::kOk:
    case Loaded::kMissing:
      break;
    case Loaded::kUnreadable:
      return false;
    case Loaded::kDamaged: {
      const std::string kept = path + kDamagedSuffix;
      g_unlink(kept.c_str());
      if (link(path.c_str(), kept.c_str()) != 0) return false;
      g_key_file_unref(file);
      file = g_key_file_new();
      break;
    }
  }
  // Removing every spelling first puts the new entry last, where it counts
  // even over a repeated line that GKeyFile cannot remove.
  for (const std::string& name : StoredNames(file, entry))
    g_key_file_remove_key(file, kGroup, name.c_str(), nullptr);
  g_key_file_set_string(file, kGroup, entry.c_str(), text.c_str());
  gsize length = 0;
  g_autofree gchar* data = g_key_file_to_data(file, &length, nullptr);
  return g_file_set_contents_full(
      path.c_str(), data, static_cast<gssize>(length),
      static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                         G_FILE_SET_CONTENTS_DURABLE),
      0600, nullptr);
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

}  // namespace

namespace {

// $`variable` when it is an absolute path, else the home directory followed
// by `under_home`; empty when neither is known.
std::string BaseDirectory(const char* variable, const char* under_home) {
  const char* base = getenv(variable);
  if (base && base[0] == '/') return base;
  const char* home = getenv("HOME");
  std::string dir = home && home[0] == '/' ? home : g_get_home_dir();
  if (dir.empty() || dir[0] != '/') return {};
  return dir + under_home;
}

}  // namespace

std::string UserConfigHome() {
  return BaseDirectory("XDG_CONFIG_HOME", "/.config");
}

std::string UserDataHome() {
  return BaseDirectory("XDG_DATA_HOME", "/.local/share");
}

int32_t CWinApp::GetProfileInt(const std::string& section,
                               const std::string& entry, int32_t nDefault) {
  std::optional<std::string> text =
      ReadValue(OpenSection(m_strRegistryKey, m_strAppName, section), entry);
  if (!text) return nDefault;
  std::optional<uint32_t> value = ParseInt(*text);
  return value ? static_cast<int32_t>(*value) : nDefault;
}

std::string CWinApp::GetProfileString(const std::string& section,
                                      const std::string& entry,
                                      const std::string& strDefault) {
  std::optional<std::string> text =
      ReadValue(OpenSection(m_strRegistryKey, m_strAppName, section), entry);
  if (!text || !std::string_view(*text).starts_with(kTextTag))
    return strDefault;
  return text->substr(kTextTag.size());
}

bool CWinApp::WriteProfileInt(const std::string& section,
                              const std::string& entry, int32_t nValue) {
  g_autofree gchar* text = g_strdup_printf(
      "%s%08x", std::string(kIntTag).c_str(), static_cast<uint32_t>(nValue));
  return WriteValue(OpenSection(m_strRegistryKey, m_strAppName, section), entry,
                    text);
}

bool CWinApp::WriteProfileString(const std::string& section,
                                 const std::string& entry,
                                 const std::string& strValue) {
  return WriteValue(OpenSection(m_strRegistryKey, m_strAppName, section), entry,
                    std::string(kTextTag) + strValue);
}
