#include "platform/public_address.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The ranges that are not the public network, one row each with what it
// is and where it is set aside. A row with `carried` >= 0 is judged by the
// IPv4 address at that byte instead.
struct Range {
  int family;
  const char* prefix;
  int carried = -1;
};
constexpr Range kRanges[] = {
    // A connection to 0.0.0.0 (or to ::) reaches the machine itself.
    {AF_INET, "0.0.0.0/8"},       // this network, RFC 1122
    {AF_INET, "10.0.0.0/8"},      // private, RFC 1918
    {AF_INET, "100.64.0.0/10"},   // shared address space, RFC 6598
    {AF_INET, "127.0.0.0/8"},     // loopback, RFC 1122
    {AF_INET, "169.254.0.0/16"},  // link-local, RFC 3927
    {AF_INET, "172.16.0.0/12"},   // private, RFC 1918
    {AF_INET, "192.0.0.0/24"},    // IETF protocol assignments, RFC 6890
    {AF_INET, "192.168.0.0/16"},  // private, RFC 1918
    {AF_INET, "198.18.0.0/15"},   // benchmarking, RFC 2544
    {AF_INET, "224.0.0.0/4"},     // multicast, RFC 5771
    // 255.255.255.255, the limited broadcast of RFC 919, lies in it too.
    {AF_INET, "240.0.0.0/4"},         // reserved, RFC 1112
    {AF_INET6, "::/128"},             // unspecified, RFC 4291
    {AF_INET6, "::1/128"},            // loopback, RFC 4291
    {AF_INET6, "::ffff:0:0/96", 12},  // IPv4-mapped, RFC 4291
    {AF_INET6, "::/96", 12},          // IPv4-compatible, RFC 4291
    {AF_INET6, "64:ff9b::/96", 12},   // NAT64, RFC 6052
    {AF_INET6, "2002::/16", 2},       // 6to4, RFC 3056
    {AF_INET6, "fc00::/7"},           // unique local, RFC 4193
    {AF_INET6, "fe80::/10"},          // link-local, RFC 4291
    {AF_INET6, "fec0::/10"},          // site-local, RFC 3879
    {AF_INET6, "ff00::/8"},           // multicast, RFC 4291
};

}  // namespace

bool InAddressRange(const unsigned char* have, int family,
                    std::string_view pattern) {
  if (family != AF_INET && family != AF_INET6) return false;
  unsigned char want[16];
  const std::string address(pattern.substr(0, pattern.find('/')));
  const int size = family == AF_INET ? 4 : 16;
  int bits = size * 8;
  if (address.size() < pattern.size()) {
    bits = atoi(std::string(pattern.substr(address.size() + 1)).c_str());
    if (bits <= 0) bits = size * 8;
  }
  if (bits > size * 8 || inet_pton(family, address.c_str(), want) != 1)
    return false;
  const int bytes = bits / 8, rest = bits % 8;
  if (memcmp(want, have, static_cast<size_t>(bytes)) != 0) return false;
  const unsigned mask = (0xffu << (8 - rest)) & 0xffu;
  return rest == 0 || ((want[bytes] ^ have[bytes]) & mask) == 0;
}

bool IsPublicAddress(int family, const unsigned char* bytes) {
  if (family != AF_INET && family != AF_INET6) return false;
  for (const Range& r : kRanges) {
    if (r.family != family || !InAddressRange(bytes, family, r.prefix))
      continue;
    return r.carried >= 0 && IsPublicAddress(AF_INET, bytes + r.carried);
  }
  return true;
}

bool MayBePublicHost(std::string_view name) {
  std::string host(name);
  if (host.starts_with('[') && host.ends_with(']'))
    host = host.substr(1, host.size() - 2);
  host = host.substr(0, host.find('%'));
  if (host.ends_with('.')) host.pop_back();
  in_addr v4;
  if (inet_aton(host.c_str(), &v4) == 1)
    return IsPublicAddress(AF_INET, reinterpret_cast<unsigned char*>(&v4));
  unsigned char v6[16];
  if (inet_pton(AF_INET6, host.c_str(), v6) == 1)
    return IsPublicAddress(AF_INET6, v6);
  constexpr std::string_view kLocal = ".localhost";
  const bool local = strcasecmp(host.c_str(), kLocal.data() + 1) == 0 ||
                     (host.size() > kLocal.size() &&
                      strcasecmp(host.c_str() + host.size() - kLocal.size(),
                                 kLocal.data()) == 0);
  return !local;
}
