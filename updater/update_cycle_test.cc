// The update cycle and the data-directory rotation against a real HTTP
// server on loopback. The server acts as the HTTP proxy for every host name
// used here, so resources can live on "other servers" on port 80.
#include "updater/update_cycle.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "platform/dir_ops.h"
#include "tests/background_call.h"
#include "tests/child_process.h"
#include "tests/fake_clock.h"
#include "tests/http_server.h"
#include "tests/temp_dir.h"
#include "updater/data_dirs.h"

namespace {

const char kQuery[] =
    "?fontitle=Times%20New%20Roman&sizetitle=20&fonttext=Times%20New%20Roman"
    "&sizetext=12&imgh=3&imgw=4";

const char kFeed[] =
    "<news><template>http://tpl.example/tpl/item.html</template>"
    "<item><pubDate>12 May</pubDate><title>Granite</title>"
    "<description>Red granite.</description>"
    "<img_href>http://img.example/img/granite.jpg</img_href>"
    "<img_alt>Quarry</img_alt></item>"
    "<item><title>Basalt</title><pubDate>13 May</pubDate>"
    "<description>Columns.</description><img_href/><img_alt/></item></news>";

const char kTemplate[] =
    "<html><head><link rel=\"stylesheet\" "
    "href=\"http://css.example/css/main.css\"></head>"
    "<body><h1>{title}</h1><p>{pubDate}</p>{description}</body></html>";

std::vector<std::string> ListTree(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    names.push_back(e.path().string().substr(dir.size() + 1) +
                    (e.is_directory() ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

// The cycle's input as the settings give it by default, against the test
// server as the proxy for every host name.
class UpdateCycleTest : public ::testing::Test {
 protected:
  bool Update() { return UpdateContent(input_, dir_).ok(); }

  void ServeWorkedExample(const std::string& feed = kFeed) {
    server_.Serve("feed.example", "/rss.html", {.body = feed});
    server_.Serve("tpl.example", std::string("/tpl/item.html") + kQuery,
                  {.body = kTemplate});
    server_.Serve("css.example", "/css/main.css", {.body = "h1{color:red}"});
    server_.Serve("img.example", "/img/granite.jpg", {.body = "JPEGDATA"});
  }

  // Whether `name`, inside the directory, holds `bytes` in the cycle that
  // starts next: what an earlier cycle left there goes first.
  std::function<bool()> NextCycleHolds(const std::string& name, size_t bytes) {
    const std::string path = dir_ + "/" + name;
    std::error_code gone;
    std::filesystem::remove(path, gone);
    return [path, bytes] { return HoldsBytes(path, bytes); };
  }

  // Runs the cycle with its time on a test clock, which moves by `by` once
  // `held`, the file inside the directory that a held answer goes into,
  // holds `bytes`: all that the answer sends before it holds.
  CycleOutcome UpdateMovingTheClockOnce(const CycleInput& input,
                                        const std::string& held, size_t bytes,
                                        std::chrono::nanoseconds by) {
    const std::function<bool()> holds = NextCycleHolds(held, bytes);
    FakeClock clock;
    BackgroundCall<CycleOutcome> cycle(
        [&] { return UpdateContent(input, dir_, {.clock = &clock}); });
    EXPECT_TRUE(cycle.Reaches(holds)) << held;
    clock.Advance(by);
    return cycle.Outcome();
  }

  int RequestsFor(const std::string& host, const std::string& target) {
    int n = 0;
    for (const TestRequest& r : server_.Requests())
      if (r.host == host && r.target == target) ++n;
    return n;
  }

  TestHttpServer server_;
  ScopedProxyEnv proxy_{server_.ProxyUrl()};
  TempDir tmp_;
  CycleInput input_ = {
      .rss_url = "http://feed.example/rss.html",
      .template_url = "http://tpl.example/configured.html",
      .template_from_rss = true,
      .presentation = {.title_font = "Times New Roman",
                       .title_size = 20,
                       .text_font = "Times New Roman",
                       .text_size = 12,
                       .img_height = 3,
                       .img_width = 4},
      .transfer = {.connect_timeout_sec = 5, .stall_timeout_sec = 2}};
  std::string dir_ = tmp_.Sub("Data/1");
};

TEST_F(UpdateCycleTest, WorkedExampleByteForByte) {
  ServeWorkedExample();
  ASSERT_TRUE(Update());

  const std::string head = "<html><head><link rel=\"stylesheet\" href=\"" +
                           dir_ + "/TempImages/main.css\"></head>";
  EXPECT_EQ(ReadFileOrDie(dir_ + "/0.html"),
            head + "<body><h1>Granite</h1><p>12 May</p><img src=\"" + dir_ +
                "/0/granite.jpg\" alt=\"Quarry\" align=\"right\">Red "
                "granite.</body></html>");
  EXPECT_EQ(ReadFileOrDie(dir_ + "/1.html"),
            head + "<body><h1>Basalt</h1><p>13 May</p>Columns.</body></html>");
  EXPECT_EQ(ReadFileOrDie(dir_ + "/TempImages/main.css"), "h1{color:red}");
  EXPECT_EQ(ReadFileOrDie(dir_ + "/0/granite.jpg"), "JPEGDATA");
  EXPECT_EQ(ListTree(dir_), (std::vector<std::string>{
                                "0.html", "0/", "0/granite.jpg", "1.html", "1/",
                                "TempImages/", "TempImages/main.css"}));
  // The template came from the feed's address with the query appended.
  EXPECT_EQ(RequestsFor("tpl.example", std::string("/tpl/item.html") + kQuery),
            1);
  EXPECT_EQ(
      RequestsFor("tpl.example", std::string("/configured.html") + kQuery), 0);
}

TEST_F(UpdateCycleTest, ProgressCountsDocumentsPicturesAndBytesAsTheyAreTaken) {
  ServeWorkedExample();
  std::vector<CycleProgress> seen;
  input_.progress = [&seen](const CycleProgress& p) { seen.push_back(p); };
  ASSERT_TRUE(Update());
  ASSERT_FALSE(seen.empty());
  // Never backwards, each step one thing more.
  for (size_t i = 1; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(seen[i].documents, seen[i - 1].documents);
    EXPECT_GE(seen[i].pictures, seen[i - 1].pictures);
    EXPECT_GE(seen[i].bytes, seen[i - 1].bytes);
  }
  // The feed, the template and two pages; the style sheet and the picture;
  // every byte written, the working files included.
  uint64_t bytes = 0;
  for (const char* name :
       {"0.html", "1.html", "TempImages/main.css", "0/granite.jpg"})
    bytes += ReadFileOrDie(dir_ + "/" + name).size();
  bytes += std::string(kTemplate).size() + std::string(kFeed).size();
  EXPECT_EQ(seen.back().documents, 4u);
  EXPECT_EQ(seen.back().pictures, 2u);
  EXPECT_EQ(seen.back().bytes, bytes);
}

TEST_F(UpdateCycleTest, ItemWithoutPictureElementsRepeatsThePreviousPicture) {
  std::string feed = kFeed;
  feed.erase(feed.find("<img_href/><img_alt/>"), 21);
  ServeWorkedExample(feed);
  ASSERT_TRUE(Update());
  EXPECT_NE(ReadFileOrDie(dir_ + "/1.html")
                .find("<img src=\"" + dir_ + "/1/granite.jpg\" alt=\"Quarry\""),
            std::string::npos);
  EXPECT_EQ(ReadFileOrDie(dir_ + "/1/granite.jpg"), "JPEGDATA");
  EXPECT_EQ(RequestsFor("img.example", "/img/granite.jpg"), 2);
}

TEST_F(UpdateCycleTest, ConfiguredTemplateWhenTheFeedIsNotAsked) {
  ServeWorkedExample();
  server_.Serve("tpl.example", std::string("/configured.html") + kQuery,
                {.body = "<p>{title}</p>"});
  input_.template_from_rss = false;
  ASSERT_TRUE(Update());
  EXPECT_EQ(ReadFileOrDie(dir_ + "/0.html"), "<p>Granite</p>");
}

TEST_F(UpdateCycleTest, TargetIsMovedAsideInOneStepBeforeItIsRebuilt) {
  // An older, longer set, with a file the deletion keeps (read-only) and
  // the leftover of an earlier deletion that a kill cut short.
  std::filesystem::create_directories(dir_ + "/TempImages");
  for (int i = 0; i < 12; ++i)
    WriteFileOrDie(dir_ + "/" + std::to_string(i) + ".html", "old");
  WriteFileOrDie(dir_ + "/TempImages/keep.png", "kept");
  ASSERT_EQ(chmod((dir_ + "/TempImages/keep.png").c_str(), 0444), 0);
  const std::string cut_short = dir_ + ".deleting-AbC123";
  std::filesystem::create_directories(cut_short + "/3");
  WriteFileOrDie(cut_short + "/3.html", "half");
  ServeWorkedExample();

  ASSERT_TRUE(Update());
  EXPECT_EQ(ListTree(dir_), (std::vector<std::string>{
                                "0.html", "0/", "0/granite.jpg", "1.html", "1/",
                                "TempImages/", "TempImages/main.css"}));
  EXPECT_TRUE(IsCompleteSet(dir_));
  // What the deletion keeps went with the old set, out of the set's name.
  std::vector<std::string> beside;
  for (const auto& e : std::filesystem::directory_iterator(tmp_.Sub("Data")))
    beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  ASSERT_EQ(beside.size(), 2u);
  EXPECT_EQ(beside[0], "1");
  EXPECT_TRUE(beside[1].starts_with("1.deleting-")) << beside[1];
  EXPECT_EQ(ListTree(tmp_.Sub("Data/" + beside[1])),
            (std::vector<std::string>{"TempImages/", "TempImages/keep.png"}));
}

TEST_F(UpdateCycleTest, TargetThatIsNotADirectoryFailsBeforeAnyRequest) {
  const std::string outside = tmp_.Sub("outside");
  std::filesystem::create_directories(outside);
  WriteFileOrDie(outside + "/0.html", "precious");
  struct Row {
    const char* name;
    std::function<void()> make;
    const char* reason;
  } rows[] = {
      {"plain file", [this] { WriteFileOrDie(dir_, "a file"); },
       ": cannot be emptied: Not a directory"},
      {"link to a folder",
       [this, &outside] { std::filesystem::create_symlink(outside, dir_); },
       ": is a link"},
  };
  ServeWorkedExample();
  std::filesystem::create_directories(tmp_.Sub("Data"));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(dir_);
    r.make();
    const CycleOutcome outcome = UpdateContent(input_, dir_);
    EXPECT_FALSE(outcome.ok());
    const std::string& err = outcome.reason;
    EXPECT_EQ(err, dir_ + r.reason);
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(ReadFileOrDie(outside + "/0.html"), "precious");
    EXPECT_EQ(ListTree(outside), std::vector<std::string>{"0.html"});
  }
  EXPECT_EQ(ReadFileOrDie(dir_ + "/0.html"), "precious");
}

// The data folder above the data directory is made as needed; one that
// cannot be, here a dangling link, fails the cycle with the reason.
TEST_F(UpdateCycleTest, DataFolderThatCannotBeMadeFailsBeforeAnyRequest) {
  std::filesystem::create_symlink(tmp_.Sub("nowhere"), tmp_.Sub("Data"));
  ServeWorkedExample();
  const CycleOutcome outcome = UpdateContent(input_, dir_);
  EXPECT_FALSE(outcome.ok());
  const std::string& err = outcome.reason;
  EXPECT_EQ(err, dir_ + ": cannot be made: Not a directory");
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_FALSE(Exists(tmp_.Sub("nowhere")));
}

// A link planted in the data directory while the cycle runs, each at a
// moment when the cycle has yet to make that entry: the server holds back
// the answer that comes before it, and a thread plants the link as soon as
// the entry it waits for exists, then lets the answer go. Nothing is written
// through the link, a symbolic one or a hard one.
TEST_F(UpdateCycleTest, LinkPlantedInTheDataDirectoryFailsTheCycle) {
  const std::string outside = tmp_.Sub("outside");
  struct Row {
    const char* name;
    const char* slow;      // the host whose answer is held back
    const char* wait_for;  // inside dir_; "" for dir_ itself; null: planted
                           // before the cycle starts
    const char* plant;     // the link, inside dir_; "" for dir_ itself
    bool to_folder;        // points to `outside`, else to its file
    std::string err;       // the cycle's first failure
    bool hard = false;     // a hard link to the file, else a symbolic link
  } rows[] = {
      {"feed file", "feed.example", "", "index.xml", false,
       "http://feed.example/rss.html: is a link"},
      {"page", "tpl.example", "index.xml", "0.html", false,
       dir_ + "/0.html: is a link"},
      {"item folder", "tpl.example", "index.xml", "0", true,
       dir_ + "/0: is a link"},
      {"TempImages", "tpl.example", "index.xml", "TempImages", true,
       dir_ + "/TempImages: is a link"},
      {"resource", "css.example", "TempImages", "TempImages/main.css", false,
       "http://css.example/css/main.css: is a link"},
      {"data directory", "feed.example", nullptr, "", true,
       dir_ + ": is a link"},
      {"feed file, a hard link", "feed.example", "", "index.xml", false,
       "http://feed.example/rss.html: exists already", true},
      {"template file, a hard link", "tpl.example", "index.xml", "temp.html",
       false,
       "http://tpl.example/tpl/item.html" + std::string(kQuery) +
           ": exists already",
       true},
      {"page, a hard link", "tpl.example", "index.xml", "0.html", false,
       dir_ + "/0.html: exists already", true},
      {"resource, a hard link", "css.example", "TempImages",
       "TempImages/main.css", false,
       "http://css.example/css/main.css: exists already", true},
  };
  const std::map<std::string, std::string> targets = {
      {"feed.example", "/rss.html"},
      {"tpl.example", std::string("/tpl/item.html") + kQuery},
      {"css.example", "/css/main.css"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(tmp_.Sub("Data"));
    std::filesystem::remove_all(outside);
    std::filesystem::create_directories(outside);
    WriteFileOrDie(outside + "/main.css", "precious");
    ServeWorkedExample();
    TestResponse held = {.body = r.slow == std::string("feed.example") ? kFeed
                                 : r.slow == std::string("tpl.example")
                                     ? kTemplate
                                     : "h1{color:red}",
                         .held = true};
    server_.Serve(r.slow, targets.at(r.slow), held);
    const std::string link = *r.plant ? dir_ + "/" + r.plant : dir_;
    const std::string to = r.to_folder ? outside : outside + "/main.css";
    auto plant = [&] {
      return r.hard ? ::link(to.c_str(), link.c_str())
                    : symlink(to.c_str(), link.c_str());
    };
    std::filesystem::create_directories(tmp_.Sub("Data"));
    if (!r.wait_for) {
      ASSERT_EQ(plant(), 0);
    }
    std::thread planter([&] {
      if (r.wait_for) {
        const std::string wait_for =
            *r.wait_for ? dir_ + "/" + r.wait_for : dir_;
        for (int i = 0; i < 5000 && !Exists(wait_for); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        plant();
      }
      server_.Release(r.slow, targets.at(r.slow));
    });
    const CycleOutcome outcome = UpdateContent(input_, dir_);
    EXPECT_FALSE(outcome.ok());
    const std::string& err = outcome.reason;
    planter.join();
    EXPECT_EQ(err, r.err);
    EXPECT_FALSE(IsCompleteSet(dir_));
    EXPECT_EQ(ListTree(outside), std::vector<std::string>{"main.css"});
    EXPECT_EQ(ReadFileOrDie(outside + "/main.css"), "precious");
    std::error_code gone;
    if (r.hard)
      EXPECT_EQ(std::filesystem::hard_link_count(link, gone), 2u);
    else
      EXPECT_TRUE(std::filesystem::is_symlink(link, gone));
  }
}

// The data folder itself may be a link: the path up to the data directory
// is followed, and the pages keep the path as it was given.
TEST_F(UpdateCycleTest, DataFolderThatIsALinkIsFollowed) {
  ServeWorkedExample();
  std::filesystem::create_directories(tmp_.Sub("real"));
  std::filesystem::create_directory_symlink(tmp_.Sub("real"), tmp_.Sub("Data"));
  ASSERT_TRUE(Update());
  EXPECT_TRUE(IsCompleteSet(dir_));
  EXPECT_EQ(ReadFileOrDie(tmp_.Sub("real/1/0/granite.jpg")), "JPEGDATA");
  EXPECT_NE(ReadFileOrDie(tmp_.Sub("real/1/0.html"))
                .find("<img src=\"" + dir_ + "/0/granite.jpg\""),
            std::string::npos);
}

// Whatever the umask, nothing the cycle makes is writable by other users.
TEST_F(UpdateCycleTest, UnderAPermissiveUmaskNothingIsWritableByOthers) {
  ServeWorkedExample();
  const ScopedUmask permissive(0);
  ASSERT_TRUE(Update());
  const std::string data = tmp_.Sub("Data");
  std::vector<std::string> seen = {data};
  for (const auto& e : std::filesystem::recursive_directory_iterator(data))
    seen.push_back(e.path().string());
  for (const std::string& path : seen) {
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    const mode_t want = S_ISDIR(st.st_mode) ? 0755 : 0644;
    EXPECT_EQ(st.st_mode & 07777, want) << path;
  }
  EXPECT_GE(seen.size(), 9u);
}

TEST_F(UpdateCycleTest, FailuresAndWhatTheyLeave) {
  struct Row {
    const char* name;
    std::function<void(TestHttpServer&)> break_it;
    std::vector<std::string> left;  // what the data directory holds after
    // A stalled answer's file, and what it holds when the answer stalls:
    // the stall time-out then passes on the cycle's clock.
    const char* stalled = nullptr;
    size_t stalled_bytes = 0;
  } rows[] = {
      {"missing feed",
       [](TestHttpServer& s) {
         s.Serve("feed.example", "/rss.html", {.status = 404});
       },
       {}},
      {"empty template element",
       [](TestHttpServer& s) {
         std::string feed = kFeed;
         feed.replace(feed.find("<template>"),
                      feed.find("</template>") + 11 - feed.find("<template>"),
                      "<template></template>");
         s.Serve("feed.example", "/rss.html", {.body = feed});
       },
       {"index.xml"}},
      // Every page is written, and the working files stay: the set is not
      // complete, whoever looks at it before the caller deletes it.
      {"failing picture",
       [](TestHttpServer& s) {
         s.Serve("img.example", "/img/granite.jpg", {.status = 500});
       },
       {"0.html", "0/", "1.html", "1/", "TempImages/", "TempImages/main.css",
        "index.xml", "temp.html"}},
      {"stalled template",
       [](TestHttpServer& s) {
         s.Serve("tpl.example", std::string("/tpl/item.html") + kQuery,
                 {.body = kTemplate, .stall_after = 10});
       },
       {"index.xml", "temp.html"},
       "temp.html",
       10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ServeWorkedExample();
    r.break_it(server_);
    EXPECT_FALSE(r.stalled ? UpdateMovingTheClockOnce(
                                 input_, r.stalled, r.stalled_bytes,
                                 std::chrono::seconds(
                                     input_.transfer.stall_timeout_sec + 1))
                                 .ok()
                           : Update());
    EXPECT_EQ(ListTree(dir_), r.left);
    EXPECT_FALSE(IsCompleteSet(dir_));
  }
}

TEST_F(UpdateCycleTest, RedirectedFeedIsFollowed) {
  ServeWorkedExample();
  server_.Serve("feed.example", "/rss.html",
                {.status = 302, .location = "http://feed.example/moved.xml"});
  server_.Serve("feed.example", "/moved.xml", {.body = kFeed});
  EXPECT_TRUE(Update());
  EXPECT_TRUE(Exists(dir_ + "/1.html"));
}

// A template that links to the site's home before a deeper page of the
// same site: rewriting the first reference rewrites the start of the
// second, which then names a local file that is never fetched, and the
// cycle goes on.
TEST_F(UpdateCycleTest, HomeLinkBeforeADeeperLinkOfTheSameSiteIsNoFailure) {
  ServeWorkedExample();
  server_.Serve("tpl.example", std::string("/tpl/item.html") + kQuery,
                {.body = "<a href=\"http://www.talvenna.example/\">Home</a> "
                         "<a href=\"http://www.talvenna.example/news/1.html\">"
                         "{title}</a>"});
  server_.Serve("www.talvenna.example", "/", {.body = "home"});
  const CycleOutcome outcome = UpdateContent(input_, dir_);
  ASSERT_TRUE(outcome.ok()) << outcome.reason;
  const std::string images = dir_ + "/TempImages/";
  for (const char* title : {"Granite", "Basalt"}) {
    SCOPED_TRACE(title);
    EXPECT_EQ(ReadFileOrDie(dir_ + (title[0] == 'G' ? "/0.html" : "/1.html")),
              "<a href=\"" + images + "index.html\">Home</a> <a href=\"" +
                  images + "index.htmlnews/1.html\">" + title + "</a>");
  }
  EXPECT_EQ(ReadFileOrDie(images + "index.html"), "home");
  EXPECT_EQ(RequestsFor("www.talvenna.example", "/news/1.html"), 0);
  EXPECT_TRUE(IsCompleteSet(dir_));
}

// A picture named with a blank in its query or its path reaches the
// server with %20 in its place, as a browser sends it; the local name is
// made from the address as it stands.
TEST_F(UpdateCycleTest, PictureAddressWithABlankIsSentWithPercent20) {
  struct Row {
    const char* address;
    const char* target;  // as the server receives it
    const char* local;   // in the item's folder
  } rows[] = {
      {"http://img.example/img/show.php?name=red granite.jpg",
       "/img/show.php?name=red%20granite.jpg", "show.php_name=red granite.jpg"},
      {"http://img.example/img/red granite.jpg", "/img/red%20granite.jpg",
       "red_20granite.jpg"},
  };
  const std::string granite = "http://img.example/img/granite.jpg";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.address);
    std::string feed = kFeed;
    feed.replace(feed.find(granite), granite.size(), r.address);
    ServeWorkedExample(feed);
    server_.Serve("img.example", r.target, {.body = "JPEGDATA"});
    const CycleOutcome outcome = UpdateContent(input_, dir_);
    ASSERT_TRUE(outcome.ok()) << outcome.reason;
    EXPECT_EQ(RequestsFor("img.example", r.target), 1);
    const std::string local = dir_ + "/0/" + r.local;
    EXPECT_EQ(ReadFileOrDie(local), "JPEGDATA");
    EXPECT_NE(
        ReadFileOrDie(dir_ + "/0.html").find("<img src=\"" + local + "\""),
        std::string::npos);
  }
}

TEST_F(UpdateCycleTest, CredentialsGoOnlyToTheFeedAndTemplateHosts) {
  ServeWorkedExample();
  const TestResponse guarded = {
      .body = "JPEGDATA", .basic_user = "reader", .basic_pass = "s3cret"};
  server_.Serve(
      "feed.example", "/rss.html",
      {.body = kFeed, .basic_user = "reader", .basic_pass = "s3cret"});
  server_.Serve("img.example", "/img/granite.jpg", guarded);
  input_.transfer.user = "reader";
  input_.transfer.password = "s3cret";
  EXPECT_FALSE(Update());  // the picture stays refused
  EXPECT_TRUE(Exists(dir_ + "/0.html"));
  bool feed_got_them = false;
  for (const TestRequest& r : server_.Requests()) {
    if (r.host == "img.example") {
      EXPECT_EQ(r.Header("authorization"), "") << r.request_line;
    }
    if (r.host == "feed.example" && !r.Header("authorization").empty())
      feed_got_them = true;
  }
  EXPECT_TRUE(feed_got_them);
}

// Every request of a cycle goes out on one connection to the proxy, the
// picture's without the feed's credentials, and the next cycle opens its
// own.
TEST_F(UpdateCycleTest, OneConnectionServesTheCycleAndNoneOutlivesIt) {
  ServeWorkedExample();
  server_.Serve(
      "feed.example", "/rss.html",
      {.body = kFeed, .basic_user = "reader", .basic_pass = "s3cret"});
  server_.KeepConnections(true);
  input_.transfer.user = "reader";
  input_.transfer.password = "s3cret";
  std::vector<int> first_of_cycle;
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    const size_t before = server_.Requests().size();
    ASSERT_TRUE(Update());
    const std::vector<TestRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), before + 5);  // the feed's twice, after a 401
    first_of_cycle.push_back(requests[before].connection);
    for (size_t i = before; i < requests.size(); ++i) {
      SCOPED_TRACE(requests[i].host + requests[i].target);
      EXPECT_EQ(requests[i].connection, first_of_cycle.back());
      EXPECT_EQ(requests[i].Header("connection"), "keep-alive");
      if (requests[i].host != "feed.example") {
        EXPECT_EQ(requests[i].Header("authorization"), "");
      }
    }
  }
  EXPECT_NE(first_of_cycle[0], first_of_cycle[1]);
}

TEST_F(UpdateCycleTest, PageThatCannotBeWrittenFailsTheCycleWhichGoesOn) {
  // A file-size limit that every download fits under but the first page,
  // forty copies of a long description, does not.
  std::string many_descriptions;
  for (int i = 0; i < 40; ++i) many_descriptions += "{description}";
  server_.Serve("feed.example", "/rss.html",
                {.body = "<item><description>" + std::string(100, 'x') +
                         "</description></item>"
                         "<item><description>y</description></item>"});
  server_.Serve("tpl.example", std::string("/configured.html") + kQuery,
                {.body = many_descriptions});
  input_.template_from_rss = false;
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {2000, 2000};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(Update() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadFileOrDie(dir_ + "/0.html").size(), 2000u);
  EXPECT_EQ(ReadFileOrDie(dir_ + "/1.html"), std::string(40, 'y'));
  EXPECT_FALSE(IsCompleteSet(dir_));
}

TEST_F(UpdateCycleTest, FailureSaysWhereAndWhatFirstWentWrong) {
  struct Row {
    const char* name;
    std::function<void(TestHttpServer&, CycleInput&)> break_it;
    std::string err;
  } rows[] = {
      {"feed missing",
       [](TestHttpServer& s, CycleInput&) {
         s.Serve("feed.example", "/rss.html", {.status = 404});
       },
       "http://feed.example/rss.html: HTTP status 404"},
      {"feed address of another scheme",
       [](TestHttpServer&, CycleInput& in) {
         in.rss_url = "ftp://feed.example/rss.html";
       },
       "ftp://feed.example/rss.html: not an http: address"},
      {"template element empty",
       [](TestHttpServer& s, CycleInput&) {
         s.Serve("feed.example", "/rss.html",
                 {.body = "<template></template><item></item>"});
       },
       std::string(kQuery) + ": no scheme"},
      {"picture refused",
       [](TestHttpServer& s, CycleInput&) {
         s.Serve("img.example", "/img/granite.jpg", {.status = 500});
       },
       "http://img.example/img/granite.jpg: HTTP status 500"},
      {"picture redirected to another port",
       [](TestHttpServer& s, CycleInput&) {
         s.Serve("img.example", "/img/granite.jpg",
                 {.status = 302,
                  .location = "http://img.example:8080/img/granite.jpg"});
       },
       "http://img.example/img/granite.jpg: redirect to another port"},
      {"picture redirected to this machine",
       [](TestHttpServer& s, CycleInput&) {
         s.Serve("img.example", "/img/granite.jpg",
                 {.status = 302, .location = "http://127.0.0.1/admin/reset"});
       },
       "http://img.example/img/granite.jpg: redirect to a private address"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ServeWorkedExample();
    CycleInput input = input_;
    r.break_it(server_, input);
    const CycleOutcome outcome = UpdateContent(input, dir_);
    EXPECT_EQ(outcome.reason, r.err);
    EXPECT_EQ(outcome.end, CycleEnd::kFailed);
  }
  ServeWorkedExample();
  const CycleOutcome outcome = UpdateContent(input_, dir_);
  EXPECT_EQ(outcome.reason, "");
  EXPECT_EQ(outcome.end, CycleEnd::kOk);
}

// A feed, its template and a picture that point at this machine or a
// private network are refused before anything is sent there, whether the
// address is written out, is "localhost" or is a product name that
// resolves there; the first refusal names the address and what it reached.
TEST_F(UpdateCycleTest, NothingOnThisMachineOrAPrivateNetworkIsFetched) {
  // The product names go straight, not through the proxy, and resolve
  // here as pinned.
  const ScopedProxyEnv proxy(server_.ProxyUrl(),
                             "lo.talvenna.example,lan.talvenna.example");
  PinHostAddresses(
      {"lo.talvenna.example:80:127.0.0.1", "lan.talvenna.example:80:10.9.8.7"});
  struct Host {
    const char* host;
    const char* reached;
  } hosts[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"10.1.2.3", "10.1.2.3"},
      {"100.64.0.1", "100.64.0.1"},
      {"[::1]", "[::1]"},
      {"localhost", "localhost"},
      {"lo.talvenna.example", "127.0.0.1"},
      {"lan.talvenna.example", "10.9.8.7"},
  };
  const std::string feed_tpl = "http://tpl.example/tpl/item.html";
  const std::string feed_img = "http://img.example/img/granite.jpg";
  for (const Host& h : hosts) {
    const std::string at = std::string("http://") + h.host;
    struct Role {
      const char* name;
      std::string rss_url;
      std::string feed;
      std::string address;  // the one refused
    } roles[] = {
        {"feed", at + "/rss.html", kFeed, at + "/rss.html"},
        {"template", input_.rss_url,
         std::string(kFeed).replace(std::string(kFeed).find(feed_tpl),
                                    feed_tpl.size(), at + "/tpl/item.html"),
         at + "/tpl/item.html" + kQuery},
        {"picture", input_.rss_url,
         std::string(kFeed).replace(std::string(kFeed).find(feed_img),
                                    feed_img.size(), at + "/img/granite.jpg"),
         at + "/img/granite.jpg"},
    };
    for (const Role& role : roles) {
      SCOPED_TRACE(std::string(h.host) + " as the " + role.name);
      ServeWorkedExample(role.feed);
      const size_t heard = server_.Requests().size();
      CycleInput input = input_;
      input.rss_url = role.rss_url;
      const CycleOutcome outcome = UpdateContent(input, dir_);
      EXPECT_EQ(outcome.reason,
                role.address + ": a private address (" + h.reached + ")");
      EXPECT_EQ(outcome.end, CycleEnd::kFailed);
      const std::vector<TestRequest> requests = server_.Requests();
      for (size_t i = heard; i < requests.size(); ++i)
        EXPECT_EQ(std::string(h.host).find(requests[i].host), std::string::npos)
            << requests[i].request_line;
    }
  }
  PinHostAddresses({});
}

// A feed of `items` items, each with a title and no picture.
std::string ItemsFeed(int items) {
  std::string feed;
  for (int i = 0; i < items; ++i)
    feed += "<item><title>" + std::to_string(i) + "</title></item>";
  return feed;
}

TEST_F(UpdateCycleTest, EachBoundReachedFailsTheCycleWithItsReason) {
  const std::string tpl = std::string("/tpl/item.html") + kQuery;
  const std::string configured = std::string("/configured.html") + kQuery;
  const size_t feed_and_template = strlen(kFeed) + strlen(kTemplate);
  struct Row {
    const char* name;
    std::function<void(TestHttpServer&, CycleLimits&)> set_up;
    std::string err;  // when it begins with "/" or ":", after the directory's
                      // path
    int pages;        // 0.html, 1.html, ... written
    // For a bound of time, which each such row sets to 1 s: the file of the
    // answer that the server holds, and what it holds then; the cycle's
    // clock then moves by the bound.
    const char* held = nullptr;
    size_t held_bytes = 0;
  } rows[] = {
      {"feed over its bound",
       [](TestHttpServer&, CycleLimits& l) { l.document_bytes = 100; },
       "http://feed.example/rss.html: body over 100 bytes", 0},
      {"feed without end, chunked",
       [](TestHttpServer& s, CycleLimits& l) {
         s.Serve("feed.example", "/rss.html",
                 {.body = kFeed, .repeat = -1, .chunked = true});
         l.document_bytes = 100'000;
       },
       "http://feed.example/rss.html: body over 100000 bytes", 0},
      {"template over its bound",
       [tpl](TestHttpServer& s, CycleLimits& l) {
         s.Serve("tpl.example", tpl,
                 {.body = kTemplate + std::string(1000, ' ')});
         l.document_bytes = 1000;
       },
       "http://tpl.example" + tpl + ": body over 1000 bytes", 0},
      {"feed held past the transfer time",
       [](TestHttpServer& s, CycleLimits& l) {
         s.Serve("feed.example", "/rss.html",
                 {.body = kFeed, .stall_after = 100});
         l.transfer_seconds = 1;
       },
       "http://feed.example/rss.html: transfer over 1 s", 0, "index.xml", 100},
      // The cycle's own time ends it as a cancel does: the transfer under
      // way gives up, and no further page follows.
      {"feed held past the cycle's time",
       [](TestHttpServer& s, CycleLimits& l) {
         s.Serve("feed.example", "/rss.html",
                 {.body = kFeed, .stall_after = 100});
         l.cycle_seconds = 1;
       },
       ": cycle over 1 s", 0, "index.xml", 100},
      {"picture held past the cycle's time",
       [](TestHttpServer& s, CycleLimits& l) {
         s.Serve("img.example", "/img/granite.jpg",
                 {.body = std::string(100, 'J'), .stall_after = 50});
         l.cycle_seconds = 1;
       },
       ": cycle over 1 s", 0, "0/granite.jpg", 50},
      // One resource over its bound fails like any failed resource: the
      // cycle goes on with every page.
      {"picture over its bound",
       [](TestHttpServer& s, CycleLimits& l) {
         s.Serve("img.example", "/img/granite.jpg",
                 {.body = std::string(100, 'J')});
         l.resource_bytes = 50;
       },
       "http://img.example/img/granite.jpg: body over 50 bytes", 2},
      // The budget left is the picture's maximum; once it is spent the
      // cycle stops.
      {"picture past the bytes of the cycle",
       [feed_and_template](TestHttpServer&, CycleLimits& l) {
         l.cycle_bytes = feed_and_template + strlen("h1{color:red}") + 4;
       },
       "http://img.example/img/granite.jpg: over " +
           std::to_string(feed_and_template + 17) +
           " bytes written in one cycle",
       0},
      // The directory, index.xml, temp.html and TempImages, then a folder
      // and a page per item: the 24th item's folder is the 51st.
      {"items past the files and folders of the cycle",
       [configured](TestHttpServer& s, CycleLimits& l) {
         s.Serve("feed.example", "/rss.html", {.body = ItemsFeed(100)});
         s.Serve("tpl.example", configured, {.body = "<p>{title}</p>"});
         l.cycle_files = 50;
       },
       "/23: over 50 files and folders in one cycle", 23},
      // Pages of 1000 bytes: after the feed and the template, 3 fit.
      {"pages past the bytes of the cycle",
       [configured](TestHttpServer& s, CycleLimits& l) {
         s.Serve("feed.example", "/rss.html", {.body = ItemsFeed(100)});
         s.Serve("tpl.example", configured,
                 {.body = std::string(993, '.') + "{title}"});
         l.cycle_bytes = ItemsFeed(100).size() + 1000 + 3 * 1001 + 500;
       },
       "/3.html: over " +
           std::to_string(ItemsFeed(100).size() + 1000 + 3 * 1001 + 500) +
           " bytes written in one cycle",
       3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ServeWorkedExample();
    CycleInput input = input_;
    r.set_up(server_, input.limits);
    const auto started = std::chrono::steady_clock::now();
    const CycleOutcome outcome =
        r.held ? UpdateMovingTheClockOnce(input, r.held, r.held_bytes,
                                          std::chrono::seconds(1))
               : UpdateContent(input, dir_);
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::seconds(5));
    EXPECT_EQ(outcome.reason, r.err.starts_with("/") || r.err.starts_with(":")
                                  ? dir_ + r.err
                                  : r.err);
    // The kind says it, so that no caller reads the reason for it.
    EXPECT_EQ(outcome.end, CycleEnd::kBoundReached);
    EXPECT_FALSE(IsCompleteSet(dir_));
    std::vector<std::string> pages, expected;
    if (Exists(dir_))
      for (const std::string& name : ListTree(dir_))
        if (name.ends_with(".html") && name != "temp.html")
          pages.push_back(name);
    for (int n = 0; n < r.pages; ++n)
      expected.push_back(std::to_string(n) + ".html");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pages, expected);
  }
}

