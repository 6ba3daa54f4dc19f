// The settings record: the fifteen stored settings of the saver as one
// value, how they are loaded from the per-user store and saved back, and
// the snapshot of them that an update cycle reads.
//
// The store is the profile of a CWinApp (platform/win_app.h): the product
// key kProductKey, the application name, the section "Settings". The
// fields keep the design's names (HACKING.md, "Naming").
//
// Ownership: a plain value; whoever holds one owns it. The start-up owns
// the one a run uses; the windows get it by reference.
//
// Thread: LoadSettings and SaveSettings on the UI thread (the store is not
// locked); CycleInputOf on any.
//
// Failure: nothing throws. A value that is missing or damaged in the store
// reads as its default; a failed save returns false and leaves the store
// as it was.
#ifndef TALVENNA_CORE_SETTINGS_H_
#define TALVENNA_CORE_SETTINGS_H_

#include <cstdint>
#include <string>

#include "platform/win_app.h"
#include "updater/cycle_types.h"

// The product's web server, host of the two fixed addresses and of the site
// address shown in the settings dialog.
inline constexpr char kProductHost[] = "www.talvenna.example";

struct SaverSettings {
  std::string m_strMainPath;
  std::string m_strRssUrl;
  std::string m_strTemplateUrl;
  bool m_bHttpAuth = false;  // stored and edited only; credentials go anyway
  std::string m_strHttpUser;
  std::string m_strHttpPassword;  // plain, in memory only
  int32_t m_nDownloadPeriod = 7200;
  int32_t m_nShowPeriod = 7;
  bool m_bTemplateFromRss = true;
  std::string m_strTitleFont;
  int32_t m_nTitleSize = 20;
  std::string m_strTextFont;
  int32_t m_nTextSize = 12;
  int32_t m_nImgHeight = 3;
  int32_t m_nImgWidth = 4;
};

// The settings of `store`'s application, after selecting its product key;
// reading changes nothing in the store. The feed and template addresses
// are the built-in ones whatever is stored; a Main path that is missing,
// empty or relative reads as the default data folder (README, "Where the
// pages live"). A stored value that is not protected is the plain
// password; a protected one that does not open (platform/protect.h) reads
// as none, with `*password_err` (may be null) saying why, else left as it
// was.
SaverSettings LoadSettings(CWinApp& store, std::string* password_err = nullptr);

// Writes every field of `settings` to `store` in one replace of its file,
// the password only in protected form. True when the file was replaced; on
// false the store is unchanged and `*err` (may be null) says why on one
// line: also when the password cannot be protected ("the password cannot
// be stored protected: <key path>: <reason>").
bool SaveSettings(CWinApp& store, const SaverSettings& settings,
                  std::string* err = nullptr);

// What a cycle reads beside the settings record: who asks, where the
// private HTTP cache lives (platform/http_cache.h; "" for none), and how
// long a transfer may wait for a connection or for the next byte.
struct TransferSetup {
  std::string user_agent;
  std::string cache_folder;
  long connect_timeout_sec = 60;
  long stall_timeout_sec = 60;
};

// The snapshot of everything a cycle reads, taken from `settings` and
// `transfer` now: addresses, presentation, credentials, the cache (its
// answers fresh for at most the download period, DownloadPeriodMs) and
// time-outs; no cancel flag, no set on show and the default bounds.
CycleInput CycleInputOf(const SaverSettings& settings,
                        const TransferSetup& transfer);

#endif  // TALVENNA_CORE_SETTINGS_H_
