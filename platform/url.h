// URL parser: splits a reference into service, server, object and port.
// A local path such as "/dir/name.jpg" has no scheme and fails: callers
// that meet their own rewritten paths recognise them before parsing.
//
// Thread: any; a pure function of its input.
#ifndef TALVENNA_PLATFORM_URL_H_
#define TALVENNA_PLATFORM_URL_H_

#include <cstdint>
#include <string>

enum class ServiceType {
  kUnknown,
  kHttp,
  kHttps,
  kFtp,
  kGopher,
  kFile,
  kMailto,
  kNews,
  kOther
};

struct ParsedUrl {
  ServiceType service = ServiceType::kUnknown;
  std::string server;
  std::string object;  // path with query and fragment
  uint16_t port = 0;
};

// True when `url` parses, filling `out`. On failure `out` is left as a
// default ParsedUrl and `*err` (may be null) names the rule that failed:
// "no scheme", "bad port", "bad server" or "too long".
//
// The text is first canonicalized as a browser does, up to its first "?" or
// "#" only: every byte that may not stand in a URL (controls, blank, bytes
// 0x7F-0xFF and " < > \ ^ ` { | }) is percent-escaped, a blank as "%20"; "%"
// itself is kept so that escapes already present stay as they are. In a
// URL with an authority ("//" after the scheme) the "." and ".." segments of
// the path are then resolved. Nothing from the first "?" or "#" on changes.
//
// Then:
// - The text must begin with a scheme: one or more letters, digits, "+",
//   "-" or "." followed by ":". Anything else fails, the empty text too.
// - With "//" after the colon, the server part runs to the next "/", "?",
//   "#" or the end. User information up to the last "@" is dropped, a port
//   after the last ":" (outside "[...]") is split off; what remains is the
//   server. A server that still holds a colon outside the brackets of an
//   IPv6 literal it begins with ("h:8080:80") fails, so that no address
//   reaches a port it does not show. An empty or absent port gives the
//   scheme's default (http 80, https 443, ftp 21, gopher 70, any other 0);
//   a port that is not a decimal number up to 65535 fails. The object is
//   the rest of the text, query and fragment included; an empty path
//   becomes "/", so that "http://host" gives "/" and "http://host?q" gives
//   "/?q".
// - Without "//" after the colon (mailto:, javascript:, news:), the parse
//   succeeds with an empty server, port 0 and everything after the colon as
//   the object; its dot segments are not resolved.
// - A server or an object longer than 2083 bytes fails.
bool ParseUrl(const std::string& url, ParsedUrl& out,
              std::string* err = nullptr);

#endif  // TALVENNA_PLATFORM_URL_H_
