/*
 * Checks ParseUrl against tables of references and the parts expected from them. Four tests hand
 * their rows to ExpectRows, which compares service, server, object and port only where the parse
 * should and did succeed. The last two call ParseUrl directly for what a row cannot show: a result
 * reused after a success, and the reason given on failure. The tests share no state, so their
 * order is free.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

namespace {

// The last four fields count only when `ok` is true; in a failing row they are fillers. The text
// fields are borrowed pointers, so what they point to must outlive the ExpectRows call.
struct Row {
  const char* url;
  bool ok;
  ServiceType service;
  const char* server;
  const char* object;
  uint16_t port;
};

void ExpectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    ParsedUrl p;
    bool ok = ParseUrl(row.url, p);
    EXPECT_EQ(ok, row.ok) << row.url;
    // A wrong verdict is already reported above, and after a failure there are no parts to
    // compare. The loop goes on, so one bad row leaves the others tested.
    if (!ok || !row.ok) continue;
    EXPECT_EQ(p.service, row.service) << row.url;
    EXPECT_EQ(p.server, row.server) << row.url;
    EXPECT_EQ(p.object, row.object) << row.url;
    EXPECT_EQ(p.port, row.port) << row.url;
  }
}

constexpr ServiceType kNone = ServiceType::kUnknown;

// In "img/a:b.gif" a "/" comes before the colon, so there is no scheme; a leading blank becomes
// "%20", and "%" may not stand in a scheme either. "http:/one/slash" has a single slash and so no
// server part, which gives port 0 and not 80. The scheme matches without regard to case, while the
// server keeps its capitals.
TEST(ParseUrlTest, ReferencesByForm) {
  ExpectRows({
      // A scheme, two slashes and a server: any scheme.
      {"http://www.example.com/images/photo.jpg", true, ServiceType::kHttp,
       "www.example.com", "/images/photo.jpg", 80},
      {"https://secure.example.com/a.gif", true, ServiceType::kHttps,
       "secure.example.com", "/a.gif", 443},
      {"ftp://files.example.com/pub/f.zip", true, ServiceType::kFtp,
       "files.example.com", "/pub/f.zip", 21},
      {"gopher://g.example.com/1", true, ServiceType::kGopher, "g.example.com",
       "/1", 70},
      {"svn+ssh://repo.example.com/trunk", true, ServiceType::kOther,
       "repo.example.com", "/trunk", 0},
      {"HTTP://Host.Example/X", true, ServiceType::kHttp, "Host.Example", "/X",
       80},
      {"file:///etc/hosts", true, ServiceType::kFile, "", "/etc/hosts", 0},
      // A scheme not followed by two slashes: accepted, empty server.
      {"mailto:news@example.com", true, ServiceType::kMailto, "",
       "news@example.com", 0},
      {"javascript:void(0)", true, ServiceType::kOther, "", "void(0)", 0},
      {"javascript:show('a b')", true, ServiceType::kOther, "", "show('a%20b')",
       0},
      {"news:comp.lang.c", true, ServiceType::kNews, "", "comp.lang.c", 0},
      {"mailto:", true, ServiceType::kMailto, "", "", 0},
      {"http:/one/slash", true, ServiceType::kHttp, "", "/one/slash", 0},
      // No scheme: the parse fails.
      {"images/photo.jpg", false, kNone, "", "", 0},
      {"/images/photo.jpg", false, kNone, "", "", 0},
      {"//www.example.com/photo.jpg", false, kNone, "", "", 0},
      {"#top", false, kNone, "", "", 0},
      {"", false, kNone, "", "", 0},
      {":nothing", false, kNone, "", "", 0},
      {"no colon", false, kNone, "", "", 0},
      {" http://www.example.com/", false, kNone, "", "", 0},
      {"img/a:b.gif", false, kNone, "", "", 0},
      // A path written by the localizer has no scheme either.
      {"/home/u/Talvenna/1/TempImages/photo.jpg", false, kNone, "", "", 0},
  });
}

// The port is cut at the last colon outside brackets, then the rest is judged: "h:8080:80" leaves
// "h:8080" and "::1" leaves ":", and both fail for the colon left over. 65536 is one more than
// uint16_t holds. A written port beats the scheme's default, so https with ":80" gives 80, not
// 443.
TEST(ParseUrlTest, ServerPart) {
  ExpectRows({
      {"http://user:pw@www.example.com/a", true, ServiceType::kHttp,
       "www.example.com", "/a", 80},
      {"http://a@b@www.example.com/a", true, ServiceType::kHttp,
       "www.example.com", "/a", 80},
      {"http://www.example.com:8080/a", true, ServiceType::kHttp,
       "www.example.com", "/a", 8080},
      {"https://www.example.com:80/a", true, ServiceType::kHttps,
       "www.example.com", "/a", 80},
      {"http://www.example.com:/a", true, ServiceType::kHttp, "www.example.com",
       "/a", 80},
      {"http://[::1]:81/a", true, ServiceType::kHttp, "[::1]", "/a", 81},
      {"http://[::1]/a", true, ServiceType::kHttp, "[::1]", "/a", 80},
      {"http://www.example.com:65536/a", false, kNone, "", "", 0},
      {"http://www.example.com:8x/a", false, kNone, "", "", 0},
      // A colon left in the server after the port is split off is a second
      // port, not a server name: the parse fails.
      {"http://127.0.0.1:8080:80/internal", false, kNone, "", "", 0},
      {"http://www.talvenna.example:8080:80/", false, kNone, "", "", 0},
      {"http://user:pw@h:8080:80/", false, kNone, "", "", 0},
      {"http://h:8080:/", false, kNone, "", "", 0},
      {"http://h::80/", false, kNone, "", "", 0},
      {"http://::1/a", false, kNone, "", "", 0},
      {"http://[::1]:8080:80/a", false, kNone, "", "", 0},
      {"http://[::1:80/a", false, kNone, "", "", 0},
      {"http://x[::1]:80/a", false, kNone, "", "", 0},
      {"http://[2001:db8::7]:8080/a", true, ServiceType::kHttp, "[2001:db8::7]",
       "/a", 8080},
      {"ftp://u:p@[fe80::1]/f", true, ServiceType::kFtp, "[fe80::1]", "/f", 21},
      // The server part ends at "/", "?", "#" or the end; an empty path
      // becomes "/".
      {"http://www.example.com", true, ServiceType::kHttp, "www.example.com",
       "/", 80},
      {"http://www.example.com?q=1", true, ServiceType::kHttp,
       "www.example.com", "/?q=1", 80},
      {"http://www.example.com#top", true, ServiceType::kHttp,
       "www.example.com", "/#top", 80},
      {"http://", true, ServiceType::kHttp, "", "/", 80},
  });
}

// A ".." removes the segment before it but stops at the root, so "/../../c.gif" gives "/c.gif"; at
// the end of a path it leaves the slash, so "/a/b/.." gives "/a/". The empty segment in "/a//b" is
// kept.
TEST(ParseUrlTest, CanonicalizesOnlyBeforeQueryOrFragment) {
  ExpectRows({
      {"http://h/my pic.jpg", true, ServiceType::kHttp, "h", "/my%20pic.jpg",
       80},
      {"http://h/a\"<>\\^`{|}.gif", true, ServiceType::kHttp, "h",
       "/a%22%3C%3E%5C%5E%60%7B%7C%7D.gif", 80},
      {"http://h/\x01\x7f\xc3\xa9.gif", true, ServiceType::kHttp, "h",
       "/%01%7F%C3%A9.gif", 80},
      // "%" is kept, so escapes already present do not change.
      {"http://h/my%20pic.jpg", true, ServiceType::kHttp, "h", "/my%20pic.jpg",
       80},
      // Characters a URL may hold stay as they are.
      {"http://h/a-b_c~d!$&'()*+,;=:@[].gif", true, ServiceType::kHttp, "h",
       "/a-b_c~d!$&'()*+,;=:@[].gif", 80},
      {"http://h/a/./b/../c.gif", true, ServiceType::kHttp, "h", "/a/c.gif",
       80},
      {"http://h/../../c.gif", true, ServiceType::kHttp, "h", "/c.gif", 80},
      {"http://h/a/b/..", true, ServiceType::kHttp, "h", "/a/", 80},
      {"http://h/a/.", true, ServiceType::kHttp, "h", "/a/", 80},
      {"http://h/a//b", true, ServiceType::kHttp, "h", "/a//b", 80},
      {"http://h/x y?a b/../c#d e", true, ServiceType::kHttp, "h",
       "/x%20y?a b/../c#d e", 80},
      {"http://h/a#b c?d", true, ServiceType::kHttp, "h", "/a#b c?d", 80},
      {"http://h/img.php?id=7&amp;s=2", true, ServiceType::kHttp, "h",
       "/img.php?id=7&amp;s=2", 80},
  });
}

TEST(ParseUrlTest, PartsLongerThan2083BytesFail) {
  // The leading "/" counts: 1 + 2082 makes 2083 bytes, the longest object accepted.
  std::string path2083 = "/" + std::string(2082, 'a');
  std::string host2083(2083, 'h');
  // The c_str() pointers into temporary strings hold because temporaries live to the end of the
  // full expression, which includes the call. Rows stored in a variable first would dangle.
  ExpectRows({
      {("http://h" + path2083).c_str(), true, ServiceType::kHttp, "h",
       path2083.c_str(), 80},
      {("http://h" + path2083 + "a").c_str(), false, kNone, "", "", 0},
      {("http://" + host2083 + "/").c_str(), true, ServiceType::kHttp,
       host2083.c_str(), "/", 80},
      {("http://" + host2083 + "h/").c_str(), false, kNone, "", "", 0},
      // Escaping counts: 700 blanks become 2100 bytes.
      {("http://h/" + std::string(700, ' ')).c_str(), false, kNone, "", "", 0},
  });
}

TEST(ParseUrlTest, FailureLeavesADefaultResult) {
  ParsedUrl p;
  // Gives every field a non-default value, so that anything left over from this parse shows up
  // below.
  ASSERT_TRUE(ParseUrl("http://h:81/a", p));
  EXPECT_FALSE(ParseUrl("relative/a.gif", p));
  EXPECT_EQ(p.service, ServiceType::kUnknown);
  EXPECT_EQ(p.server, "");
  EXPECT_EQ(p.object, "");
  EXPECT_EQ(p.port, 0);
}

TEST(ParseUrlTest, FailureSaysWhichRuleFailedAndSuccessKeepsTheReason) {
  struct Row {
    std::string url;
    const char* err;
  } rows[] = {
      {"", "no scheme"},
      {"relative/a.gif", "no scheme"},
      {"/dir/name.jpg", "no scheme"},
      {"http://h:80x/", "bad port"},
      {"http://h:65536/", "bad port"},
      {"http://h:8080:80/", "bad server"},
      {"http://h/" + std::string(2083, 'a'), "too long"},
      {"http://h:81/a", "(kept)"},
      {"mailto:ann@h", "(kept)"},
  };
  for (const Row& r : rows) {
    // Cut to 40 bytes because the "too long" row is 2092 bytes; its object, "/" and 2083 letters,
    // is one byte over the limit.
    SCOPED_TRACE(r.url.substr(0, 40));
    ParsedUrl p;
    std::string err = "(kept)";
    // "(kept)" does two jobs: it is in `err` before the parse, and a row that expects it back is
    // one that must succeed.
    EXPECT_EQ(ParseUrl(r.url, p, &err), std::string(r.err) == "(kept)");
    EXPECT_EQ(err, r.err);
  }
}

}  // namespace