// The working files go last, and a set is complete only without them: a
// cycle that cannot remove one has failed, and says why.
TEST_F(UpdateCycleTest, AWorkingFileThatCannotBeRemovedFailsTheCycle) {
  ServeWorkedExample();
  // The template is held, so that the feed, read already, can be put out
  // of the cycle's reach meanwhile: a folder in its place, which a file's
  // unlink cannot remove.
  server_.Serve("tpl.example", std::string("/tpl/item.html") + kQuery,
                {.body = kTemplate, .held = true});
  CycleOutcome outcome;
  std::thread cycle([&] { outcome = UpdateContent(input_, dir_); });
  while (RequestsFor("tpl.example", std::string("/tpl/item.html") + kQuery) ==
         0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::filesystem::remove(dir_ + "/index.xml");
  std::filesystem::create_directory(dir_ + "/index.xml");
  server_.Release("tpl.example", std::string("/tpl/item.html") + kQuery);
  cycle.join();
  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.end, CycleEnd::kFailed);
  EXPECT_EQ(outcome.reason,
            dir_ + "/index.xml: cannot be removed: Is a directory");
}

// The last steps on the disk failing, through the seam: the set stays
// incomplete, with its working files, and the cycle says which step.
TEST_F(UpdateCycleTest, AFlushOrARemovalThatFailsLeavesTheSetIncomplete) {
  // Fails `flush`, or the removal of `remove`, with `error`.
  class Failing : public FinishingSteps {
   public:
    Failing(bool flush, const char* remove, int error)
        : flush_(flush), remove_(remove), error_(error) {}
    bool Flush(int dir_fd) const override {
      ++flushes;
      if (!flush_) return FinishingSteps::Flush(dir_fd);
      errno = error_;
      return false;
    }
    bool Remove(int dir_fd, const char* name) const override {
      if (!remove_ || strcmp(name, remove_) != 0)
        return FinishingSteps::Remove(dir_fd, name);
      errno = error_;
      return false;
    }
    mutable int flushes = 0;

   private:
    const bool flush_;
    const char* const remove_;
    const int error_;
  };
  struct Row {
    const char* name;
    Failing steps;
    std::string err;                   // after the directory's path
    std::vector<std::string> working;  // the working files left
  } rows[] = {
      {"the flush",
       {true, nullptr, EIO},
       ": sync failed: Input/output error",
       {"index.xml", "temp.html"}},
      {"the feed's removal",
       {false, "index.xml", EROFS},
       "/index.xml: cannot be removed: Read-only file system",
       {"index.xml", "temp.html"}},
      {"the template's removal",
       {false, "temp.html", EACCES},
       "/temp.html: cannot be removed: Permission denied",
       {"temp.html"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ServeWorkedExample();
    const CycleOutcome outcome =
        UpdateContent(input_, dir_, {.finishing = &r.steps});
    EXPECT_EQ(outcome.end, CycleEnd::kFailed);
    EXPECT_EQ(outcome.reason, dir_ + r.err);
    EXPECT_EQ(r.steps.flushes, 1);
    EXPECT_FALSE(IsCompleteSet(dir_));
    EXPECT_TRUE(Exists(dir_ + "/1.html"));
    for (const char* name : {"index.xml", "temp.html"})
      EXPECT_EQ(Exists(dir_ + "/" + name),
                std::find(r.working.begin(), r.working.end(), name) !=
                    r.working.end())
          << name;
  }
}

// The cycle's time counts on the clock it is given: moved past the
// deadline while the cycle runs, the clock ends the cycle at its next
// step with the deadline's reason, however little real time went by.
TEST_F(UpdateCycleTest, TheCyclesTimeRunsOnTheClockItIsGiven) {
  const std::string tpl = std::string("/tpl/item.html") + kQuery;
  struct Row {
    const char* name;
    uint64_t documents;  // the clock moves once this many are taken
    int template_asked;
    std::vector<std::string> pages;
  } rows[] = {
      {"once the feed is taken", 1, 0, {}},
      {"once the first page is taken", 3, 1, {"0.html"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ServeWorkedExample();
    const int asked_before = RequestsFor("tpl.example", tpl);
    FakeClock clock;
    CycleInput input = input_;
    input.limits.cycle_seconds = 60;
    bool moved = false;
    input.progress = [&](const CycleProgress& progress) {
      if (moved || progress.documents < r.documents) return;
      clock.Advance(std::chrono::seconds(61));
      moved = true;
    };
    const CycleOutcome outcome = UpdateContent(input, dir_, {.clock = &clock});
    EXPECT_EQ(outcome.end, CycleEnd::kBoundReached);
    EXPECT_EQ(outcome.reason, dir_ + ": cycle over 60 s");
    EXPECT_EQ(RequestsFor("tpl.example", tpl) - asked_before, r.template_asked);
    std::vector<std::string> pages;
    for (const std::string& name : ListTree(dir_))
      if (name.ends_with(".html") && name != "temp.html") pages.push_back(name);
    EXPECT_EQ(pages, r.pages);
  }
}

// A feed without an item is told by the end, not left to be inferred from
// the folder: every step done, and no page.
TEST_F(UpdateCycleTest, AFeedWithoutItemsEndsAsSuch) {
  ServeWorkedExample(
      "<news><template>http://tpl.example/tpl/item.html</template></news>");
  const CycleOutcome outcome = UpdateContent(input_, dir_);
  EXPECT_EQ(outcome.end, CycleEnd::kNoItems);
  EXPECT_EQ(outcome.reason,
            "http://feed.example/rss.html: no item in the feed");
  EXPECT_FALSE(IsCompleteSet(dir_));
  EXPECT_EQ(ListTree(dir_),
            (std::vector<std::string>{"TempImages/", "TempImages/main.css"}));
}

TEST_F(UpdateCycleTest, PlaceholdersNestedPastThePageBoundFailThatPageOnly) {
  // 4 KB of feed and 2 KB of template that would fill into one page of
  // 810 MB: 150 dates of 60 titles of 60 descriptions of 1500 bytes. The
  // cycle runs under a cap on its address space far below that, in a
  // child, so that building the page would end in out of memory.
  std::string page, date, title;
  for (int i = 0; i < 150; ++i) page += "{pubDate}";
  for (int i = 0; i < 60; ++i) date += "{title}";
  for (int i = 0; i < 60; ++i) title += "{description}";
  server_.Serve(
      "feed.example", "/rss.html",
      {.body = "<item><pubDate>" + date + "</pubDate><title>" + title +
               "</title><description>" + std::string(1500, 'x') +
               "</description></item><item><pubDate>d</pubDate>"
               "</item>"});
  server_.Serve("tpl.example", std::string("/configured.html") + kQuery,
                {.body = page});
  input_.template_from_rss = false;
  struct Row {
    const char* name;
    CycleLimits limits;
    std::string err;  // after the data directory's path
  } rows[] = {
      {"at the page bound", {}, "/0.html: page over 67108864 bytes"},
      {"without bounds, out of memory",
       {.page_bytes = UINT64_MAX, .cycle_bytes = UINT64_MAX},
       ": out of memory"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    input_.limits = r.limits;
    const std::optional<std::string> said = TextFromChild([this] {
      auto open_fds = [] {
        return std::distance(
            std::filesystem::directory_iterator("/proc/self/fd"),
            std::filesystem::directory_iterator());
      };
      const auto fds_before = open_fds();
      rlimit cap;
      getrlimit(RLIMIT_AS, &cap);
      size_t pages = 0;
      std::ifstream("/proc/self/statm") >> pages;
      cap.rlim_cur = pages * sysconf(_SC_PAGESIZE) + (400 << 20);
      setrlimit(RLIMIT_AS, &cap);
      const CycleOutcome outcome = UpdateContent(input_, dir_);
      const bool ok = outcome.ok();
      std::string err = outcome.reason;
      // Whatever the cycle held is free again: 300 MB fit under the cap.
      std::string after_it;
      try {
        after_it.assign(300 << 20, 'y');
      } catch (const std::bad_alloc&) {
        err += " (memory kept)";
      }
      if (open_fds() != fds_before) err += " (descriptors kept)";
      return (ok ? "true " : "false ") + err;
    });
    ASSERT_TRUE(said.has_value());
    EXPECT_EQ(*said, "false " + dir_ + r.err);
    // Past the page bound the cycle goes on: the page that fits is written.
    // Out of memory ends it.
    const bool page_bound = r.limits.page_bytes == kMaxPageBytes;
    EXPECT_EQ(Exists(dir_ + "/1.html"), page_bound);
    if (page_bound) {
      EXPECT_EQ(ReadFileOrDie(dir_ + "/1.html"), std::string(150, 'd'));
    }
  }
}

TEST_F(UpdateCycleTest, CancelEndsTheCycleSoonWhateverLoopItIsIn) {
  // Two cycles of seconds without a transfer to wait for: a feed of 60
  // items of 1 MB of "<" each, the worst text for the searches (the
  // template address, the walk, the fields), 2 s; and pages over their
  // bound, each costing a count over a 32 MB template, 16 s.
  const std::string long_item =
      "<item><title>t</title>" + std::string(1 << 20, '<') + "</item>";
  const std::string configured = std::string("/configured.html") + kQuery;
  // The template, 32 MB of one piece over and over, as the server sends it.
  const std::string template_piece = "{title}{x}";
  const long template_pieces =
      ((32l << 20) + template_piece.size() - 1) / template_piece.size();
  struct Row {
    const char* name;
    std::function<void(TestHttpServer&, CycleInput&)> set_up;
    // The file the loop works on, inside the directory, and its size once
    // whole: the loop begins then.
    const char* worked_on;
    size_t worked_on_bytes;
    // Each well before the cycle's end, from the loop's beginning.
    std::vector<int> cancel_after_ms;
  } rows[] = {
      {"searches through a long feed",
       [&](TestHttpServer& s, CycleInput&) {
         s.Serve("feed.example", "/rss.html",
                 {.body = long_item, .repeat = 60});
         s.Serve("tpl.example", configured, {.body = "<p>{title}</p>"});
       },
       "index.xml",
       60 * long_item.size(),
       {20, 100}},
      {"pages over their bound",
       [&](TestHttpServer& s, CycleInput& in) {
         s.Serve("feed.example", "/rss.html", {.body = ItemsFeed(300)});
         s.Serve("tpl.example", configured,
                 {.body = template_piece, .repeat = template_pieces});
         in.limits.page_bytes = 1 << 20;
       },
       "temp.html",
       template_piece.size() * template_pieces,
       {20, 100}},
  };
  for (const Row& r : rows) {
    // The routes of the row once: a body of many megabytes takes a while to
    // reach the server.
    CycleInput row_input = input_;
    r.set_up(server_, row_input);
    for (const int after_ms : r.cancel_after_ms) {
      SCOPED_TRACE(std::string(r.name) + ", cancelled after " +
                   std::to_string(after_ms) + " ms");
      CycleInput input = row_input;
      std::atomic<bool> cancel{false};
      input.cancel = &cancel;
      const std::function<bool()> begun =
          NextCycleHolds(r.worked_on, r.worked_on_bytes);
      std::string err;
      std::chrono::steady_clock::time_point ended_at;
      BackgroundCall<bool> cycle([&] {
        const CycleOutcome outcome = UpdateContent(input, dir_);
        EXPECT_FALSE(outcome.ok());
        err = outcome.reason;
        ended_at = std::chrono::steady_clock::now();
        return true;
      });
      EXPECT_TRUE(cycle.Reaches(begun));
      std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
      const auto set_at = std::chrono::steady_clock::now();
      cancel = true;
      cycle.Outcome();
      // Still running when the flag was set: the cycle would have gone on
      // for seconds more.
      EXPECT_GT(ended_at, set_at);
      EXPECT_LT(ended_at - set_at, std::chrono::seconds(1));
      EXPECT_EQ(err, "cancelled");
      EXPECT_FALSE(IsCompleteSet(dir_));
    }
  }
}

TEST_F(UpdateCycleTest, CancelStopsTheCycleAtItsNextStep) {
  // Set before the start: nothing is fetched at all.
  ServeWorkedExample();
  std::atomic<bool> cancel{true};
  input_.cancel = &cancel;
  CycleOutcome outcome = UpdateContent(input_, dir_);
  EXPECT_EQ(outcome.reason, "cancelled");
  EXPECT_EQ(outcome.end, CycleEnd::kCancelled);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(ListTree(dir_), std::vector<std::string>{});

  // Set while the picture of the first item stalls: that transfer gives up,
  // no page and no further download follows.
  cancel = false;
  server_.Serve("img.example", "/img/granite.jpg",
                {.body = "JPEGDATA", .stall_after = 2});
  input_.transfer.stall_timeout_sec = 60;
  const auto started = std::chrono::steady_clock::now();
  BackgroundCall<CycleOutcome> cycle(
      [this] { return UpdateContent(input_, dir_); });
  EXPECT_TRUE(
      cycle.Reaches([this] { return HoldsBytes(dir_ + "/0/granite.jpg", 2); }));
  cancel = true;
  outcome = cycle.Outcome();
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(5));
  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.reason, "cancelled");
  EXPECT_FALSE(Exists(dir_ + "/0.html"));
  EXPECT_FALSE(Exists(dir_ + "/1.html"));
  int picture_requests = 0;
  for (const TestRequest& r : server_.Requests())
    if (r.host == "img.example") ++picture_requests;
  EXPECT_EQ(picture_requests, 1);
}

// The same site served as an origin server serves files, with validators,
// through the private cache of the cycle.
class UpdateCycleCacheTest : public UpdateCycleTest {
 protected:
  UpdateCycleCacheTest() { input_.cache_folder = CacheFolder(); }

  std::string CacheFolder() const {
    return tmp_.Sub("cache/Talvenna Screen Saver/test");
  }

  // Serves `body` at `host` `target` with an ETag made from it, and the
  // headers `more`.
  void ServeTagged(const std::string& host, const std::string& target,
                   const std::string& body,
                   std::vector<std::pair<std::string, std::string>> more = {}) {
    more.push_back(
        {"ETag", "\"" + std::to_string(std::hash<std::string>()(body)) + "\""});
    server_.Serve(host, target, {.body = body, .headers = more});
  }

  void ServeTaggedSite(
      const std::vector<std::pair<std::string, std::string>>& more = {}) {
    ServeTagged("feed.example", "/rss.html", kFeed, more);
    ServeTagged("tpl.example", std::string("/tpl/item.html") + kQuery,
                kTemplate, more);
    ServeTagged("css.example", "/css/main.css", "h1{color:red}", more);
    ServeTagged("img.example", "/img/granite.jpg", "JPEGDATA", more);
  }

  // One cycle into `dir`, comparing with `on_show`; how it ended and the
  // requests it made.
  CycleEnd Cycle(const std::string& dir, const std::string& on_show,
                 std::vector<TestRequest>* asked = nullptr,
                 std::string* err = nullptr) {
    const size_t before = server_.Requests().size();
    CycleInput input = input_;
    input.set_on_show = on_show;
    const CycleOutcome outcome = UpdateContent(input, dir);
    if (err) *err = outcome.reason;
    if (asked) {
      const std::vector<TestRequest> all = server_.Requests();
      asked->assign(all.begin() + static_cast<long>(before), all.end());
    }
    return outcome.end;
  }

  // Every file of the tree under `dir`, by its path there, with `dir`
  // itself read as "DIR".
  std::map<std::string, std::string> Files(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::string bytes = ReadFileOrDie(e.path());
      for (size_t at; (at = bytes.find(dir)) != std::string::npos;)
        bytes.replace(at, dir.size(), "DIR");
      files[e.path().string().substr(dir.size() + 1)] = bytes;
    }
    return files;
  }

  const std::string one_ = tmp_.Sub("Data/1");
  const std::string two_ = tmp_.Sub("Data/2");
};

TEST_F(UpdateCycleCacheTest,
       AnUnchangedSiteIsAskedConditionallyAndKeepsTheSet) {
  ServeTaggedSite();
  std::vector<TestRequest> asked;
  ASSERT_EQ(Cycle(one_, "", &asked), CycleEnd::kOk);

  ASSERT_EQ(asked.size(), 4u);
  for (const TestRequest& r : asked) EXPECT_EQ(r.Header("if-none-match"), "");

  // Every document and resource is asked for again, each with its
  // validator, and the server has nothing new to say.
  std::string err;
  EXPECT_EQ(Cycle(two_, one_, &asked, &err), CycleEnd::kUnchanged) << err;
  ASSERT_EQ(asked.size(), 4u);
  for (const TestRequest& r : asked)
    EXPECT_NE(r.Header("if-none-match"), "") << r.host << r.target;
  // The target never counts as a set, for its caller to delete.
  EXPECT_FALSE(IsCompleteSet(two_));
  EXPECT_TRUE(IsCompleteSet(one_));

  // Built to the end, it is the set a full download builds, byte for byte.
  DiscardTree(two_);
  ASSERT_EQ(Cycle(two_, "", &asked), CycleEnd::kOk);
  const std::map<std::string, std::string> from_cache = Files(two_);
  EXPECT_EQ(from_cache, Files(one_));
  DiscardTree(two_);
  std::filesystem::remove_all(tmp_.Sub("cache"));
  ASSERT_EQ(Cycle(two_, "", &asked), CycleEnd::kOk);
  for (const TestRequest& r : asked) EXPECT_EQ(r.Header("if-none-match"), "");
  EXPECT_EQ(Files(two_), from_cache);
}

// A site of four items with a picture each and a template with a style
// sheet, every answer tagged; each part can be changed on its own, and a
// fifth item added.
struct Site {
  int items = 4;
  std::string titles[5] = {"Granite", "Basalt", "Marble", "Slate", "Flint"};
  std::string pictures[5] = {"GRANITE", "BASALT", "MARBLE", "SLATE", "FLINT"};
  std::string page = "<h1>{title}</h1>{description}";
  std::string css = "h1{color:red}";

  std::string Feed() const {
    std::string feed =
        "<news><template>http://tpl.example/tpl/item.html"
        "</template>";
    for (int i = 0; i < items; ++i)
      feed += "<item><title>" + titles[i] +
              "</title><description>D</description><img_href>"
              "http://img.example/img/" +
              std::to_string(i) + ".jpg</img_href><img_alt/></item>";
    return feed + "</news>";
  }
  std::string Template() const {
    return "<html><head><link href=\"http://css.example/css/main.css\">"
           "</head><body>" +
           page + "</body></html>";
  }
};

TEST_F(UpdateCycleCacheTest,
       WhereverTheSetChangesItIsTheSetAFullDownloadBuilds) {
  auto serve = [this](const Site& site) {
    ServeTagged("feed.example", "/rss.html", site.Feed());
    ServeTagged("tpl.example", std::string("/tpl/item.html") + kQuery,
                site.Template());
    ServeTagged("css.example", "/css/main.css", site.css);
    for (int i = 0; i < 5; ++i)
      ServeTagged("img.example", "/img/" + std::to_string(i) + ".jpg",
                  site.pictures[i]);
  };
  struct Row {
    const char* name;
    std::function<void(Site&)> change;
    // The cache already holds the changed site (a cycle beside the
    // rotation fetched it), so that every answer comes from the cache and
    // only the comparing with the set on show sees the change.
    bool cached = false;
  } rows[] = {
      {"nothing", [](Site&) {}},
      {"the first picture", [](Site& s) { s.pictures[0] = "NEWGRANITE"; }},
      {"a picture after deferred ones",
       [](Site& s) { s.pictures[2] = "NEWMARBLE"; }},
      {"the last picture", [](Site& s) { s.pictures[3] = "NEWSLATE"; }},
      {"the template's style sheet", [](Site& s) { s.css = "h1{color:blue}"; }},
      {"the template", [](Site& s) { s.page = "<h2>{title}</h2>"; }},
      {"a title in the feed", [](Site& s) { s.titles[1] = "Gabbro"; }},
      {"a picture of the same length, from the cache",
       [](Site& s) { s.pictures[2] = "MARBLF"; }, true},
      {"the last picture, from the cache",
       [](Site& s) { s.pictures[3] = "SLATES"; }, true},
      {"a page, from the cache", [](Site& s) { s.titles[1] = "Gabbro"; }, true},
      {"the last page, from the cache", [](Site& s) { s.titles[3] = "Shale"; },
       true},
      {"the style sheet, from the cache",
       [](Site& s) { s.css = "h1{color:navy}"; }, true},
      {"an item more", [](Site& s) { s.items = 5; }},
      {"an item more, from the cache", [](Site& s) { s.items = 5; }, true},
      // Everything built is what the set on show holds, but it holds more.
      {"the last item gone, from the cache", [](Site& s) { s.items = 3; },
       true},
  };
  const std::string beside = tmp_.Sub("beside");
  const std::string full = tmp_.Sub("full");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(tmp_.Sub("cache"));
    for (const std::string& d : {one_, two_, beside, full}) DiscardTree(d);
    Site site;
    serve(site);
    ASSERT_EQ(Cycle(one_, ""), CycleEnd::kOk);
    row.change(site);
    serve(site);
    if (row.cached) {
      ASSERT_EQ(Cycle(beside, ""), CycleEnd::kOk);
    }
    std::string err;
    const CycleEnd end = Cycle(two_, one_, nullptr, &err);
    // The same site, downloaded in full with no cache at all.
    CycleInput no_cache = input_;
    no_cache.cache_folder.clear();
    ASSERT_TRUE(UpdateContent(no_cache, full).ok());
    if (std::string(row.name) == "nothing") {
      EXPECT_EQ(end, CycleEnd::kUnchanged) << err;
      // Nothing of the set was written, only the working files.
      EXPECT_EQ(ListTree(two_),
                (std::vector<std::string>{"index.xml", "temp.html"}));
      EXPECT_EQ(Files(one_), Files(full));
      continue;
    }
    EXPECT_EQ(end, CycleEnd::kOk) << err;
    EXPECT_TRUE(IsCompleteSet(two_));
    EXPECT_EQ(Files(two_), Files(full));
    EXPECT_EQ(ListTree(two_), ListTree(full));
    EXPECT_NE(Files(two_), Files(one_));
  }
}

TEST_F(UpdateCycleCacheTest,
       TwoResourcesOfOneNameAreFoundUnchangedAsTheyStand) {
  // The later download of a name replaces the earlier one in its folder, so
  // the set on show holds the second body where the first is compared.
  const std::string feed =
      "<news><item><title>T</title><description>"
      "<img src=\"http://a.example/x/logo.gif\">"
      "<img src=\"http://b.example/y/logo.gif\"></description></item></news>";
  ServeTagged("feed.example", "/rss.html", feed);
  ServeTagged("tpl.example", "/configured.html" + std::string(kQuery),
              "<p>{description}</p>");
  ServeTagged("a.example", "/x/logo.gif", "FIRST");
  ServeTagged("b.example", "/y/logo.gif", "SECOND");
  input_.template_from_rss = false;
  ASSERT_EQ(Cycle(one_, ""), CycleEnd::kOk);
  EXPECT_EQ(ReadFileOrDie(one_ + "/0/logo.gif"), "SECOND");
  std::string err;
  EXPECT_EQ(Cycle(two_, one_, nullptr, &err), CycleEnd::kUnchanged) << err;
  DiscardTree(two_);
  ASSERT_EQ(Cycle(two_, ""), CycleEnd::kOk);
  EXPECT_EQ(Files(two_), Files(one_));
}

TEST_F(UpdateCycleCacheTest, AChangedPictureComesInAndTheNewSetStays) {
  ServeTaggedSite();
  ASSERT_EQ(Cycle(one_, ""), CycleEnd::kOk);
  ServeTagged("img.example", "/img/granite.jpg", "NEWJPEG");
  EXPECT_EQ(Cycle(two_, one_), CycleEnd::kOk);
  EXPECT_TRUE(IsCompleteSet(two_));
  EXPECT_EQ(ReadFileOrDie(two_ + "/0/granite.jpg"), "NEWJPEG");
  EXPECT_EQ(ReadFileOrDie(one_ + "/0/granite.jpg"), "JPEGDATA");
}

TEST_F(UpdateCycleCacheTest, AFreshSitesResourcesAreNotAskedAgain) {
  ServeTaggedSite({{"Cache-Control", "max-age=3600"}});
  input_.cache_fresh_sec = 7200;
  ASSERT_EQ(Cycle(one_, ""), CycleEnd::kOk);
  std::vector<TestRequest> asked;
  EXPECT_EQ(Cycle(two_, one_, &asked), CycleEnd::kUnchanged);
  // The feed and the template are asked at every cycle, conditionally.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].host, "feed.example");
  EXPECT_EQ(asked[1].host, "tpl.example");
  for (const TestRequest& r : asked) EXPECT_NE(r.Header("if-none-match"), "");
}

TEST_F(UpdateCycleCacheTest, AnAnswerFreshForYearsPinsNothing) {
  const std::pair<std::string, std::string> years = {"Cache-Control",
                                                     "max-age=315360000"};
  ServeTaggedSite({years});
  input_.cache_fresh_sec = 7200;
  ASSERT_EQ(Cycle(one_, ""), CycleEnd::kOk);
  // The site changes its feed and its picture.
  std::string feed = kFeed;
  feed.replace(feed.find("Granite"), 7, "Gabbro");
  ServeTagged("feed.example", "/rss.html", feed, {years});
  ServeTagged("img.example", "/img/granite.jpg", "NEWJPEG", {years});
  std::vector<TestRequest> asked;
  std::string err;
  EXPECT_EQ(Cycle(two_, one_, &asked, &err), CycleEnd::kOk) << err;
  EXPECT_NE(ReadFileOrDie(two_ + "/0.html").find("Gabbro"), std::string::npos);
  // The picture is still fresh within the download period.
  EXPECT_EQ(ReadFileOrDie(two_ + "/0/granite.jpg"), "JPEGDATA");

  // Past the download period it is asked for again, however long it said
  // it would keep.
  DiscardTree(two_);
  input_.cache_fresh_sec = 0;
  EXPECT_EQ(Cycle(two_, one_, &asked, &err), CycleEnd::kOk) << err;
  EXPECT_EQ(ReadFileOrDie(two_ + "/0/granite.jpg"), "NEWJPEG");
  EXPECT_EQ(asked.size(), 4u);
}

TEST_F(UpdateCycleCacheTest, ANotModifiedWithAnotherETagPutsNoOldBodyInTheSet) {
  ServeTaggedSite();
  ASSERT_EQ(Cycle(one_, ""), CycleEnd::kOk);
  // Whoever is on the path answers the picture's condition with a 304 that
  // names another answer, also when asked for the body.
  TestResponse injected = {.status = 304, .headers = {{"ETag", "\"other\""}}};
  server_.Serve("img.example", "/img/granite.jpg", injected);
  std::string err;
  EXPECT_EQ(Cycle(two_, one_, nullptr, &err), CycleEnd::kFailed);
  EXPECT_EQ(err, "http://img.example/img/granite.jpg: HTTP status 304");
  EXPECT_FALSE(Exists(two_ + "/0/granite.jpg"));
}

TEST_F(UpdateCycleCacheTest,
       TheCacheGivesBackTheRoomOfALargeSetAfterTwoSmallOnes) {
  auto cache_bytes = [this] {
    uint64_t bytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(CacheFolder()))
      if (e.path().filename().string().size() == 32) bytes += e.file_size();
    return bytes;
  };
  const std::string picture(200000, 'J');
  ServeTaggedSite();
  ServeTagged("img.example", "/img/granite.jpg", picture);
  ASSERT_EQ(Cycle(one_, ""), CycleEnd::kOk);
  EXPECT_GT(cache_bytes(), picture.size());
  // The feed drops its picture: the sets are small from now on.
  std::string feed = kFeed;
  const std::string href =
      "<img_href>http://img.example/img/granite.jpg</img_href>";
  feed.replace(feed.find(href), href.size(), "<img_href/>");
  ServeTagged("feed.example", "/rss.html", feed);
  std::string err;
  ASSERT_EQ(Cycle(two_, one_, nullptr, &err), CycleEnd::kOk) << err;
  EXPECT_GT(cache_bytes(), picture.size()) << "the set before still counts";
  DiscardTree(one_);
  ASSERT_EQ(Cycle(one_, two_, nullptr, &err), CycleEnd::kUnchanged) << err;
  EXPECT_LT(cache_bytes(), 10000u);
}

