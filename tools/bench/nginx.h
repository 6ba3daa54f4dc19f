// nginx on loopback for the benchmarks that fetch a site of static files
// as a web server serves one: a folder served for every host name, also as
// the proxy that clients send absolute-form requests to, with an access
// log of every answer. One connection stays open for as many requests as
// a client makes on it, so that a client that keeps its connection pays
// for one. Header only: tools/bench builds every .cc as a program.
//
// nginx is found on PATH or in /usr/sbin; tools/bench/run installs it.
// Failure: the constructor exits the program when nginx does not start.
#ifndef TALVENNA_TOOLS_BENCH_NGINX_H_
#define TALVENNA_TOOLS_BENCH_NGINX_H_

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/scoped_fd.h"
#include "tools/bench/bench_site.h"

extern char** environ;

inline uint16_t FreePort() {
  const ScopedFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &n) != 0)
    Die("no free port");
  return ntohs(a.sin_port);
}

inline bool Accepts(uint16_t port) {
  const ScopedFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// One answer as the access log has it.
struct NginxAnswer {
  int status = 0;
  long bytes = 0;   // $bytes_sent: the status line, headers and body
  std::string url;  // scheme, host and target as the client asked
};

class Nginx {
 public:
  // Serves `root`; keeps its configuration, logs and pid file in `dir`.
  Nginx(const std::string& dir, const std::string& root) : dir_(dir) {
    port_ = FreePort();
    const std::string conf = dir + "/nginx.conf";
    std::ofstream(conf)
        << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\n"
        << "error_log " << dir << "/error.log;\npid " << dir << "/nginx.pid;\n"
        << "events { worker_connections 256; }\n"
        << "http {\n"
        << "  log_format bench '$status $bytes_sent $scheme://$host"
           "$request_uri';\n"
        << "  access_log " << log() << " bench;\n"
        << "  keepalive_requests 1000000;\n"
        << "  client_body_temp_path " << dir << "/body;\n"
        << "  proxy_temp_path " << dir << "/proxy;\n"
        << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
        << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
        << "  scgi_temp_path " << dir << "/scgi;\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << " default_server;\n"
        << "    server_name _;\n    root " << root << ";\n  }\n}\n";
    const char* nginx =
        access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx";
    std::string c = conf, p = dir;
    char arg0[] = "nginx", dash_p[] = "-p", dash_c[] = "-c", dash_g[] = "-g",
         daemon[] = "daemon off;";
    char* argv[] = {arg0,     dash_p, p.data(), dash_c,
                    c.data(), dash_g, daemon,   nullptr};
    if (posix_spawnp(&pid_, nginx, nullptr, nullptr, argv, environ) != 0)
      Die("cannot start nginx (tools/bench/run installs it)");
    for (int i = 0; i < 100 && !Accepts(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!Accepts(port_))
      Die("nginx does not answer; see " + dir + "/error.log");
  }
  ~Nginx() {
    kill(pid_, SIGQUIT);
    int status;
    waitpid(pid_, &status, 0);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  std::string ProxyUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
  }
  std::string log() const { return dir_ + "/access.log"; }

  // Every answer logged so far, in order. nginx logs an answer once it is
  // sent, just after the client may have read it, so this waits until the
  // log has not grown for 20 ms.
  std::vector<NginxAnswer> Answers() const {
    std::vector<NginxAnswer> answers = Read();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::vector<NginxAnswer> again = Read();
      if (again.size() == answers.size()) return again;
      answers = std::move(again);
    }
  }

  // Requests answered and bytes sent, as Answers() has them.
  void Totals(long* requests, long* bytes) const {
    const std::vector<NginxAnswer> answers = Answers();
    *requests = static_cast<long>(answers.size());
    *bytes = 0;
    for (const NginxAnswer& a : answers) *bytes += a.bytes;
  }

 private:
  std::vector<NginxAnswer> Read() const {
    std::ifstream in(log());
    std::vector<NginxAnswer> answers;
    std::string line;
    while (std::getline(in, line)) {
      NginxAnswer a;
      std::istringstream fields(line);
      if (fields >> a.status >> a.bytes >> a.url) answers.push_back(a);
    }
    return answers;
  }

  std::string dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

#endif  // TALVENNA_TOOLS_BENCH_NGINX_H_
