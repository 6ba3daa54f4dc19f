#include "app/saver_app.h"

bool CSaverApp::UpdateContent(std::string) { return false; }
