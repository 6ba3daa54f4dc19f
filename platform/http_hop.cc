#include "platform/http_hop.h"

#include <curl/curl.h>
#include <strings.h>

#include <cstdlib>
#include <utility>

#include "platform/public_address.h"

namespace {

constexpr int kMaxRedirects = 10;

// Host, port and the request target (path and query) of an absolute URL,
// or false when libcurl cannot parse it.
bool SplitUrl(const std::string& url, std::string& host, long& port,
              std::string& target) {
  CURLU* u = curl_url();
  char* host_part = nullptr;
  char* port_part = nullptr;
  char* path_part = nullptr;
  char* query_part = nullptr;
  bool ok = u &&
            curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) ==
                CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host_part, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port_part, CURLU_DEFAULT_PORT) ==
                CURLUE_OK &&
            curl_url_get(u, CURLUPART_PATH, &path_part, 0) == CURLUE_OK;
  if (ok) {
    host = host_part;
    port = strtol(port_part, nullptr, 10);
    target = path_part;
    if (curl_url_get(u, CURLUPART_QUERY, &query_part, 0) == CURLUE_OK)
      target += std::string("?") + query_part;
  }
  curl_free(host_part);
  curl_free(port_part);
  curl_free(path_part);
  curl_free(query_part);
  curl_url_cleanup(u);
  return ok;
}

bool MayReceiveCredentials(const HttpGetRequest& r) {
  if (r.transfer.user.empty() && r.transfer.password.empty()) return false;
  for (const std::string& allowed : r.auth_hosts)
    if (strcasecmp(allowed.c_str(), r.host.c_str()) == 0) return true;
  return false;
}

}  // namespace

HttpHop FirstHop(const HttpGetRequest& request) {
  // libcurl gets the address without its fragment, for the connection and
  // for resolving a relative Location; the target goes out whole.
  const std::string origin =
      "http://" + request.host + ":" + std::to_string(request.port);
  return {.url = origin + request.target.substr(0, request.target.find('#')),
          .host = request.host,
          .port = request.port,
          .target = request.target,
          .key_target = request.target,
          .credentials = MayReceiveCredentials(request)};
}

Failure FollowRedirect(const HttpGetRequest& request, int redirects,
                       const std::string& location, HttpHop& hop) {
  if (redirects > kMaxRedirects) return Failure::Other("too many redirects");
  HttpHop after = {.url = location};
  if (!SplitUrl(location, after.host, after.port, after.key_target))
    return Failure::Other("bad redirect");
  if (after.port != request.port)
    return Failure::Other("redirect to another port");
  if (!request.any_address && !MayBePublicHost(after.host))
    return Failure::Other(kPrivateRedirectReason);
  after.credentials = hop.credentials &&
                      strcasecmp(after.host.c_str(), request.host.c_str()) == 0;
  hop = std::move(after);
  return {};
}
