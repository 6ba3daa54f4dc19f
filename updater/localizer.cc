#include "app/saver_app.h"

bool CSaverApp::LocalizeResources(std::string&, std::string) { return false; }
bool CSaverApp::LocalizeAttribute(std::string, std::string, std::string&,
                                  std::string) {
  return false;
}
bool CSaverApp::FetchResource(std::string, std::string&) { return false; }