TEST_F(UpdateCycleCacheTest, DamagedEntriesAreAskedForAnewAndReplaced) {
  ServeTaggedSite();
  ASSERT_EQ(Cycle(one_, ""), CycleEnd::kOk);
  // One damage for each of the four entries.
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(CacheFolder()))
    if (e.path().filename().string().size() == 32) entries.push_back(e.path());
  ASSERT_EQ(entries.size(), 4u);
  ASSERT_EQ(truncate(entries[0].c_str(), 3), 0);
  WriteFileOrDie(entries[1], "garbage");
  ASSERT_EQ(chmod(entries[1].c_str(), 0600), 0);
  ASSERT_EQ(rename(entries[2].c_str(), tmp_.Sub("moved").c_str()), 0);
  ASSERT_EQ(symlink(tmp_.Sub("moved").c_str(), entries[2].c_str()), 0);
  ASSERT_EQ(chmod(entries[3].c_str(), 0666), 0);

  std::vector<TestRequest> asked;
  EXPECT_EQ(Cycle(two_, one_, &asked), CycleEnd::kOk);
  EXPECT_EQ(asked.size(), 4u);
  for (const TestRequest& r : asked) EXPECT_EQ(r.Header("if-none-match"), "");
  EXPECT_EQ(Files(two_), Files(one_));
  DiscardTree(two_);
  EXPECT_EQ(Cycle(two_, one_), CycleEnd::kUnchanged);
}

TEST_F(UpdateCycleCacheTest, WhatTheCacheGivesCountsAgainstTheBounds) {
  ServeTaggedSite();
  ASSERT_EQ(Cycle(one_, ""), CycleEnd::kOk);
  input_.limits.resource_bytes = 4;
  std::string err;
  EXPECT_EQ(Cycle(two_, one_, nullptr, &err), CycleEnd::kBoundReached);
  EXPECT_EQ(err, "http://css.example/css/main.css: body over 4 bytes");
  DiscardTree(two_);
  input_.limits = CycleLimits();
  input_.limits.cycle_files = 6;
  EXPECT_EQ(Cycle(two_, one_, nullptr, &err), CycleEnd::kBoundReached);
  EXPECT_EQ(err,
            "http://img.example/img/granite.jpg: over 6 files and folders in "
            "one cycle");
}

}  // namespace
