// The settings record: loaded from the store once at start, written back by
// the settings dialog.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/saver_app.h"
#include "platform/dir_search.h"
#include "platform/protect.h"

namespace {

constexpr char kSection[] = "Settings";

constexpr char kMainPath[] = "Main path";
constexpr char kRssUrl[] = "RSS URL";
constexpr char kTempUrl[] = "Temp URL";
constexpr char kHttpAuth[] = "HTTP auth";
constexpr char kHttpUser[] = "HTTP user name";
constexpr char kHttpPasswd[] = "HTTP passwd";
constexpr char kDownloadPeriod[] = "Download period";
constexpr char kShowPeriod[] = "Show period";
constexpr char kExternalTemplateUrl[] = "External template URL";
constexpr char kTitleFont[] = "Title font";
constexpr char kTitleSize[] = "Title size";
constexpr char kTextFont[] = "Text font";
constexpr char kTextSize[] = "Text size";
constexpr char kImgHeight[] = "Img height";
constexpr char kImgWidth[] = "Img width";

constexpr char kDefaultFont[] = "Times New Roman";
constexpr int32_t kDataDirCount = 3;

// The process's working directory; empty when it cannot be had (it was
// removed, say), which puts the default data folder at /Data.
std::string CurrentDirectory() {
  char* cwd = getcwd(nullptr, 0);
  std::string dir = cwd ? cwd : "";
  free(cwd);
  return dir;
}

// The number of the data directory called `name`, compared byte for byte
// with the decimal texts 0, 1 and 2; -1 for any other name.
int32_t DataDirNumber(const std::string& name) {
  for (int32_t i = 0; i < kDataDirCount; ++i)
    if (name == std::to_string(i)) return i;
  return -1;
}

}  // namespace

void CSaverApp::LoadSettings() {
  const std::string default_main_path = CurrentDirectory() + "/Data";
  SetRegistryKey(kProductKey);
  m_strMainPath = GetProfileString(kSection, kMainPath, default_main_path);
  // The feed and template addresses are built in; the stored ones are only
  // ever written.
  m_strRssUrl = std::string("http://") + kProductHost + "/rss.html";
  m_strTemplateUrl =
      std::string("http://") + kProductHost + "/rss/rss_news_item.html";
  m_strTitleFont = GetProfileString(kSection, kTitleFont, kDefaultFont);
  m_nTitleSize = GetProfileInt(kSection, kTitleSize, 20);
  m_strTextFont = GetProfileString(kSection, kTextFont, kDefaultFont);
  m_nTextSize = GetProfileInt(kSection, kTextSize, 12);
  m_nImgHeight = GetProfileInt(kSection, kImgHeight, 3);
  m_nImgWidth = GetProfileInt(kSection, kImgWidth, 4);
  m_bTemplateFromRss = GetProfileInt(kSection, kExternalTemplateUrl, 1) == 1;

  for (int32_t i = 0; i < kDataDirCount; ++i)
    m_strDataDirs[i] = m_strMainPath + "/" + std::to_string(i);
  m_nCurDataDir = 0;
  m_nCurPage = -1;
  // The set on show is in the first entry named exactly 0, 1 or 2; the kind
  // of entry does not matter.
  std::vector<CFindEntry> entries;
  FindFiles(m_strMainPath, "*", entries);
  auto named = std::find_if(
      entries.begin(), entries.end(),
      [](const CFindEntry& e) { return DataDirNumber(e.name) >= 0; });
  if (named != entries.end()) m_nCurDataDir = DataDirNumber(named->name);

  m_bHttpAuth = GetProfileInt(kSection, kHttpAuth, 0) == 1;
  m_strHttpUser = GetProfileString(kSection, kHttpUser, "");
  const std::string stored_password =
      GetProfileString(kSection, kHttpPasswd, "");
  if (!UnprotectData(stored_password, m_strHttpPassword))
    m_strHttpPassword = stored_password;
  m_nDownloadPeriod = GetProfileInt(kSection, kDownloadPeriod, 7200);
  m_nShowPeriod = GetProfileInt(kSection, kShowPeriod, 7);
}

void CSaverApp::SaveSettings() {
  // One replace of the store file: a crash during a save leaves the old
  // values or the new ones, never a mixture, and a save costs one durable
  // write.
  std::vector<ProfileValue> values = {
      {kMainPath, m_strMainPath},   {kRssUrl, m_strRssUrl},
      {kTempUrl, m_strTemplateUrl}, {kHttpAuth, m_bHttpAuth ? 1 : 0},
      {kHttpUser, m_strHttpUser},
  };
  // The password never goes to the store in plain form: when it cannot be
  // protected, the stored value stays as it was.
  std::string protected_password = ProtectData(m_strHttpPassword);
  if (!protected_password.empty())
    values.push_back({kHttpPasswd, std::move(protected_password)});
  values.insert(values.end(),
                {{kDownloadPeriod, m_nDownloadPeriod},
                 {kShowPeriod, m_nShowPeriod},
                 {kExternalTemplateUrl, m_bTemplateFromRss ? 1 : 0},
                 {kTitleFont, m_strTitleFont},
                 {kTitleSize, m_nTitleSize},
                 {kTextFont, m_strTextFont},
                 {kTextSize, m_nTextSize},
                 {kImgHeight, m_nImgHeight},
                 {kImgWidth, m_nImgWidth}});
  WriteProfileValues(kSection, values);
}
