#include "platform/http_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/scoped_fd.h"
#include "platform/win_app.h"
#include "tests/temp_dir.h"

namespace {

constexpr time_t kNoon = 1'800'000'000;  // some moment in 2027

CacheHead Head(std::vector<std::string> lines) {
  CacheHead head;
  for (const std::string& line : lines) head.Add(line + "\r\n");
  return head;
}

TEST(CacheHeadTest, KeepsTheFieldsOfTheLastHead) {
  CacheHead head = Head(
      {"HTTP/1.0 302 Found", "ETag: \"old\"", "HTTP/1.0 200 OK",
       "cache-control: max-age=60", "Cache-Control:  no-cache ", "ETAG: \"v1\"",
       "ETag: \"second\"", "Last-Modified: Sat, 01 May 2027 10:00:00 GMT",
       "Content-Length: 5", "Vary: *", "Set-Cookie: a=b"});
  EXPECT_EQ(head.cache_control, "max-age=60, no-cache");
  EXPECT_EQ(head.etag, "\"v1\"");
  EXPECT_EQ(head.last_modified, "Sat, 01 May 2027 10:00:00 GMT");
  EXPECT_TRUE(head.vary);
  EXPECT_TRUE(head.set_cookie);
  EXPECT_TRUE(head.expires.empty());
}

TEST(HttpCacheRulesTest, WorthStoringByHead) {
  struct Row {
    const char* name;
    std::vector<std::string> head;
    bool worth;
  } rows[] = {
      {"an ETag", {"ETag: \"a\""}, true},
      {"a Last-Modified",
       {"Last-Modified: Sat, 01 May 2027 10:00:00 GMT"},
       true},
      {"max-age alone", {"Cache-Control: max-age=60"}, true},
      {"Expires after Date",
       {"Date: Sat, 01 May 2027 10:00:00 GMT",
        "Expires: Sat, 01 May 2027 11:00:00 GMT"},
       true},
      {"nothing", {"Content-Type: text/html"}, false},
      {"max-age=0 alone", {"Cache-Control: max-age=0"}, false},
      {"no-cache without a validator",
       {"Cache-Control: max-age=60, no-cache"},
       false},
      {"no-cache with a validator",
       {"Cache-Control: no-cache", "ETag: \"a\""},
       true},
      {"no-store", {"Cache-Control: no-store", "ETag: \"a\""}, false},
      {"NO-STORE among others",
       {"Cache-Control: private, NO-STORE", "ETag: \"a\""},
       false},
      {"Vary", {"Vary: Accept-Encoding", "ETag: \"a\""}, false},
      {"Set-Cookie", {"Set-Cookie: id=1", "ETag: \"a\""}, false},
      {"a control byte", {"ETag: \"a\x01\""}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(WorthStoring(Head(row.head)), row.worth);
  }
}

TEST(HttpCacheRulesTest, FreshnessByHeadAndAge) {
  struct Row {
    const char* name;
    std::vector<std::string> head;
    time_t request_time, response_time, now;
    bool fresh;
  } rows[] = {
      {"within max-age",
       {"Cache-Control: max-age=60"},
       kNoon,
       kNoon,
       kNoon + 59,
       true},
      {"at max-age",
       {"Cache-Control: max-age=60"},
       kNoon,
       kNoon,
       kNoon + 60,
       false},
      {"quoted max-age",
       {"Cache-Control: max-age=\"60\""},
       kNoon,
       kNoon,
       kNoon + 10,
       true},
      {"invalid max-age",
       {"Cache-Control: max-age=6O"},
       kNoon,
       kNoon,
       kNoon,
       false},
      {"two max-ages that disagree",
       {"Cache-Control: max-age=60", "Cache-Control: max-age=90"},
       kNoon,
       kNoon,
       kNoon + 1,
       false},
      {"max-age wins over Expires",
       {"Cache-Control: max-age=60", "Expires: Thu, 01 Jan 1970 00:00:00 GMT"},
       kNoon,
       kNoon,
       kNoon + 30,
       true},
      {"Expires an hour after Date",
       {"Date: Sat, 01 May 2027 10:00:00 GMT",
        "Expires: Sat, 01 May 2027 11:00:00 GMT"},
       kNoon,
       kNoon,
       kNoon + 3599,
       true},
      {"Expires not a date", {"Expires: 0"}, kNoon, kNoon, kNoon, false},
      {"Age counts",
       {"Cache-Control: max-age=60", "Age: 50"},
       kNoon,
       kNoon,
       kNoon + 10,
       false},
      {"the request's delay counts",
       {"Cache-Control: max-age=60"},
       kNoon,
       kNoon + 30,
       kNoon + 70,
       false},
      {"a Date in the past counts",
       {"Cache-Control: max-age=60", "Date: Thu, 01 Jan 1970 00:00:00 GMT"},
       kNoon,
       kNoon,
       kNoon,
       false},
      {"no-cache",
       {"Cache-Control: max-age=60, no-cache"},
       kNoon,
       kNoon,
       kNoon,
       false},
      {"the clock went back",
       {"Cache-Control: max-age=60"},
       kNoon,
       kNoon,
       kNoon - 1,
       false},
      {"validators alone", {"ETag: \"a\""}, kNoon, kNoon, kNoon, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(
        IsFresh(Head(row.head), row.request_time, row.response_time, row.now),
        row.fresh);
  }
}

TEST(HttpCacheRulesTest, TheCallersCapHoldsEveryLifetime) {
  struct Row {
    const char* name;
    std::vector<std::string> head;
    int64_t max_lifetime;
    time_t now;
    bool fresh;
  } rows[] = {
      {"ten years of max-age, within the cap",
       {"Cache-Control: max-age=315360000"},
       7200,
       kNoon + 7199,
       true},
      {"ten years of max-age, at the cap",
       {"Cache-Control: max-age=315360000"},
       7200,
       kNoon + 7200,
       false},
      {"Expires far ahead, past the cap",
       {"Date: Sat, 01 May 2027 10:00:00 GMT",
        "Expires: Sat, 01 May 2037 10:00:00 GMT"},
       60,
       kNoon + 61,
       false},
      {"a lifetime shorter than the cap keeps its own",
       {"Cache-Control: max-age=60"},
       7200,
       kNoon + 60,
       false},
      {"a cap of 0 asks every time",
       {"Cache-Control: max-age=315360000"},
       0,
       kNoon,
       false},
      {"a negative cap asks every time",
       {"Cache-Control: max-age=315360000"},
       -1,
       kNoon,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsFresh(Head(row.head), kNoon, kNoon, row.now, row.max_lifetime),
              row.fresh);
  }
}

TEST(HttpCacheFolderTest, FollowsTheCacheHome) {
  TempDir tmp;
  {
    ScopedEnv cache("XDG_CACHE_HOME", tmp.Sub("cache").c_str());
    EXPECT_EQ(HttpCacheFolder("saver"),
              tmp.Sub("cache") + "/Talvenna Screen Saver/saver");
  }
  ScopedEnv home("HOME", tmp.path().c_str());
  for (const char* value :
       {"relative/cache", "", static_cast<const char*>(nullptr)}) {
    ScopedEnv cache("XDG_CACHE_HOME", value);
    EXPECT_EQ(HttpCacheFolder("saver"),
              tmp.Sub(".cache/Talvenna Screen Saver/saver"));
  }
}

class HttpCacheTest : public ::testing::Test {
 protected:
  std::string Folder() const {
    return tmp_.Sub("cache/Talvenna Screen Saver/saver");
  }

  // The body of a store, in a file of its own as a download leaves it.
  ScopedFd BodyFile(const std::string& body) {
    const std::string path = tmp_.Sub("body");
    WriteFileOrDie(path, body);
    return ScopedFd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }

  // Stores `body` for `url` with `head`, answered now; whether it went in.
  bool TryStore(HttpCache& cache, const std::string& url,
                const std::string& body,
                const std::vector<std::string>& head = {"ETag: \"1\""}) {
    const time_t now = time(nullptr);
    const ScopedFd file = BodyFile(body);
    return cache.Store({.url = url,
                        .head = Head(head),
                        .request_time = now,
                        .response_time = now},
                       file.get(), body.size());
  }
  void Store(HttpCache& cache, const std::string& url, const std::string& body,
             const std::vector<std::string>& head = {"ETag: \"1\""}) {
    ASSERT_TRUE(TryStore(cache, url, body, head));
  }

  // The body of `url`'s entry, or nullopt.
  std::optional<std::string> Body(HttpCache& cache, const std::string& url) {
    std::optional<HttpCache::Entry> e = cache.Find(url);
    if (!e) return std::nullopt;
    std::string body(e->body_bytes(), '\0');
    if (pread(e->fd(), body.data(), body.size(), 0) !=
        static_cast<ssize_t>(body.size()))
      return std::nullopt;
    return body;
  }

  // Makes `url`'s entry look last used `seconds_ago`: the file system's
  // clock is too coarse to order entries made one after the other.
  void UsedAgo(HttpCache& cache, const std::string& url, int seconds_ago) {
    std::optional<HttpCache::Entry> e = cache.Find(url);
    ASSERT_TRUE(e);
    const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                               {.tv_sec = time(nullptr) - seconds_ago}};
    ASSERT_EQ(futimens(e->fd(), times), 0);
  }

  // The one entry file of the folder.
  std::string EntryPath() const {
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(Folder()))
      if (e.path().filename().string().size() == 32)
        entries.push_back(e.path());
    EXPECT_EQ(entries.size(), 1u);
    return entries.empty() ? "" : entries[0];
  }

  TempDir tmp_;
};

TEST_F(HttpCacheTest, KeepsTheBodyAndFieldsPrivately) {
  HttpCache cache(Folder());
  const std::string body("pic\0ture\r\n", 10);
  Store(cache, "http://h:80/a.jpg", body,
        {"ETag: W/\"7\"", "Last-Modified: Sat, 01 May 2027 10:00:00 GMT"});
  std::optional<HttpCache::Entry> e = cache.Find("http://h:80/a.jpg");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->etag(), "W/\"7\"");
  EXPECT_EQ(e->last_modified(), "Sat, 01 May 2027 10:00:00 GMT");
  EXPECT_FALSE(e->fresh(time(nullptr)));
  EXPECT_EQ(Body(cache, "http://h:80/a.jpg"), body);
  EXPECT_FALSE(cache.Find("http://h:80/b.jpg"));

