#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/saver_app.h"
#include "platform/url.h"
#include "updater/formats.h"

namespace {

// Reads a downloaded document whole. It goes in chunks of at most 1023
// bytes, each taken up to its first NUL byte, so a NUL drops the rest of
// its chunk: documents are texts, and this is how they have always been
// read.
bool ReadDocument(const std::string& path, std::string& text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    text.append(buf, strnlen(buf, static_cast<size_t>(n)));
  }
  close(fd);
  return ok;
}

// Creates or truncates `path` and writes exactly `bytes` to it.
bool WritePage(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return (fclose(f) == 0) && written;
}

}  // namespace

bool CSaverApp::UpdateContent(std::string dir) {
  // Whatever an earlier cycle left here goes first.
  DeleteTree(dir);
  MakeDirs(dir);

  // The feed document.
  ParsedUrl feedUrl;
  if (!ParseUrl(m_strRssUrl, feedUrl) || feedUrl.service != ServiceType::kHttp)
    return false;
  m_astrAuthHosts = {feedUrl.server};
  const std::string feedPath = dir + "/index.xml";
  if (!DownloadFile(feedPath, feedUrl.server, feedUrl.object, feedUrl.port))
    return false;
  std::string feed;
  if (!ReadDocument(feedPath, feed)) return false;

  // The template address, from the feed when it names one.
  std::string templateAddress = m_strTemplateUrl;
  if (m_bTemplateFromRss) ExtractTag(feed, "template", templateAddress, 0);
  templateAddress += PresentationQuery();

  // The template document, localized once for every page.
  ParsedUrl templateUrl;
  if (!ParseUrl(templateAddress, templateUrl) ||
      templateUrl.service != ServiceType::kHttp)
    return false;
  m_astrAuthHosts.push_back(templateUrl.server);
  const std::string templatePath = dir + "/temp.html";
  if (!DownloadFile(templatePath, templateUrl.server, templateUrl.object,
                    templateUrl.port))
    return false;
  std::string templateText;
  if (!ReadDocument(templatePath, templateText)) return false;
  const std::string tempImages = dir + "/TempImages";
  mkdir(tempImages.c_str(), 0777);
  bool ok = LocalizeResources(templateText, tempImages);

  // One folder and one page per item, also after a failure.
  TagWalk walk;
  std::string item, pictureAddress, pictureText;
  int start = 0;
  for (int n = 0; (start = ExtractTag(feed, "item", item, start, &walk)) != -1;
       ++n) {
    std::string date, title, description;
    ExtractTag(item, "pubDate", date, 0);
    ExtractTag(item, "title", title, 0);
    ExtractTag(item, "description", description, 0);
    // An item without these elements keeps the previous item's picture.
    ExtractTag(item, "img_href", pictureAddress, 0);
    ExtractTag(item, "img_alt", pictureText, 0);
    if (!pictureAddress.empty())
      description = PictureMarkup(pictureAddress, pictureText) + description;
    const std::string number = std::to_string(n);
    const std::string itemDir = dir + "/" + number;
    MakeDirs(itemDir);
    if (!LocalizeResources(description, itemDir)) ok = false;
    if (!WritePage(dir + "/" + number + ".html",
                   FillPage(templateText, date, title, description)))
      ok = false;
  }

  unlink(feedPath.c_str());
  unlink(templatePath.c_str());
  return ok;
}
