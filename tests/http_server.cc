#include "tests/http_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

extern char** environ;

namespace {

[[noreturn]] void Die(const std::string& what) {
  fprintf(stderr, "TestHttpServer: %s\n", what.c_str());
  abort();
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[c >> 4];
    out[2 * i + 1] = kDigits[c & 0xF];
  }
  return out;
}

// Takes lower-case digits, as Hex writes them: "4a" gives 4 * 16 + 10 = 74, the letter J.
std::string Unhex(std::string_view hex) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  return out;
}

// Keeps empty fields, so that positions hold: "a\t\tb" gives "a", "" and "b", and an empty line
// gives one empty field.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// "name: value\r\n" lines, the format the script uses both ways.
std::string JoinHeaders(
    const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out;
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  return out;
}

std::vector<std::pair<std::string, std::string>> SplitHeaders(
    const std::string& blob) {
  std::vector<std::pair<std::string, std::string>> headers;
  size_t start = 0;
  while (start < blob.size()) {
    size_t end = blob.find("\r\n", start);
    if (end == std::string::npos) end = blob.size();
    std::string line = blob.substr(start, end - start);
    size_t colon = line.find(':');
    size_t value_at = line.find_first_not_of(' ', colon + 1);
    headers.emplace_back(line.substr(0, colon), value_at == std::string::npos
                                                    ? ""
                                                    : line.substr(value_at));
    start = end + 2;
  }
  return headers;
}

std::string ScriptPath() {
  const char* dir = getenv("TALVENNA_SOURCE_DIR");
  if (dir && *dir) return std::string(dir) + "/tests/http_server.py";
  // Without a slash in __FILE__, npos + 1 wraps to 0 and the bare script name is left, relative to
  // the working directory.
  std::string self = __FILE__;
  return self.substr(0, self.rfind('/') + 1) + "http_server.py";
}

// The one python3 of the test program that forks the servers
// (http_server.py --fork), started by the first server and ended by the
// program's exit, which closes its socket: a server then starts in
// milliseconds, without an interpreter's start and imports of its own.
class ServerMaker {
 public:
  static ServerMaker& Get() {
    static ServerMaker* maker = new ServerMaker;  // lives to the exit
    return *maker;
  }

