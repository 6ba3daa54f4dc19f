#include "core/settings.h"

#include "core/saver_session.h"
#include "platform/protect.h"
#include "platform/xdg_dirs.h"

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

SaverSettings LoadSettings(CWinApp& store, std::string* password_err) {
  store.SetRegistryKey(kProductKey);
  const SaverSettings defaults;
  SaverSettings s;
  // A relative path would name a folder under whatever directory the saver
  // happens to be started in, whose 1 and 2 the rotation would then delete,
  // and an empty one the data directories /0, /1 and /2; both read as the
  // default. The store keeps what it holds.
  s.m_strMainPath = store.GetProfileString(kSection, kMainPath, "");
  if (!s.m_strMainPath.starts_with('/'))
    s.m_strMainPath = DefaultMainPath(store.app_name);
  // The feed and template addresses are built in; the stored ones are only
  // ever written.
  s.m_strRssUrl = std::string("http://") + kProductHost + "/rss.html";
  s.m_strTemplateUrl =
      std::string("http://") + kProductHost + "/rss/rss_news_item.html";
  s.m_strTitleFont = store.GetProfileString(kSection, kTitleFont, kDefaultFont);
  s.m_nTitleSize =
      store.GetProfileInt(kSection, kTitleSize, defaults.m_nTitleSize);
  s.m_strTextFont = store.GetProfileString(kSection, kTextFont, kDefaultFont);
  s.m_nTextSize =
      store.GetProfileInt(kSection, kTextSize, defaults.m_nTextSize);
  s.m_nImgHeight =
      store.GetProfileInt(kSection, kImgHeight, defaults.m_nImgHeight);
  s.m_nImgWidth =
      store.GetProfileInt(kSection, kImgWidth, defaults.m_nImgWidth);
  s.m_bTemplateFromRss =
      store.GetProfileInt(kSection, kExternalTemplateUrl, 1) == 1;
  s.m_bHttpAuth = store.GetProfileInt(kSection, kHttpAuth, 0) == 1;
  s.m_strHttpUser = store.GetProfileString(kSection, kHttpUser, "");
  const std::string stored_password =
      store.GetProfileString(kSection, kHttpPasswd, "");
  if (!UnprotectData(stored_password, s.m_strHttpPassword, password_err))
    s.m_strHttpPassword = stored_password;
  s.m_nDownloadPeriod = store.GetProfileInt(kSection, kDownloadPeriod,
                                            defaults.m_nDownloadPeriod);
  s.m_nShowPeriod =
      store.GetProfileInt(kSection, kShowPeriod, defaults.m_nShowPeriod);
  return s;
}

bool SaveSettings(CWinApp& store, const SaverSettings& s, std::string* err) {
  // One replace of the store file: a crash during a save leaves the old
  // values or the new ones, never a mixture, and a save costs one durable
  // write.
  std::vector<ProfileValue> values = {
      {kMainPath, s.m_strMainPath},   {kRssUrl, s.m_strRssUrl},
      {kTempUrl, s.m_strTemplateUrl}, {kHttpAuth, s.m_bHttpAuth ? 1 : 0},
      {kHttpUser, s.m_strHttpUser},
  };
  // The password never goes to the store in plain form, and a save that
  // cannot protect it fails rather than drop it unseen.
  std::string why;
  std::string protected_password = ProtectData(s.m_strHttpPassword, &why);
  if (protected_password.empty()) {
    if (err) *err = "the password cannot be stored protected: " + why;
    return false;
  }
  values.push_back({kHttpPasswd, std::move(protected_password)});
  values.insert(values.end(),
                {{kDownloadPeriod, s.m_nDownloadPeriod},
                 {kShowPeriod, s.m_nShowPeriod},
                 {kExternalTemplateUrl, s.m_bTemplateFromRss ? 1 : 0},
                 {kTitleFont, s.m_strTitleFont},
                 {kTitleSize, s.m_nTitleSize},
                 {kTextFont, s.m_strTextFont},
                 {kTextSize, s.m_nTextSize},
                 {kImgHeight, s.m_nImgHeight},
                 {kImgWidth, s.m_nImgWidth}});
  return store.WriteProfileValues(kSection, values, err);
}

CycleInput CycleInputOf(const SaverSettings& s, const TransferSetup& transfer) {
  return {.rss_url = s.m_strRssUrl,
          .template_url = s.m_strTemplateUrl,
          .template_from_rss = s.m_bTemplateFromRss,
          .presentation = {.title_font = s.m_strTitleFont,
                           .title_size = s.m_nTitleSize,
                           .text_font = s.m_strTextFont,
                           .text_size = s.m_nTextSize,
                           .img_height = s.m_nImgHeight,
                           .img_width = s.m_nImgWidth},
          .transfer = {.user_agent = transfer.user_agent,
                       .user = s.m_strHttpUser,
                       .password = s.m_strHttpPassword,
                       .connect_timeout_sec = transfer.connect_timeout_sec,
                       .stall_timeout_sec = transfer.stall_timeout_sec},
          .cache_folder = transfer.cache_folder,
          .cache_fresh_sec = DownloadPeriodMs(s.m_nDownloadPeriod) / 1000};
}
