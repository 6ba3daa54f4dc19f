#include "platform/win_app.h"

#include "platform/read_link.h"

namespace {

// The program's installed name stands in where /proc cannot say.
std::string RunningExecutable() {
  std::string path;
  return RunningExecutablePath(&path) ? path : "talvenna-saver";
}

}  // namespace

std::string AppNameFromPath(const std::string& path) {
  // Without a "/", npos + 1 wraps to 0 and the whole path is the name.
  std::string name = path.substr(path.find_last_of('/') + 1);
  size_t dot = name.find_last_of('.');
  // A dot in first place starts a hidden name, not an extension: ".app" stays, "a.b.c" becomes
  // "a.b".
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

CWinApp::CWinApp() : app_name(AppNameFromPath(RunningExecutable())) {}

CWinApp::~CWinApp() = default;

void CWinApp::SetRegistryKey(const std::string& company) {
  registry_key = company;
}

void CWinApp::SetCommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  size_t first = 0;
  while (first < line.size() && static_cast<unsigned char>(line[first]) <= 0x20)
    ++first;
  cmd_line = line.substr(first);
}

int AfxWinMain(CWinApp& app, int argc, char** argv) {
  app.SetCommandLine(argc, argv);
  app.InitInstance();
  return app.exit_code;
}
