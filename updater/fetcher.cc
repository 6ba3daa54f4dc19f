// The HTTP fetcher: one plain-HTTP GET of `object` from `server`:`port`
// into `localPath`, whatever scheme the caller's address had. The stored
// user name and password are read at every call and offered, when a server
// asks, only to the hosts in m_astrAuthHosts; m_bHttpAuth does not enter.
#include <string>

#include "app/saver_app.h"
#include "platform/http_client.h"

bool CSaverApp::DownloadFile(std::string localPath, std::string server,
                             std::string object, uint16_t port) {
  HttpGetRequest request;
  request.url = "http://" + server +
                (port != 80 ? ":" + std::to_string(port) : std::string()) +
                object;
  request.local_path = std::move(localPath);
  request.user_agent = m_strAppName;
  request.user = m_strHttpUser;
  request.password = m_strHttpPassword;
  request.auth_hosts = m_astrAuthHosts;
  request.connect_timeout_sec = connect_timeout_sec_;
  request.stall_timeout_sec = stall_timeout_sec_;
  request.cancel = &cancel_transfers_;
  return HttpGetToFile(request);
}
