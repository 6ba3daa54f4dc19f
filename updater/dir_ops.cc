#include "app/saver_app.h"

bool CSaverApp::MakeDirs(const std::string&) const { return false; }
bool CSaverApp::DeleteTree(const std::string&) const { return true; }
