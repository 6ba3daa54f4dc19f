// The application's side of the content updater: the design's operations
// as forwarders on the settings record, the data-directory rotation and
// page list, and the update step.
#include <fcntl.h>

#include <cstdio>
#include <iterator>

#include "app/saver_app.h"
#include "platform/url.h"

// ---- Forwarders ------------------------------------------------------------

int CSaverApp::ExtractTag(const std::string& text, const std::string& tag,
                          std::string& out, int start, TagWalk* walk) const {
  return ::ExtractTag(text, tag, out, start, walk);
}

std::string CSaverApp::EscapeSpaces(const std::string& text) const {
  return ::EscapeSpaces(text);
}

std::string CSaverApp::PresentationQuery() const {
  return ::PresentationQuery(CycleInputOf().presentation);
}

bool CSaverApp::DownloadFile(std::string localPath, std::string server,
                             std::string object, uint16_t port) {
  return ::DownloadFile(TransferPolicy(), AT_FDCWD, localPath, server, object,
                        port, nullptr);
}

// The forwarders that take a folder by its path open it once, without
// following a link as its last component, and work through that handle.
bool CSaverApp::LocalizeResources(std::string& text, std::string dir) {
  const ScopedFd folder = OpenDirAt(AT_FDCWD, dir);
  return ::LocalizeResources(TransferPolicy(), text, dir, folder.get(),
                             nullptr);
}

bool CSaverApp::LocalizeAttribute(std::string prefix, std::string suffix,
                                  std::string& text, std::string dir) {
  const ScopedFd folder = OpenDirAt(AT_FDCWD, dir);
  return ::LocalizeAttribute(TransferPolicy(), prefix, suffix, text, dir,
                             folder.get(), nullptr);
}

bool CSaverApp::FetchResource(std::string url, std::string& localPath) {
  const ScopedFd folder = OpenDirAt(AT_FDCWD, localPath);
  return ::FetchResource(TransferPolicy(), url, folder.get(), localPath,
                         nullptr);
}

bool CSaverApp::UpdateContent(std::string dir, std::string* err) {
  return ::UpdateContent(CycleInputOf(), dir, err);
}

bool CSaverApp::MakeDirs(const std::string& path) const {
  return ::MakeDirs(path);
}

bool CSaverApp::DeleteTree(const std::string& dir) const {
  return ::DeleteTree(dir);
}

int CSaverApp::CountPages(const std::string& dir) const {
  return ::CountPages(dir);
}

CycleInput CSaverApp::CycleInputOf() const {
  return {.rss_url = m_strRssUrl,
          .template_url = m_strTemplateUrl,
          .template_from_rss = m_bTemplateFromRss,
          .presentation = {.title_font = m_strTitleFont,
                           .title_size = m_nTitleSize,
                           .text_font = m_strTextFont,
                           .text_size = m_nTextSize,
                           .img_height = m_nImgHeight,
                           .img_width = m_nImgWidth},
          .user_agent = m_strAppName,
          .user = m_strHttpUser,
          .password = m_strHttpPassword,
          .connect_timeout_sec = connect_timeout_sec_,
          .stall_timeout_sec = stall_timeout_sec_,
          .cancel = &cancel_transfers_};
}

FetchPolicy CSaverApp::TransferPolicy() const {
  std::vector<std::string> hosts;
  for (const std::string* address : {&m_strRssUrl, &m_strTemplateUrl}) {
    ParsedUrl parsed;
    if (ParseUrl(*address, parsed)) hosts.push_back(parsed.server);
  }
  return FetchPolicyOf(CycleInputOf(), std::move(hosts));
}

// ---- Data directories and page list ----------------------------------------

int CSaverApp::NextDataDirIndex() const {
  // 0 is only ever a starting directory: after it the rotation alternates
  // between 1 and 2.
  return m_nCurDataDir + 2 <= 3 ? m_nCurDataDir + 1 : 1;
}

int CSaverApp::SetOnShowIndex() const {
  // A set that a crash, a kill or a power cut cut short is never shown,
  // and the next update that targets its directory empties it.
  for (int i = 0; i < static_cast<int>(std::size(m_strDataDirs)); ++i)
    if (IsCompleteSet(m_strDataDirs[i])) return i;
  return -1;
}

std::string CSaverApp::CurrentDataDir() const {
  return m_strDataDirs[m_nCurDataDir];
}

bool CSaverApp::LoadPageList(const std::string& dir) {
  if (ListPages(dir, &m_astrPages)) m_nCurPage = -1;
  return true;
}

int CSaverApp::NextPageIndex() const {
  const int next = m_nCurPage + 1;
  return next < static_cast<int>(m_astrPages.size()) ? next : 0;
}

void CSaverApp::SetUpdating(bool updating) { m_bUpdating = updating; }

bool CSaverApp::IsUpdating() const { return m_bUpdating; }

// ---- Update step -----------------------------------------------------------

int CSaverApp::BeginUpdate() {
  SetUpdating(true);
  cycle_input_ = CycleInputOf();
  return NextDataDirIndex();
}

bool CSaverApp::RunCycle(int target, std::string* err) {
  return ::UpdateContent(cycle_input_, m_strDataDirs[target], err);
}

void CSaverApp::EndUpdate(int target, bool ok) {
  const std::string& dir = m_strDataDirs[target];
  // Sets leave their names in one rename each (DiscardTree): a kill while
  // one is being deleted must not leave half of it for the next start.
  if (ok && IsCompleteSet(dir)) {
    LoadPageList(dir);
    DiscardTree(CurrentDataDir());
    m_nCurDataDir = target;
  } else {
    DiscardTree(dir);
  }
  SetUpdating(false);
}

void CSaverApp::RunUpdate() {
  const int target = BeginUpdate();
  EndUpdate(target, RunCycle(target));
}

bool CSaverApp::DownloadOnly(std::string* err) {
  const int target = NextDataDirIndex();
  const std::string& dir = m_strDataDirs[target];
  bool usable = UpdateContent(dir, err);
  if (usable && !IsCompleteSet(dir)) {
    if (err) *err = m_strRssUrl + ": no item in the feed";
    usable = false;
  }
  if (!usable) DiscardTree(dir);
  return usable;
}
