#include "app/saver_app.h"

bool CSaverApp::DownloadFile(std::string, std::string, std::string, uint16_t) {
  return false;
}
