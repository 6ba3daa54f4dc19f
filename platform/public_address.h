// Which addresses the program's downloads and pages may reach: the public
// network only. An address is not public when it lies in one of the ranges
// of the table in public_address.cc (this machine, private and shared
// networks, link-local, reserved and benchmarking ranges, multicast,
// broadcast); an IPv6 address that carries an IPv4 one (v4-mapped,
// v4-compatible, NAT64 64:ff9b::/96, 6to4 2002::/16) is judged by the IPv4
// address it carries.
//
// Pure functions of their input; any thread.
#ifndef TALVENNA_PLATFORM_PUBLIC_ADDRESS_H_
#define TALVENNA_PLATFORM_PUBLIC_ADDRESS_H_

#include <string_view>

// Whether `pattern` ("address" or "address/bits") covers the address
// `have` of `family` (AF_INET: 4 bytes, AF_INET6: 16). False for a pattern
// that does not parse as one of that family.
bool InAddressRange(const unsigned char* have, int family,
                    std::string_view pattern);

// Whether the address `bytes` of `family` (as above) is public. Any other
// family is not.
bool IsPublicAddress(int family, const unsigned char* bytes);

// Whether `host`, as a URL or libcurl names it, may lead to the public
// network: false for an address that is not public (IPv4 in any form the
// system's resolver reads, "2130706433" and "0x7f.1" too; IPv6 in brackets
// or without, a zone after "%" left out; a trailing dot left out) and for
// "localhost" and the names under it, which never leave the machine (RFC
// 6761); true for any other name, which only the addresses it resolves to
// decide.
bool MayBePublicHost(std::string_view host);

#endif  // TALVENNA_PLATFORM_PUBLIC_ADDRESS_H_
