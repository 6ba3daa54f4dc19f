#include "platform/win_app.h"

int32_t CWinApp::GetProfileInt(const std::string&, const std::string&,
                               int32_t nDefault) {
  return nDefault;
}
std::string CWinApp::GetProfileString(const std::string&, const std::string&,
                                      const std::string& strDefault) {
  return strDefault;
}
bool CWinApp::WriteProfileInt(const std::string&, const std::string&, int32_t) {
  return false;
}
bool CWinApp::WriteProfileString(const std::string&, const std::string&,
                                 const std::string&) {
  return false;
}
