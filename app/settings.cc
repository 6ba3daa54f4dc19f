// The settings record: loaded from the store once at start, written back by
// the settings dialog.
#include <algorithm>

#include "app/saver_app.h"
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

// The data folder of a program called `app_name` when none is stored. Not
// the working directory: a launcher starts the saver in the user's home or
// anywhere, and a Data folder there may be the user's own, whose 1 and 2
// the rotation would delete. In the data home the saver, a timed -D and
// the dialog agree wherever they are started. Without any known home the
// folder is relative to the working directory, still in a folder of the
// product's name.
std::string DefaultMainPath(const std::string& app_name) {
  const std::string data_home = UserDataHome();
  return (data_home.empty() ? "" : data_home + "/") + kProductKey + "/" +
         app_name + "/Data";
}

}  // namespace

void CSaverApp::LoadSettings() {
  const std::string default_main_path = DefaultMainPath(m_strAppName);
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
  m_nCurDataDir = std::max(SetOnShowIndex(), 0);
  m_nCurPage = -1;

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