  // Starts a server that reads its control input from `in_fd` and writes
  // its output to `out_fd`; the caller keeps its descriptors.
  void Start(int in_fd, int out_fd) {
    const std::lock_guard<std::mutex> lock(mutex_);
    char byte = 'S';
    iovec data = {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int fds[2] = {in_fd, out_fd};
    memcpy(CMSG_DATA(rights), fds, sizeof(fds));
    if (sendmsg(socket_, &message, MSG_NOSIGNAL) != 1)
      Die("cannot reach the server maker");
  }

 private:
  ServerMaker() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
      Die("socketpair failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    std::string script = ScriptPath();
    char python[] = "python3";
    char fork[] = "--fork";
    char* argv[] = {python, script.data(), fork, nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, python, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (rc != 0) Die("cannot start python3 " + script);
    socket_ = ends[0];
  }

  std::mutex mutex_;
  int socket_ = -1;
};

}  // namespace

std::string TestRequest::Header(const std::string& lower_name) const {
  for (const auto& [name, value] : headers)
    if (strcasecmp(name.c_str(), lower_name.c_str()) == 0) return value;
  return "";
}

TestHttpServer::TestHttpServer() {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    Die("pipe failed");
  ServerMaker::Get().Start(in[0], out[1]);
  close(in[0]);
  close(out[1]);
  to_ = fdopen(in[1], "w");
  from_ = fdopen(out[0], "r");
  if (!to_ || !from_) Die("fdopen failed");
  std::string line = ReadLine();
  if (line.rfind("PORT ", 0) != 0) Die("no port from " + ScriptPath());
  port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
}

TestHttpServer::~TestHttpServer() {
  // End of input stops the server; its stalled answers end with it. Its
  // output ends when its process has.
  fclose(to_);
  while (fgetc(from_) != EOF) {
  }
  fclose(from_);
}

std::string TestHttpServer::ProxyUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// Returns the line without its newline. End of input aborts even after a partial line.
std::string TestHttpServer::ReadLine() const {
  std::string line;
  int c;
  while ((c = fgetc(from_)) != EOF && c != '\n') line += static_cast<char>(c);
  if (c == EOF) Die("the server ended");
  return line;
}

void TestHttpServer::Serve(const std::string& host, const std::string& target,
                           const TestResponse& r) {
  std::string line =
      "SERVE\t" + Hex(host) + "\t" + Hex(target) + "\t" +
      std::to_string(r.status) + "\t" + std::to_string(r.delay_sec) + "\t" +
      std::to_string(r.stall_after) + "\t" + std::to_string(r.reset_after) +
      "\t" + Hex(r.location) + "\t" + Hex(r.basic_user) + "\t" +
      Hex(r.basic_pass) + "\t" + Hex(JoinHeaders(r.headers)) + "\t" +
      Hex(r.body) + "\t" + std::to_string(r.repeat) + "\t" +
      (r.chunked ? "1" : "0") + "\t" + std::to_string(r.trickle_sec) + "\t" +
      (r.held ? "1" : "0") + "\n";
  if (fputs(line.c_str(), to_) == EOF || fflush(to_) != 0)
    Die("cannot write to the server");
  if (ReadLine() != "OK") Die("route refused");
}

void TestHttpServer::Release(const std::string& host,
                             const std::string& target) {
  const std::string line = "RELEASE\t" + Hex(host) + "\t" + Hex(target) + "\n";
  if (fputs(line.c_str(), to_) == EOF || fflush(to_) != 0)
    Die("cannot write to the server");
  if (ReadLine() != "OK") Die("release refused");
}

std::vector<TestRequest> TestHttpServer::Requests(size_t from) const {
  const std::string line = "REQUESTS\t" + std::to_string(from) + "\n";
  if (fputs(line.c_str(), to_) == EOF || fflush(to_) != 0)
    Die("cannot write to the server");
  int count = std::stoi(ReadLine());
  std::vector<TestRequest> requests;
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> fields = SplitTabs(ReadLine());
    if (fields.size() != 6) Die("bad request record");
    TestRequest r;
    r.request_line = Unhex(fields[0]);
    r.host = Unhex(fields[1]);
    r.target = Unhex(fields[2]);
    r.headers = SplitHeaders(Unhex(fields[3]));
    r.head = Unhex(fields[4]);
    r.connection = std::stoi(fields[5]);
    requests.push_back(std::move(r));
  }
  return requests;
}

size_t TestHttpServer::RequestCount() const {
  if (fputs("COUNT\n", to_) == EOF || fflush(to_) != 0)
    Die("cannot write to the server");
  return std::stoul(ReadLine());
}

void TestHttpServer::KeepConnections(bool keep) {
  if (fputs(keep ? "KEEP\t1\n" : "KEEP\t0\n", to_) == EOF || fflush(to_) != 0)
    Die("cannot write to the server");
  if (ReadLine() != "OK") Die("keep refused");
}

ScopedProxyEnv::ScopedProxyEnv(const std::string& proxy_url,
                               const std::string& no_proxy) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    const char* value = getenv(name);
    // The flag tells a variable that was set but empty from one that was not set. The value is
    // copied before unsetenv, which may invalidate the pointer.
    saved_.push_back({name, {value != nullptr, value ? value : ""}});
    unsetenv(name);
  }
  if (!proxy_url.empty()) setenv("http_proxy", proxy_url.c_str(), 1);
  if (!no_proxy.empty()) setenv("no_proxy", no_proxy.c_str(), 1);
}

ScopedProxyEnv::~ScopedProxyEnv() {
  for (const auto& [name, value] : saved_) {
    if (value.first)
      setenv(name.c_str(), value.second.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

void ServeTwoItemSite(TestHttpServer& server, const std::string& feed_host,
                      const std::string& query) {
  server.Serve(feed_host, "/rss.html",
               {.body = "<template>http://tpl.example/tpl/item.html"
                        "</template><item><title>Granite</title></item>"
                        "<item><title>Basalt</title></item>"});
  // The query is part of the route's key, so the template answers only to this exact query.
  server.Serve("tpl.example", "/tpl/item.html" + query,
               {.body = "<h1>{title}</h1>"});
}
