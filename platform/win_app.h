// CWinApp: the thin application base of the Linux layer: the application
// name (the running executable's file name without directory and
// extension), the command line, the exit status, and the profile functions
// that read and write the settings store.
//
// The store (its layout and file format are README's "Settings") is a tree
// of directories under UserConfigHome (platform/xdg_dirs.h): the product
// key (SetRegistryKey), the application name, then the section, whose
// values are typed entries in values.ini. Every call opens the path anew
// and makes the key directories that are missing (mode 0700), also to
// read. Value names compare without regard to ASCII case. A write replaces
// values.ini atomically and durably (mode 0600), keeping its other values;
// a text value holds any bytes but NUL.
//
// Thread: the UI thread only; nothing here is locked.
//
// Failure: nothing throws. A store that cannot be opened or read, or a
// value that is damaged or of the other type, yields the default, and a
// read never changes the file; a failed write returns false and changes
// nothing.
#ifndef TALVENNA_PLATFORM_WIN_APP_H_
#define TALVENNA_PLATFORM_WIN_APP_H_

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// One typed value of the settings store: a 32-bit integer or a text.
struct ProfileValue {
  std::string name;
  std::variant<int32_t, std::string> value;
};

class CWinApp {
 public:
  CWinApp();
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // The program's start-up routine. Returning false means: run no message
  // loop, end the process with `exit_code`.
  virtual bool InitInstance() = 0;

  // Selects the product key under which the profile functions work.
  void SetRegistryKey(const std::string& company);

  int32_t GetProfileInt(const std::string& section, const std::string& entry,
                        int32_t default_value);
  std::string GetProfileString(const std::string& section,
                               const std::string& entry,
                               const std::string& default_value);
  bool WriteProfileInt(const std::string& section, const std::string& entry,
                       int32_t value);
  bool WriteProfileString(const std::string& section, const std::string& entry,
                          const std::string& value);
  // Writes every value of `values` (the last one counts when a name comes
  // twice) in one replace of the section's file: all of them or, on false,
  // none, with `*err` (may be null) saying why on one line.
  bool WriteProfileValues(const std::string& section,
                          const std::vector<ProfileValue>& values,
                          std::string* err = nullptr);

  // Sets `cmd_line` from the program's arguments (argv[1..]) joined by
  // single blanks, with leading blanks and control characters removed.
  void SetCommandLine(int argc, char** argv);

  std::string app_name;      // executable name without directory/extension
  std::string cmd_line;      // see SetCommandLine
  std::string registry_key;  // product key; empty until SetRegistryKey
  int exit_code = 0;         // the process exit status after InitInstance
};

// The application name of an executable path: its file name without
// directory and without the last extension.
std::string AppNameFromPath(const std::string& path);

// The state store: the same tree and file as the settings store, with the
// same rules, under the user's state home (UserStateHome) rather than the
// configuration home, for what the program records of its own runs, which
// is no setting: `product`, then `app`, then `section`. Only a write makes
// the folders that are missing: a read leaves the state home as it is.
std::string GetStateString(const std::string& product, const std::string& app,
                           const std::string& section, const std::string& entry,
                           const std::string& default_value);
bool WriteStateValues(const std::string& product, const std::string& app,
                      const std::string& section,
                      const std::vector<ProfileValue>& values);

// Runs app.InitInstance() on the command line of argv and returns the exit
// status for main().
int AfxWinMain(CWinApp& app, int argc, char** argv);

#endif  // TALVENNA_PLATFORM_WIN_APP_H_
