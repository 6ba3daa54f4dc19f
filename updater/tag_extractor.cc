#include "app/saver_app.h"

int CSaverApp::ExtractTag(const std::string&, const std::string&, std::string&,
                          int, TagWalk*) const {
  return -1;
}