  struct stat st;
  for (const std::string& folder :
       {Folder(), tmp_.Sub("cache/Talvenna Screen Saver")}) {
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
  ASSERT_EQ(lstat(EntryPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The end of an entry is read in one piece of a few KiB; a trailer longer
// than that (a long URL, long fields), a body shorter than it or none at
// all, give the same entry back.
TEST_F(HttpCacheTest, EveryLengthOfTrailerAndBodyReadsBack) {
  HttpCache cache(Folder());
  const struct {
    const char* name;
    size_t url_bytes, etag_bytes, body_bytes;
  } kCases[] = {
      {"short trailer, no body", 10, 3, 0},
      {"short trailer, short body", 10, 3, 5},
      {"short trailer, long body", 10, 3, 100000},
      {"trailer near the first read", 3700, 3, 1},
      {"long URL", 20000, 3, 100},
      {"long URL and ETag, long body", 30000, 8000, 70000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string url =
        "http://h:80/" + std::string(c.url_bytes, 'u') + c.name;
    std::string etag(c.etag_bytes + 2, 'e');
    etag.front() = etag.back() = '"';
    std::string body(c.body_bytes, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i);
    Store(cache, url, body, {"ETag: " + etag});
    const std::optional<HttpCache::Entry> e = cache.Find(url);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->etag(), etag);
    EXPECT_EQ(Body(cache, url), body);
  }
}

TEST_F(HttpCacheTest, DamagedOrForeignEntriesAreIgnoredAndReplaced) {
  const std::string url = "http://h:80/a.jpg";
  const std::string body = "the picture";
  const std::string elsewhere = tmp_.Sub("elsewhere");
  struct Row {
    const char* name;
    std::function<void(const std::string& entry)> damage;
  } rows[] = {
      {"truncated",
       [](const std::string& entry) {
         ASSERT_EQ(truncate(entry.c_str(), 5), 0);
       }},
      // As a power cut leaves an entry that was never flushed.
      {"cut after its body",
       [&](const std::string& entry) {
         ASSERT_EQ(truncate(entry.c_str(), static_cast<off_t>(body.size())), 0);
       }},
      {"cut inside its trailer",
       [](const std::string& entry) {
         ASSERT_EQ(
             truncate(entry.c_str(), std::filesystem::file_size(entry) - 30),
             0);
       }},
      {"cut inside its footer",
       [](const std::string& entry) {
         ASSERT_EQ(
             truncate(entry.c_str(), std::filesystem::file_size(entry) - 1), 0);
       }},
      {"body cut, trailer kept",
       [&](const std::string& entry) {
         const std::string bytes = ReadFileOrDie(entry);
         WriteFileOrDie(entry, bytes.substr(3));
       }},
      {"one byte more",
       [&](const std::string& entry) {
         WriteFileOrDie(entry, "x" + ReadFileOrDie(entry));
       }},
      {"garbage",
       [](const std::string& entry) {
         WriteFileOrDie(entry, std::string(200, '\xff'));
       }},
      {"empty", [](const std::string& entry) { WriteFileOrDie(entry, ""); }},
      {"another URL's",
       [&](const std::string& entry) {
         std::string bytes = ReadFileOrDie(entry);
         bytes.replace(bytes.find("a.jpg"), 5, "b.jpg");
         WriteFileOrDie(entry, bytes);
       }},
      {"a link to a good entry",
       [&](const std::string& entry) {
         ASSERT_EQ(rename(entry.c_str(), elsewhere.c_str()), 0);
         ASSERT_EQ(symlink(elsewhere.c_str(), entry.c_str()), 0);
       }},
      {"a second link",
       [&](const std::string& entry) {
         ASSERT_EQ(link(entry.c_str(), elsewhere.c_str()), 0);
       }},
      {"open to others",
       [](const std::string& entry) {
         ASSERT_EQ(chmod(entry.c_str(), 0644), 0);
       }},
      {"a pipe",
       [](const std::string& entry) {
         ASSERT_EQ(unlink(entry.c_str()), 0);
         ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(tmp_.Sub("cache"));
    std::filesystem::remove(elsewhere);
    HttpCache cache(Folder());
    Store(cache, url, body);
    const std::string entry = EntryPath();
    row.damage(entry);
    EXPECT_FALSE(cache.Find(url));
    Store(cache, url, "new");
    EXPECT_EQ(Body(cache, url), "new");
    // What a link led to is never written through.
    if (Exists(elsewhere)) {
      EXPECT_NE(ReadFileOrDie(elsewhere), "new");
    }
  }
}

TEST_F(HttpCacheTest, AnEntryOfAnotherOwnerIsIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  HttpCache cache(Folder());
  Store(cache, "http://h:80/a", "body");
  ASSERT_EQ(chown(EntryPath().c_str(), 65534, 65534), 0);
  EXPECT_FALSE(cache.Find("http://h:80/a"));
  Store(cache, "http://h:80/a", "mine");
  EXPECT_EQ(Body(cache, "http://h:80/a"), "mine");
}

TEST_F(HttpCacheTest, AReaderKeepsTheBodyItOpenedWhenTheEntryIsReplaced) {
  HttpCache cache(Folder());
  Store(cache, "http://h:80/a", "first");
  std::optional<HttpCache::Entry> e = cache.Find("http://h:80/a");
  ASSERT_TRUE(e);
  Store(cache, "http://h:80/a", "second, longer");
  char buf[5];
  ASSERT_EQ(pread(e->fd(), buf, 5, 0), 5);
  EXPECT_EQ(std::string(buf, 5), "first");
  EXPECT_EQ(e->body_bytes(), 5u);
  EXPECT_EQ(Body(cache, "http://h:80/a"), "second, longer");
}

TEST_F(HttpCacheTest, AStoreThatCannotTakeTheWholeBodyLeavesNothing) {
  HttpCache cache(Folder());
  const std::string url = "http://h:80/a";
  Store(cache, url, "old");
  const ScopedFd file = BodyFile("part");
  const HttpCache::Answer answer = {.url = url, .head = Head({"ETag: \"2\""})};
  EXPECT_FALSE(cache.Store(answer, file.get(), 10));
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(cache.Store(answer, file.get(), 4, &cancel));
  EXPECT_EQ(Body(cache, url), "old");
  // Nothing but the old entry: no temporary file stays.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(HttpCacheTest, AnAnswerNotWorthKeepingRemovesTheOldEntry) {
  HttpCache cache(Folder());
  Store(cache, "http://h:80/a", "old");
  EXPECT_FALSE(TryStore(cache, "http://h:80/a", "new",
                        {"ETag: \"2\"", "Cache-Control: no-store"}));
  EXPECT_FALSE(cache.Find("http://h:80/a"));
}

TEST_F(HttpCacheTest, ANotModifiedAnswerUpdatesTheEntry) {
  HttpCache cache(Folder());
  Store(cache, "http://h:80/a", "body", {"ETag: \"1\""});
  const time_t now = time(nullptr);
  {
    std::optional<HttpCache::Entry> e = cache.Find("http://h:80/a");
    ASSERT_TRUE(e);
    const CacheHead not_modified =
        Head({"HTTP/1.0 304 Not Modified", "ETag: \"1\"",
              "Cache-Control: max-age=3600"});
    cache.Served(*e, &not_modified, now, now);
  }
  std::optional<HttpCache::Entry> e = cache.Find("http://h:80/a");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->fresh(now + 10));
  EXPECT_EQ(e->etag(), "\"1\"");
  EXPECT_EQ(Body(cache, "http://h:80/a"), "body");

  const CacheHead no_store = Head({"Cache-Control: no-store"});
  cache.Served(*e, &no_store, now, now);
  EXPECT_FALSE(cache.Find("http://h:80/a"));
}

TEST_F(HttpCacheTest, ANotModifiedAnswerMatchesOnlyWithTheEntrysValidators) {
  const std::string date = "Sat, 01 May 2027 10:00:00 GMT";
  const std::string later = "Sat, 01 May 2027 11:00:00 GMT";
  struct Row {
    const char* name;
    std::vector<std::string> stored;
    std::vector<std::string> not_modified;
    bool matches;
  } rows[] = {
      {"the same ETag", {"ETag: \"1\""}, {"ETag: \"1\""}, true},
      {"the same ETag, weak on one side",
       {"ETag: W/\"1\""},
       {"ETag: \"1\""},
       true},
      {"no validator in the 304", {"ETag: \"1\""}, {}, true},
      {"another ETag", {"ETag: \"1\""}, {"ETag: \"2\""}, false},
      {"an ETag the entry lacks",
       {"Last-Modified: " + date},
       {"ETag: \"2\""},
       false},
      {"the same Last-Modified",
       {"Last-Modified: " + date},
       {"Last-Modified: " + date},
       true},
      {"another Last-Modified",
       {"Last-Modified: " + date},
       {"Last-Modified: " + later},
       false},
      {"the same ETag, another Last-Modified",
       {"ETag: \"1\"", "Last-Modified: " + date},
       {"ETag: \"1\"", "Last-Modified: " + later},
       true},
      {"another ETag, the same Last-Modified",
       {"ETag: \"1\"", "Last-Modified: " + date},
       {"ETag: \"2\"", "Last-Modified: " + date},
       false},
  };
  HttpCache cache(Folder());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Store(cache, "http://h:80/a", "body", row.stored);
    std::optional<HttpCache::Entry> e = cache.Find("http://h:80/a");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Matches(Head(row.not_modified)), row.matches);
  }
}

TEST_F(HttpCacheTest, TheBoundEvictsTheLeastRecentlyUsed) {
  const std::string body(1000, 'b');
  HttpCache cache(Folder(), /*max_bytes=*/2500);
  int ago = 31;
  for (const char* url : {"http://h:80/a", "http://h:80/b", "http://h:80/c"}) {
    Store(cache, url, body);
    UsedAgo(cache, url, ago -= 10);
  }
  // a is used last, so b is the least recently used.
  std::optional<HttpCache::Entry> a = cache.Find("http://h:80/a");
  ASSERT_TRUE(a);
  cache.Served(*a, nullptr, 0, 0);
  cache.EndSet(true);
  EXPECT_TRUE(cache.Find("http://h:80/a"));
  EXPECT_FALSE(cache.Find("http://h:80/b"));
  EXPECT_TRUE(cache.Find("http://h:80/c"));
}

TEST_F(HttpCacheTest, TheDefaultBoundIsTwiceTheLargerOfTheLastTwoSets) {
  const std::string body(10000, 'b');
  auto url = [](int n) { return "http://h:80/" + std::to_string(n); };
  // Sets of three, two and three entries: the bound is twice the larger of
  // each set and the one before, six entries, so the third set evicts the
  // two oldest.
  for (const std::vector<int>& set :
       {std::vector<int>{1, 2, 3}, std::vector<int>{4, 5},
        std::vector<int>{6, 7, 8}}) {
    HttpCache cache(Folder());
    for (int n : set) {
      Store(cache, url(n), body);
      UsedAgo(cache, url(n), 100 - n);
    }
    cache.EndSet(true);
  }
  HttpCache cache(Folder());
  for (int n = 1; n <= 8; ++n)
    EXPECT_EQ(cache.Find(url(n)).has_value(), n > 2) << n;
}

TEST_F(HttpCacheTest, TheDefaultBoundFollowsTheSetsDown) {
  const std::string big(10000, 'b');
  auto url = [](int n) { return "http://h:80/" + std::to_string(n); };
  // One cycle of the cache: the entries it stores, whether its set was
  // complete.
  int ago = 1000;
  auto cycle = [&](const std::vector<int>& set, const std::string& body,
                   bool complete) {
    HttpCache cache(Folder());
    for (int n : set) {
      Store(cache, url(n), body);
      UsedAgo(cache, url(n), --ago);
    }
    cache.EndSet(complete);
  };
  auto kept = [&](int n) { return HttpCache(Folder()).Find(url(n)); };
  // A set of four large entries; failed downloads that fetched nothing
  // shrink nothing.
  cycle({1, 2, 3, 4}, big, true);
  WriteFileOrDie(Folder() + "/largest-set", "99999999\n");
  cycle({}, "", false);
  cycle({}, "", false);
  for (int n = 1; n <= 4; ++n) EXPECT_TRUE(kept(n)) << n;
  // Then sets of one small entry: after the first the bound is still twice
  // the large set, after the second twice the small one, and the large
  // entries go.
  cycle({5}, "s", true);
  for (int n = 1; n <= 5; ++n) EXPECT_TRUE(kept(n)) << n;
  cycle({6}, "s", true);
  for (int n = 1; n <= 4; ++n) EXPECT_FALSE(kept(n)) << n;
  EXPECT_TRUE(kept(5));
  EXPECT_TRUE(kept(6));
  // The figure is the last complete set's bytes, one small entry, in a
  // private file; the record of the largest set ever, which only grew, is
  // gone.
  const std::string last = ReadFileOrDie(Folder() + "/last-set");
  EXPECT_GT(std::stoull(last), 1u);
  EXPECT_LT(std::stoull(last), big.size());
  struct stat st;
  ASSERT_EQ(stat((Folder() + "/last-set").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(Exists(Folder() + "/largest-set"));
}

TEST_F(HttpCacheTest, AFolderThatIsALinkLeavesTheCacheOff) {
  ASSERT_EQ(mkdir(tmp_.Sub("cache").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(tmp_.Sub("cache/Talvenna Screen Saver").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(tmp_.Sub("real").c_str(), 0700), 0);
  ASSERT_EQ(symlink(tmp_.Sub("real").c_str(), Folder().c_str()), 0);
  HttpCache cache(Folder());
  EXPECT_FALSE(TryStore(cache, "http://h:80/a", "body"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.Sub("real")));
}

TEST_F(HttpCacheTest, AFolderOpenToOthersIsClosed) {
  ASSERT_EQ(std::filesystem::create_directories(Folder()), true);
  ASSERT_EQ(chmod(Folder().c_str(), 0755), 0);
  HttpCache cache(Folder());
  Store(cache, "http://h:80/a", "body");
  struct stat st;
  ASSERT_EQ(stat(Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
