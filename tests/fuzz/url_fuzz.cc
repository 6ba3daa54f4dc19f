// The URL parser on any text.
//
// Invariants: a failure leaves a default ParsedUrl and names one of the
// four rules; a success gives parts within their bounds and consistent with
// the text: the service whose scheme it is in any case (kOther for none),
// the same parts whatever the case of the scheme's letters, the server and port
// only with an authority, a server that holds no byte of URL syntax and no
// colon outside the brackets of an IPv6 literal, an object that starts with "/"
// after an authority; and the address put together again from the parts parses
// to the same parts.
#include <string>

#include "platform/url.h"
#include "tests/fuzz/check.h"

namespace {

constexpr size_t kMaxPart = 2083;

bool Same(const ParsedUrl& a, const ParsedUrl& b) {
  return a.service == b.service && a.server == b.server &&
         a.object == b.object && a.port == b.port;
}

// The scheme each service stands for, read the other way from the parser,
// which finds the service of a scheme: null for kOther and kUnknown, which
// stand for none.
const char* SchemeOf(ServiceType service) {
  switch (service) {
    case ServiceType::kHttp:
      return "http";
    case ServiceType::kHttps:
      return "https";
    case ServiceType::kFtp:
      return "ftp";
    case ServiceType::kGopher:
      return "gopher";
    case ServiceType::kFile:
      return "file";
    case ServiceType::kMailto:
      return "mailto";
    case ServiceType::kNews:
      return "news";
    case ServiceType::kOther:
    case ServiceType::kUnknown:
      break;
  }
  return nullptr;
}

// `text` with every ASCII letter in lower case, or in upper case if `upper`.
std::string WithLetters(const std::string& text, bool upper) {
  std::string out = text;
  for (char& c : out) {
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A scheme gives the service whose scheme it is, in any case of its
// letters, and kOther when it is none of theirs.
void CheckService(ServiceType service, const std::string& scheme) {
  const std::string lower = WithLetters(scheme, false);
  if (service != ServiceType::kOther) {
    FUZZ_CHECK(SchemeOf(service) != nullptr && lower == SchemeOf(service));
    return;
  }
  for (ServiceType known :
       {ServiceType::kHttp, ServiceType::kHttps, ServiceType::kFtp,
        ServiceType::kGopher, ServiceType::kFile, ServiceType::kMailto,
        ServiceType::kNews})
    FUZZ_CHECK(lower != SchemeOf(known));
}

void CheckServer(const std::string& server) {
  for (unsigned char c : server)
    FUZZ_CHECK(c > 0x20 && c < 0x7F && c != '/' && c != '?' && c != '#' &&
               c != '@');
  const size_t close_bracket =
      server.starts_with('[') ? server.find(']') : std::string::npos;
  FUZZ_CHECK(server.find(
                 ':', close_bracket == std::string::npos ? 0 : close_bracket) ==
             std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  ParsedUrl parsed;
  parsed.server = "unset";
  std::string err = "unset";
  if (!ParseUrl(url, parsed, &err)) {
    FUZZ_CHECK(Same(parsed, ParsedUrl{}));
    FUZZ_CHECK(err == "no scheme" || err == "bad port" || err == "bad server" ||
               err == "too long");
    return 0;
  }
  FUZZ_CHECK(err == "unset");
  FUZZ_CHECK(parsed.server.size() <= kMaxPart &&
             parsed.object.size() <= kMaxPart);
  const size_t colon = url.find(':');
  FUZZ_CHECK(colon != std::string::npos && colon > 0);
  const std::string scheme = url.substr(0, colon);
  CheckService(parsed.service, scheme);
  // Nothing of the parts depends on the case of the scheme's letters.
  for (bool upper : {false, true}) {
    ParsedUrl recased;
    FUZZ_CHECK(
        ParseUrl(WithLetters(scheme, upper) + url.substr(colon), recased) &&
        Same(parsed, recased));
  }

  ParsedUrl again;
  FUZZ_CHECK(ParseUrl(url, again) && Same(parsed, again));

  if (url.compare(colon + 1, 2, "//") != 0) {
    FUZZ_CHECK(parsed.server.empty() && parsed.port == 0);
    return 0;
  }
  CheckServer(parsed.server);
  FUZZ_CHECK(parsed.object.starts_with('/'));
  // The parts say everything the address said: written out again with its
  // port, it parses to them.
  const std::string rebuilt = scheme + "://" + parsed.server + ":" +
                              std::to_string(parsed.port) + parsed.object;
  ParsedUrl round_trip;
  FUZZ_CHECK(ParseUrl(rebuilt, round_trip) && Same(parsed, round_trip));
  return 0;
}
