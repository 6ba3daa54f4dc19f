#include "updater/fetcher.h"

#include "platform/http_client.h"

bool DownloadFile(const FetchPolicy& policy, int dir_fd,
                  const std::string& local_path, const std::string& server,
                  const std::string& object, uint16_t port, std::string* err) {
  HttpGetRequest request;
  request.host = server;
  request.port = port;
  request.target = object;
  request.dir_fd = dir_fd;
  request.local_path = local_path;
  request.user_agent = policy.user_agent;
  request.user = policy.user;
  request.password = policy.password;
  request.auth_hosts = policy.auth_hosts;
  request.connect_timeout_sec = policy.connect_timeout_sec;
  request.stall_timeout_sec = policy.stall_timeout_sec;
  request.cancel = policy.cancel;
  std::string reason;
  if (HttpGetToFile(request, &reason)) return true;
  if (err)
    *err = "http://" + server +
           (port != 80 ? ":" + std::to_string(port) : std::string()) + object +
           ": " + reason;
  return false;
}
