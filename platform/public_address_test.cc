#include "platform/public_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Each range of the rule by an address at its start, inside and at its
// end, and the public neighbours just outside it.
TEST(PublicAddressTest, EachRangeByAddressesInsideAndJustOutside) {
  struct Row {
    const char* address;
    bool is_public;
  } rows[] = {
      {"0.0.0.0", false},
      {"0.255.255.255", false},
      {"1.0.0.0", true},
      {"9.255.255.255", true},
      {"10.0.0.0", false},
      {"10.9.8.7", false},
      {"10.255.255.255", false},
      {"11.0.0.0", true},
      {"100.63.255.255", true},
      {"100.64.0.0", false},
      {"100.100.1.1", false},
      {"100.127.255.255", false},
      {"100.128.0.0", true},
      {"126.255.255.255", true},
      {"127.0.0.1", false},
      {"127.255.255.255", false},
      {"128.0.0.0", true},
      {"169.253.255.255", true},
      {"169.254.169.254", false},
      {"169.255.0.0", true},
      {"172.15.255.255", true},
      {"172.16.0.0", false},
      {"172.31.255.255", false},
      {"172.32.0.0", true},
      {"191.255.255.255", true},
      {"192.0.0.0", false},
      {"192.0.0.255", false},
      {"192.0.1.0", true},
      {"192.167.255.255", true},
      {"192.168.0.1", false},
      {"192.168.255.255", false},
      {"192.169.0.0", true},
      {"198.17.255.255", true},
      {"198.18.0.0", false},
      {"198.19.255.255", false},
      {"198.20.0.0", true},
      {"223.255.255.255", true},
      {"224.0.0.1", false},
      {"239.255.255.255", false},
      {"240.0.0.1", false},
      {"255.255.255.254", false},
      {"255.255.255.255", false},
      {"8.8.8.8", true},
      {"::", false},
      {"::1", false},
      {"::2", false},  // v4-compatible 0.0.0.2
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.1.2.3", false},
      {"::ffff:100.64.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"::127.0.0.1", false},
      {"::192.168.1.1", false},
      {"::8.8.8.8", true},
      {"64:ff9b::127.0.0.1", false},
      {"64:ff9b::10.0.0.1", false},
      {"64:ff9b::8.8.8.8", true},
      {"64:ff9b:0:0:0:1:a00:1", true},  // outside the /96
      {"2002:7f00:1::", false},         // 6to4 of 127.0.0.1
      {"2002:c0a8:101::1", false},      // 6to4 of 192.168.1.1
      {"2002:a00:1::", false},          // 6to4 of 10.0.0.1
      {"2002:808:808::1", true},        // 6to4 of 8.8.8.8
      {"fbff:ffff::1", true},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"fe00::1", true},
      {"fe80::1", false},
      {"febf:ffff::1", false},
      {"fec0::1", false},
      {"feff:ffff::1", false},
      {"ff00::1", false},
      {"ff02::1", false},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"2001:db8::1", true},
      {"2a00:1450:4001::1", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    unsigned char bytes[16];
    const int family = strchr(row.address, ':') ? AF_INET6 : AF_INET;
    ASSERT_EQ(inet_pton(family, row.address, bytes), 1);
    EXPECT_EQ(IsPublicAddress(family, bytes), row.is_public);
    EXPECT_EQ(MayBePublicHost(row.address), row.is_public);
    if (family == AF_INET6) {
      EXPECT_EQ(MayBePublicHost(std::string("[") + row.address + "]"),
                row.is_public);
    }
  }
}

TEST(PublicAddressTest, AHostIsJudgedByItsNameInEveryFormItTakes) {
  struct Row {
    const char* host;
    bool may_be_public;
  } rows[] = {
      {"127.0.0.1.", false},
      {"2130706433", false},  // 127.0.0.1 as one number
      {"0x7f.1", false},
      {"127.1", false},
      {"017700000001", false},
      {"0", false},
      {"167772161", false},  // 10.0.0.1
      {"[::1]", false},
      {"[fe80::1%25eth0]", false},
      {"fe80::1%eth0", false},
      {"[0:0:0:0:0:0:0:1]", false},
      {"localhost", false},
      {"LocalHost.", false},
      {"admin.localhost", false},
      {"a.b.LOCALHOST", false},
      {"www.talvenna.example", true},
      {"notlocalhost", true},
      {"localhost.example", true},
      {"134744072", true},  // 8.8.8.8
      {"8.8.8.8", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(MayBePublicHost(row.host), row.may_be_public);
  }
}

TEST(PublicAddressTest, RangesCoverByTheirPrefixLength) {
  unsigned char bytes[16];
  ASSERT_EQ(inet_pton(AF_INET, "172.20.1.2", bytes), 1);
  EXPECT_TRUE(InAddressRange(bytes, AF_INET, "172.16.0.0/12"));
  EXPECT_FALSE(InAddressRange(bytes, AF_INET, "172.16.0.0/16"));
  EXPECT_FALSE(InAddressRange(bytes, AF_INET, "172.20.1.3"));
  EXPECT_TRUE(InAddressRange(bytes, AF_INET, "172.20.1.2"));
  EXPECT_FALSE(InAddressRange(bytes, AF_INET, "172.16.0.0/33"));
  EXPECT_FALSE(IsPublicAddress(AF_UNIX, bytes));
}

}  // namespace
