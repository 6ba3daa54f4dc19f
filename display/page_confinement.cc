#include "display/page_confinement.h"

#include <glib.h>

#include <string_view>

namespace {

// The product's own domain: its web server (kProductHost) and every host
// under it.
constexpr char kProductDomain[] = "talvenna.example";

// The schemes whose addresses name nothing outside the page, or only the
// executable's bundle.
constexpr const char* kSchemesWithinReach[] = {"res", "data", "blob", "about"};

// The bytes besides letters, digits and "-._~" that the web engine leaves
// as they are in the path of a "file:" address.
constexpr char kPathBytesAsTheyAre[] = "!$&'()*+,/:;=@[]|";

std::string TakeString(gchar* s) {
  std::string result = s ? s : "";
  g_free(s);
  return result;
}

std::string Canonical(const std::string& path) {
  return TakeString(g_canonicalize_filename(path.c_str(), nullptr));
}

// A regular expression that matches `text` and nothing else.
std::string RegexLiteral(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
      out += '\\';
    out += c;
  }
  return out;
}

// `text`, which holds no control bytes, as a JSON string.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One rule of a content rule list: `action` for the addresses that match
// `url_filter`, with the further trigger fields `more`. Case counts: the
// engine writes schemes and host names in lower case, and two folders
// whose names differ in case are two folders.
std::string Rule(const std::string& url_filter, const char* action,
                 const char* more = "") {
  return std::string("{\"trigger\":{\"url-filter\":") + JsonString(url_filter) +
         ",\"url-filter-is-case-sensitive\":true" + more +
         "},\"action\":{\"type\":\"" + action + "\"}}";
}

}  // namespace

std::string FileUrl(const std::string& path) {
  return "file://" + TakeString(g_uri_escape_string(
                         Canonical(path).c_str(), kPathBytesAsTheyAre, FALSE));
}

bool PageConfinement::AllowsHost(const std::string& host) {
  const std::string domain = kProductDomain;
  const std::string sub = "." + domain;
  return host == domain ||
         (host.size() > sub.size() &&
          host.compare(host.size() - sub.size(), sub.size(), sub) == 0);
}

PageConfinement::PageConfinement(const std::string& folder)
    : folder_(Canonical(folder)) {}

bool PageConfinement::Allows(const std::string& url) const {
  const char* scheme = g_uri_peek_scheme(url.c_str());
  if (!scheme) return false;
  const std::string_view name = scheme;
  for (const char* within : kSchemesWithinReach)
    if (name == within) return true;
  if (name == "file") {
    gchar* host = nullptr;
    std::string path =
        TakeString(g_filename_from_uri(url.c_str(), &host, nullptr));
    const bool local = host == nullptr;
    g_free(host);
    if (!local || path.empty()) return false;
    const std::string inside = folder_ == "/" ? "/" : folder_ + "/";
    return Canonical(path).compare(0, inside.size(), inside) == 0;
  }
  if (name != "http" && name != "https") return false;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* host = g_uri_get_host(uri);
  const int port = g_uri_get_port(uri);
  const bool allowed = host &&
                       AllowsHost(TakeString(g_ascii_strdown(host, -1))) &&
                       (port == -1 || port == 80 || port == 443);
  g_uri_unref(uri);
  return allowed;
}

std::string PageConfinement::ContentRules() const {
  constexpr char kAllow[] = "ignore-previous-rules";
  const std::string files =
      folder_ == "/" ? "file:///" : FileUrl(folder_) + "/";
  std::string rules = "[" + Rule(".*", "block");
  rules += "," + Rule("^" + RegexLiteral(files), kAllow);
  // No user name may stand before the host: in "http://x.talvenna.example@
  // 127.0.0.1/" the host is the one after the "@".
  // The content blocker's expressions know no "|": a rule for each port.
  for (const char* port : {"(:80)?", ":443"})
    rules += "," + Rule("^https?://([^/:@]*\\.)?" +
                            RegexLiteral(kProductDomain) + port + "/",
                        kAllow);
  for (const char* scheme : kSchemesWithinReach)
    rules += "," + Rule(std::string("^") + scheme + ":", kAllow);
  // The main frame's documents are the navigation decisions' to take: they
  // let the host's own pages through wherever they are.
  rules += "," + Rule(".*", kAllow,
                      ",\"resource-type\":[\"document\"],"
                      "\"load-context\":[\"top-frame\"]");
  return rules + "]";
}
