#include "app/saver_app.h"

std::string CSaverApp::EscapeSpaces(const std::string& text) const {
  return text;
}
std::string CSaverApp::PresentationQuery() const { return ""; }
