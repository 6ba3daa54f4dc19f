#include "app/saver_app.h"

void CSaverApp::LoadSettings() {}
void CSaverApp::SaveSettings() {}
