#include "platform/http_hop.h"

#include <gtest/gtest.h>

namespace {

HttpGetRequest Request(const std::string& host, uint16_t port,
                       const std::string& target) {
  HttpGetRequest r;
  r.host = host;
  r.port = port;
  r.target = target;
  r.transfer.user = "reader";
  r.transfer.password = "secret";
  r.auth_hosts = {"feed.example"};
  return r;
}

TEST(HttpHopTest, TheFirstHopIsTheRequestAsItStands) {
  struct Row {
    const char* name;
    HttpGetRequest request;
    HttpHop hop;
  } rows[] = {
      {"an allowed host, any case",
       Request("Feed.Example", 80, "/rss.xml?a=1#top"),
       {.url = "http://Feed.Example:80/rss.xml?a=1",
        .host = "Feed.Example",
        .port = 80,
        .target = "/rss.xml?a=1#top",
        .key_target = "/rss.xml?a=1#top",
        .credentials = true}},
      {"another host",
       Request("pics.example", 8080, "/a/../b.gif"),
       {.url = "http://pics.example:8080/a/../b.gif",
        .host = "pics.example",
        .port = 8080,
        .target = "/a/../b.gif",
        .key_target = "/a/../b.gif"}},
      {"no credentials to offer",
       [] {
         HttpGetRequest r = Request("feed.example", 80, "/rss.xml");
         r.transfer.user.clear();
         r.transfer.password.clear();
         return r;
       }(),
       {.url = "http://feed.example:80/rss.xml",
        .host = "feed.example",
        .port = 80,
        .target = "/rss.xml",
        .key_target = "/rss.xml"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FirstHop(row.request), row.hop);
  }
}

// Where a Location leads, and what the rule refuses, straight from a hop
// of a request to feed.example on port 80 with credentials.
TEST(HttpHopTest, TheRedirectRuleFollowsOnlyWhereTheCallMayGo) {
  const HttpGetRequest request = Request("feed.example", 80, "/rss.xml");
  struct Row {
    const char* location;
    int redirects;       // this one's number in the call
    const char* reason;  // null: followed
    const char* host;    // of the next hop
    const char* key_target;
    bool credentials;
  } rows[] = {
      {"http://feed.example/new.xml?a=1", 1, nullptr, "feed.example",
       "/new.xml?a=1", true},
      {"http://FEED.example:80/new.xml", 10, nullptr, "FEED.example",
       "/new.xml", true},
      {"http://pics.example/pic.jpg", 1, nullptr, "pics.example", "/pic.jpg",
       false},
      {"http://pics.example/a/./b/../c.gif#top", 2, nullptr, "pics.example",
       "/a/./b/../c.gif", false},
      {"http://feed.example/new.xml", 11, "too many redirects"},
      {"http://feed.example:8080/new.xml", 1, "redirect to another port"},
      {"http://pics.example:443/", 1, "redirect to another port"},
      {"https://feed.example/new.xml", 1, "redirect to another port"},
      {"http://127.0.0.1/admin", 1, "redirect to a private address"},
      {"http://[::1]/admin", 1, "redirect to a private address"},
      {"http://10.1.2.3/", 1, "redirect to a private address"},
      {"http://admin.localhost/", 1, "redirect to a private address"},
      {"file:///etc/hostname", 1, "bad redirect"},
      {"not a url", 1, "bad redirect"},
  };
  const HttpHop first = FirstHop(request);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.location);
    HttpHop hop = first;
    const Failure failure =
        FollowRedirect(request, row.redirects, row.location, hop);
    if (row.reason) {
      EXPECT_EQ(failure.kind, FailureKind::kOther);
      EXPECT_EQ(failure.text, row.reason);
      EXPECT_EQ(hop, first);
      continue;
    }
    EXPECT_FALSE(failure.failed()) << failure.text;
    EXPECT_EQ(hop.url, row.location);
    EXPECT_EQ(hop.host, row.host);
    EXPECT_EQ(hop.port, 80);
    EXPECT_EQ(hop.target, "");
    EXPECT_EQ(hop.key_target, row.key_target);
    EXPECT_EQ(hop.credentials, row.credentials);
  }
}

// Credentials leave with the first host and never come back on a later
// redirect; the address rule gives way only to the tests' own option.
TEST(HttpHopTest, CredentialsStayBehindAndTheAddressRuleLiftsOnlyOnRequest) {
  HttpGetRequest request = Request("feed.example", 80, "/rss.xml");
  HttpHop hop = FirstHop(request);
  ASSERT_FALSE(
      FollowRedirect(request, 1, "http://pics.example/x", hop).failed());
  ASSERT_FALSE(
      FollowRedirect(request, 2, "http://feed.example/y", hop).failed());
  EXPECT_FALSE(hop.credentials);

  request.any_address = true;
  hop = FirstHop(request);
  ASSERT_FALSE(
      FollowRedirect(request, 1, "http://127.0.0.1/admin", hop).failed());
  EXPECT_EQ(hop.host, "127.0.0.1");
}

}  // namespace
