#include "platform/url.h"

#include <strings.h>

#include <cstddef>
#include <vector>

namespace {

constexpr size_t kMaxPart = 2083;

bool IsSchemeByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Bytes outside the set that RFC 3986 allows in a URL; "%" is allowed so
// that escapes already present are not escaped twice.
bool MustEscape(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

std::string Escape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (MustEscape(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Resolves "." and ".." segments of an absolute path; ".." never climbs
// above the root. A path ending in a dot segment keeps its trailing slash.
std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::string> segments;
  size_t pos = 1;  // past the leading "/"
  bool trailing_slash = false;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(pos, end - pos);
    bool last = end == path.size();
    if (segment == ".") {
      trailing_slash = last;
    } else if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      trailing_slash = last;
    } else {
      segments.push_back(std::move(segment));
      trailing_slash = false;
    }
    pos = end + 1;
  }
  std::string out;
  for (const std::string& segment : segments) out += "/" + segment;
  if (trailing_slash || out.empty()) out += '/';
  return out;
}

ServiceType ServiceOf(const std::string& scheme) {
  static const struct {
    const char* name;
    ServiceType service;
  } kSchemes[] = {
      {"http", ServiceType::kHttp}, {"https", ServiceType::kHttps},
      {"ftp", ServiceType::kFtp},   {"gopher", ServiceType::kGopher},
      {"file", ServiceType::kFile}, {"mailto", ServiceType::kMailto},
      {"news", ServiceType::kNews},
  };
  for (const auto& s : kSchemes)
    if (strcasecmp(scheme.c_str(), s.name) == 0) return s.service;
  return ServiceType::kOther;
}

uint16_t DefaultPort(ServiceType service) {
  switch (service) {
    case ServiceType::kHttp:
      return 80;
    case ServiceType::kHttps:
      return 443;
    case ServiceType::kFtp:
      return 21;
    case ServiceType::kGopher:
      return 70;
    default:
      return 0;
  }
}

bool ParsePort(const std::string& digits, uint16_t& port) {
  if (digits.empty()) return true;  // keep the default
  unsigned long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > 65535) return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

// A server name holds a colon only inside the brackets of an IPv6 literal
// that it begins with. Any other colon would be a second port, which the
// HTTP client could read differently from this parser and so reach a port
// that the address does not show.
bool IsServerName(const std::string& server) {
  const size_t close_bracket =
      server.starts_with('[') ? server.find(']') : std::string::npos;
  const size_t colon =
      server.find(':', close_bracket == std::string::npos ? 0 : close_bracket);
  return colon == std::string::npos;
}

// Splits "user@host:port" into the host and the port; `*err` says which
// part is wrong.
bool SplitAuthority(const std::string& authority, ParsedUrl& out,
                    const char** err) {
  size_t at = authority.rfind('@');
  std::string host_port =
      at == std::string::npos ? authority : authority.substr(at + 1);
  size_t close_bracket = host_port.rfind(']');
  size_t colon = host_port.rfind(':');
  if (colon != std::string::npos &&
      (close_bracket == std::string::npos || colon > close_bracket)) {
    if (!ParsePort(host_port.substr(colon + 1), out.port)) {
      *err = "bad port";
      return false;
    }
    host_port.resize(colon);
  }
  if (!IsServerName(host_port)) {
    *err = "bad server";
    return false;
  }
  out.server = host_port;
  return true;
}

}  // namespace

bool ParseUrl(const std::string& url, ParsedUrl& out, std::string* err) {
  out = ParsedUrl{};
  auto fail = [err](const char* reason) {
    if (err) *err = reason;
    return false;
  };
  size_t colon = 0;
  while (colon < url.size() && IsSchemeByte(url[colon])) ++colon;
  if (colon == 0 || colon == url.size() || url[colon] != ':')
    return fail("no scheme");

  ParsedUrl parsed;
  parsed.service = ServiceOf(url.substr(0, colon));
  // Canonicalization stops at the first "?" or "#".
  size_t rest = colon + 1;
  size_t query_at = url.find_first_of("?#", rest);
  if (query_at == std::string::npos) query_at = url.size();
  std::string tail = url.substr(query_at);

  if (url.compare(rest, 2, "//") == 0) {
    size_t authority_at = rest + 2;
    size_t path_at = url.find_first_of("/?#", authority_at);
    if (path_at == std::string::npos) path_at = url.size();
    parsed.port = DefaultPort(parsed.service);
    const char* reason = nullptr;
    if (!SplitAuthority(
            Escape(url.substr(authority_at, path_at - authority_at)), parsed,
            &reason))
      return fail(reason);
    std::string path = Escape(url.substr(path_at, query_at - path_at));
    parsed.object = (path.empty() ? "/" : RemoveDotSegments(path)) + tail;
  } else {
    parsed.object = Escape(url.substr(rest, query_at - rest)) + tail;
  }
  if (parsed.server.size() > kMaxPart || parsed.object.size() > kMaxPart)
    return fail("too long");
  out = std::move(parsed);
  return true;
}
