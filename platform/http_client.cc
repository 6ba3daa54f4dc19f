#include "platform/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

// How often a transfer looks at its cancel flag.
constexpr int kPollMs = 100;
constexpr long kMaxRedirects = 10;

using Clock = std::chrono::steady_clock;

struct Transfer {
  const HttpGetRequest* request = nullptr;
  CURL* easy = nullptr;
  int fd = -1;          // open once the head of a 200 answer has arrived
  int write_errno = 0;  // why the local file could not be made or written
  char error_text[CURL_ERROR_SIZE] = "";
  // The stall clock: runs once a connection is up and restarts with every
  // byte that arrives.
  bool connected = false;
  Clock::time_point last_activity;
};

void Touch(Transfer& t) { t.last_activity = Clock::now(); }

bool Stalled(const Transfer& t) {
  return t.connected && Clock::now() - t.last_activity >
                            std::chrono::seconds(t.request->stall_timeout_sec);
}

// Called once a connection is up, before each request goes out (also for
// redirects and for the retry after a 401).
int OnConnected(void* userdata, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(userdata);
  t->connected = true;
  Touch(*t);
  return CURL_PREREQFUNC_OK;
}

bool WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Opens the local file at the end of the head of a 200 answer. The heads
// of redirects and of a 401 that leads to a retry end here too; they carry
// other codes and are passed over.
size_t OnHeader(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t len = size * count;
  Touch(*t);
  bool end_of_head = (len == 2 && data[0] == '\r' && data[1] == '\n') ||
                     (len == 1 && data[0] == '\n');
  if (!end_of_head || t->fd >= 0) return len;
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return len;
  t->fd = open(t->request->local_path.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (t->fd >= 0) return len;
  t->write_errno = errno;
  return 0;  // ends the transfer with an error
}

// Bodies of answers other than the final 200 (redirects, 401, 404) arrive
// with no file open and are dropped.
size_t OnWrite(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t len = size * count;
  Touch(*t);
  if (t->fd < 0) return len;
  if (WriteAll(t->fd, data, len)) return len;
  t->write_errno = errno;
  return 0;
}

bool Cancelled(const HttpGetRequest& r) { return r.cancel && r.cancel->load(); }

// The host of `url` as libcurl will connect to it, or "" when it has none.
std::string HostOf(const std::string& url) {
  std::string host;
  CURLU* u = curl_url();
  char* part = nullptr;
  if (u &&
      curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) ==
          CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
  }
  curl_free(part);
  curl_url_cleanup(u);
  return host;
}

bool MayReceiveCredentials(const HttpGetRequest& r) {
  if (r.user.empty() && r.password.empty()) return false;
  std::string host = HostOf(r.url);
  if (host.empty()) return false;
  for (const std::string& allowed : r.auth_hosts)
    if (strcasecmp(allowed.c_str(), host.c_str()) == 0) return true;
  return false;
}

void SetOptions(CURL* easy, const HttpGetRequest& r, Transfer& t) {
  curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, r.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_text);

  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http");

  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, r.connect_timeout_sec);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnConnected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);

  if (MayReceiveCredentials(r)) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, r.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, r.password.c_str());
    // More than one scheme: libcurl waits for the server's 401 to pick
    // one, so nothing goes out preemptively. Negotiate is left out because
    // it would send the desktop session's Kerberos ticket, not these.
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH,
                     CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM);
    curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  }

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
}

// What a user needs to hear of libcurl's result: the few causes a wrong
// address, a stopped server or proxy, or a full disk give, in plain words;
// "" for success.
std::string Reason(const Transfer& t, CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return "";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "host not resolved";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxy not resolved";
    case CURLE_COULDNT_CONNECT: {
      long os_errno = 0;
      curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_errno);
      std::string what = os_errno == ECONNREFUSED
                             ? "connection refused"
                             : std::string("could not connect: ") +
                                   strerror(static_cast<int>(os_errno));
      // The peer is the proxy when one is in use, which is what the user
      // has to look at; libcurl names it only in its error text.
      const std::string text = t.error_text;
      const std::string lead = "Failed to connect to ";
      const size_t after = text.find(" after ");
      if (text.compare(0, lead.size(), lead) == 0 && after != std::string::npos)
        what += " (" + text.substr(lead.size(), after - lead.size()) + ")";
      return what;
    }
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    case CURLE_WRITE_ERROR:
      if (t.write_errno != 0)
        return std::string("write failed: ") + strerror(t.write_errno);
      break;
    default:
      break;
  }
  return curl_easy_strerror(code);
}

// Runs the transfer to its end, checking the cancel flag and the stall
// clock between polls. libcurl's own low-speed limit is not used: it
// averages over several seconds, so a stall after a burst would go
// unnoticed for that much longer. Returns "" when libcurl finished the
// transfer without error, else why it did not.
std::string Run(CURLM* multi, const Transfer& t) {
  const HttpGetRequest& r = *t.request;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK)
      return "HTTP client failed";
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) return Reason(t, msg->data.result);
    }
    if (Cancelled(r)) return "cancelled";
    if (Stalled(t)) return "timed out";
    if (running == 0) return "HTTP client failed";
    if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK)
      return "HTTP client failed";
  }
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

}  // namespace

bool HttpGetToFile(const HttpGetRequest& request, std::string* err) {
  auto fail = [err](std::string reason) {
    if (err) *err = std::move(reason);
    return false;
  };
  static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == 0;
  if (!initialized) return fail("HTTP client failed");
  if (Cancelled(request)) return fail("cancelled");
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!multi || !easy) return fail("HTTP client failed");

  Transfer t;
  t.request = &request;
  t.easy = easy.get();
  SetOptions(easy.get(), request, t);

  std::string reason = "HTTP client failed";
  if (curl_multi_add_handle(multi.get(), easy.get()) == CURLM_OK) {
    reason = Run(multi.get(), t);
    curl_multi_remove_handle(multi.get(), easy.get());
  }
  // A file is open only when a 200 answer arrived; a failed write or close
  // of it fails the call like a broken transfer does.
  if (t.fd < 0) {
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (reason.empty()) reason = "HTTP status " + std::to_string(status);
    return fail(std::move(reason));
  }
  if (close(t.fd) != 0 && reason.empty())
    reason = std::string("write failed: ") + strerror(errno);
  return reason.empty() || fail(std::move(reason));
}
