// The update step of a showing, with the real update cycle on its worker
// thread against a real HTTP server on loopback that acts as the proxy for
// every host name used here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/saver_session.h"
#include "tests/http_server.h"
#include "tests/posted_work.h"
#include "tests/temp_dir.h"
#include "tests/temp_store.h"
#include "updater/data_dirs.h"
#include "updater/update_cycle.h"

namespace {

const char kQuery[] =
    "?fontitle=Times%20New%20Roman&sizetitle=20&fonttext=Times%20New%20Roman"
    "&sizetext=12&imgh=3&imgw=4";

// A view that shows nothing and keeps no timers: the steps here are run
// by hand. What is posted to it waits in `posted` for the test to run.
class NoView : public SaverView {
 public:
  explicit NoView(PostedWork& posted) : posted_(posted) {}
  void ShowPage(const std::string&) override {}
  void ShowDefaultPage() override {}
  void ShowNothing() override {}
  void SetTimer(int, int) override {}
  void KillTimer(int) override {}
  void Post(std::function<void()> work) override {
    posted_.Post(std::move(work));
  }
  void UpdateEnded(const UpdateReport&, int) override {}

 private:
  PostedWork& posted_;
};

// A showing as a start on a fresh store begins it, with its data folder in
// the temporary directory and short time-outs.
class UpdateStepTest : public TempStoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        store_.WriteProfileString("Settings", "Main path", tmp_.Sub("Data")));
    NextStart();
    transfer_ = {.user_agent = "saver",
                 .connect_timeout_sec = 5,
                 .stall_timeout_sec = 2};
    Reopen();
  }

  // The data folder as a start finds it, and a showing on it.
  void Reopen() {
    session_.reset();
    folder_ = std::make_unique<DataFolder>(settings_.m_strMainPath);
    session_ =
        std::make_unique<SaverSession>(settings_, transfer_, *folder_, view_);
  }
  // One whole update step, waiting for its cycle and running its
  // hand-back.
  void RunUpdate() {
    session_->RunUpdate();
    if (session_->IsUpdating()) {
      ASSERT_TRUE(posted_.Run());
    }
  }
  bool UpdateContent(const std::string& dir) {
    return ::UpdateContent(CycleInputOf(settings_, transfer_), dir).ok();
  }
  const PageList& pages() const { return session_->pages(); }
  // Starts the showing on the set on show and takes show steps until page
  // `page` of it is on show.
  void ShowFrom(int page) {
    session_->Start();
    for (int i = 0; i <= page; ++i) session_->ShowNextPage();
    ASSERT_EQ(pages().m_nCurPage, page);
  }

  void ServeWorkedExample() { ServeTwoItemSite(server_, host_, kQuery); }

  const std::string host_ = kProductHost;
  TestHttpServer server_;
  ScopedProxyEnv proxy_{server_.ProxyUrl()};
  TransferSetup transfer_;
  PostedWork posted_;
  NoView view_{posted_};
  std::unique_ptr<DataFolder> folder_;
  std::unique_ptr<SaverSession> session_;
};

// ---- Rotation ------------------------------------------------------------

TEST_F(UpdateStepTest, SuccessfulUpdateSwitchesAndDeletesTheOldSet) {
  ServeWorkedExample();
  folder_->m_nCurDataDir = 1;
  ASSERT_TRUE(UpdateContent(folder_->m_strDataDirs[1]));
  ShowFrom(0);

  RunUpdate();
  EXPECT_EQ(folder_->m_nCurDataDir, 2);
  EXPECT_FALSE(Exists(folder_->m_strDataDirs[1]));
  // The old set was only moved aside on the UI thread, whole; the next
  // cycle deletes it there, on its worker.
  auto main_folder = [this] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.Sub("Data")))
      if (e.path().filename() != "update.lock")
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> after_switch = main_folder();
  ASSERT_EQ(after_switch.size(), 2u);
  EXPECT_TRUE(after_switch[0].starts_with("1.deleting-"));
  EXPECT_TRUE(Exists(tmp_.Sub("Data/" + after_switch[0] + "/0.html")));
  EXPECT_EQ(after_switch[1], "2");
  EXPECT_TRUE(Exists(folder_->m_strDataDirs[2] + "/0.html"));
  EXPECT_EQ(pages().m_astrPages,
            (std::vector<std::string>{"1.html", "0.html"}));
  EXPECT_EQ(pages().m_nCurPage, -1);
  EXPECT_FALSE(session_->IsUpdating());
  EXPECT_EQ(folder_->NextDataDirIndex(), 1);
  ASSERT_TRUE(UpdateContent(folder_->m_strDataDirs[1]));
  EXPECT_EQ(main_folder(), (std::vector<std::string>{"1", "2"}));
}

TEST_F(UpdateStepTest, UpdateThatFailsOrLeavesNoPageChangesNothingOnShow) {
  struct Row {
    const char* name;
    TestResponse feed;
  } rows[] = {
      {"failed", {.status = 404}},
      {"no items",
       {.body = "<template>http://tpl.example/tpl/item.html</template>"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ServeWorkedExample();
    folder_->m_nCurDataDir = 0;
    ASSERT_TRUE(UpdateContent(folder_->m_strDataDirs[0]));
    ShowFrom(1);
    server_.Serve(host_, "/rss.html", r.feed);

    RunUpdate();
    EXPECT_EQ(folder_->m_nCurDataDir, 0);
    EXPECT_EQ(pages().m_nCurPage, 1);
    EXPECT_EQ(pages().m_astrPages,
              (std::vector<std::string>{"1.html", "0.html"}));
    EXPECT_TRUE(Exists(folder_->m_strDataDirs[0] + "/1.html"));
    // The broken set is not left behind for the next start to pick up.
    EXPECT_FALSE(Exists(folder_->m_strDataDirs[1]));
  }
}

// Through the cache: an update whose every answer is a 304 builds the set
// on show again; it keeps that set, its list and the page on show, and the
// next update comes one download period later, as after a switch.
TEST_F(UpdateStepTest, UpdateThatFindsTheSetOnShowUnchangedKeepsIt) {
  class TimerView : public NoView {
   public:
    using NoView::NoView;
    void SetTimer(int id, int ms) override {
      if (id == IDT_UPDATE) update_ms = ms;
    }
    int update_ms = 0;
  } view{posted_};
  transfer_.cache_folder = tmp_.Sub("cache/Talvenna Screen Saver/saver");
  session_ =
      std::make_unique<SaverSession>(settings_, transfer_, *folder_, view);
  server_.Serve(host_, "/rss.html",
                {.body = "<template>http://tpl.example/tpl/item.html"
                         "</template><item><title>Granite</title></item>",
                 .headers = {{"ETag", "\"1\""}}});
  server_.Serve(
      "tpl.example", std::string("/tpl/item.html") + kQuery,
      {.body = "<h1>{title}</h1>",
       .headers = {{"Last-Modified", "Sat, 01 May 2027 10:00:00 GMT"}}});
  RunUpdate();
  ASSERT_EQ(folder_->m_nCurDataDir, 1);
  session_->ShowNextPage();
  ASSERT_EQ(pages().m_nCurPage, 0);

  const size_t before = server_.Requests().size();
  RunUpdate();
  const std::vector<TestRequest> asked = server_.Requests();
  ASSERT_EQ(asked.size(), before + 2);
  EXPECT_EQ(asked[before].Header("if-none-match"), "\"1\"");
  EXPECT_NE(asked[before + 1].Header("if-modified-since"), "");
  EXPECT_EQ(folder_->m_nCurDataDir, 1);
  EXPECT_EQ(pages().m_astrPages, std::vector<std::string>{"0.html"});
  EXPECT_EQ(pages().m_nCurPage, 0);
  EXPECT_EQ(ReadFileOrDie(folder_->m_strDataDirs[1] + "/0.html"),
            "<h1>Granite</h1>");
  EXPECT_FALSE(Exists(folder_->m_strDataDirs[2]));
  // Not the wait after a failure, which is a minute or two.
  EXPECT_GT(view.update_ms, 5 * 60 * 1000);
  session_.reset();  // it holds the view of this test
}

// Data directories that are links, to a complete set elsewhere: the one on
// show is never emptied through, and one that is the target fails the
// update and stays as it is; the set behind each link is untouched.
TEST_F(UpdateStepTest, DataDirectoriesThatAreLinksAreNeverEmptiedThrough) {
  ServeWorkedExample();
  const std::string elsewhere = tmp_.Sub("elsewhere");
  ASSERT_TRUE(UpdateContent(elsewhere));
  std::filesystem::create_directories(tmp_.Sub("Data"));
  struct Row {
    const char* name;
    int linked;   // the data directory that is a link
    int on_show;  // the one on show before the update
    int on_show_after;
  } rows[] = {
      {"the set on show", 0, 0, 1},
      {"the target", 1, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string& link = folder_->m_strDataDirs[r.linked];
    std::filesystem::create_directory_symlink(elsewhere, link);
    folder_->m_nCurDataDir = r.on_show;
    RunUpdate();
    EXPECT_EQ(folder_->m_nCurDataDir, r.on_show_after);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(IsCompleteSet(elsewhere));
    EXPECT_EQ(ReadFileOrDie(elsewhere + "/0.html"), "<h1>Granite</h1>");
    std::filesystem::remove(link);
    std::filesystem::remove_all(folder_->m_strDataDirs[1]);
  }
}

TEST_F(UpdateStepTest, CycleInputIsACopyOfTheSettingsRecord) {
  settings_.m_strHttpUser = "reader";
  settings_.m_strHttpPassword = "s3cret";
  for (bool http_auth : {false, true}) {
    SCOPED_TRACE(http_auth ? "HTTP auth on" : "HTTP auth off");
    settings_.m_bHttpAuth = http_auth;  // credentials are offered all the same
    const CycleInput in = CycleInputOf(settings_, transfer_);
    EXPECT_EQ(in.rss_url, settings_.m_strRssUrl);
    EXPECT_EQ(in.template_url, settings_.m_strTemplateUrl);
    EXPECT_TRUE(in.template_from_rss);
    EXPECT_EQ(PresentationQuery(in.presentation), kQuery);
    EXPECT_EQ(in.transfer.user_agent, "saver");
    EXPECT_EQ(in.transfer.user, "reader");
    EXPECT_EQ(in.transfer.password, "s3cret");
    EXPECT_EQ(in.transfer.connect_timeout_sec, 5);
    EXPECT_EQ(in.transfer.stall_timeout_sec, 2);
    EXPECT_EQ(in.cancel, nullptr) << "each job arms its own";
  }
}

TEST_F(UpdateStepTest, StoredAnswersAreFreshForTheDownloadPeriodAtMost) {
  struct Row {
    int32_t period;
    int64_t fresh_sec;
  } rows[] = {{7200, 7200}, {5, 60}, {-1, 60}, {INT32_MAX, INT32_MAX / 1000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.period);
    settings_.m_nDownloadPeriod = row.period;
    EXPECT_EQ(CycleInputOf(settings_, transfer_).cache_fresh_sec,
              row.fresh_sec);
  }
}

// The feed's host is asked with the credentials; a picture on another host
// is not, and fails.
TEST_F(UpdateStepTest, CredentialsGoToTheConfiguredHostsOnly) {
  const TestResponse guarded = {
      .body = "x", .basic_user = "reader", .basic_pass = "s3cret"};
  TestResponse feed = guarded;
  feed.body =
      "<template>http://tpl.example/tpl/item.html</template>"
      "<item><title>A</title><img_href>http://img.example/p.jpg</img_href>"
      "</item>";
  server_.Serve(host_, "/rss.html", feed);
  server_.Serve("tpl.example", std::string("/tpl/item.html") + kQuery,
                {.body = "<h1>{title}</h1>{description}"});
  server_.Serve("img.example", "/p.jpg", guarded);
  settings_.m_strHttpUser = "reader";
  settings_.m_strHttpPassword = "s3cret";
  RunUpdate();
  EXPECT_EQ(folder_->m_nCurDataDir, 0) << "the picture failed";
  bool asked_feed = false, asked_picture = false;
  for (const TestRequest& r : server_.Requests()) {
    EXPECT_EQ(r.Header("user-agent"), "saver");
    if (r.host == host_ && !r.Header("authorization").empty())
      asked_feed = true;
    if (r.host == "img.example") {
      asked_picture = true;
      EXPECT_EQ(r.Header("authorization"), "");
    }
  }
  EXPECT_TRUE(asked_feed);
  EXPECT_TRUE(asked_picture);
}

TEST_F(UpdateStepTest, TheCycleWorksOnTheSettingsAsTheStepFoundThem) {
  ServeWorkedExample();
  session_->RunUpdate();
  const int target = folder_->NextDataDirIndex();
  EXPECT_TRUE(session_->IsUpdating());
  settings_.m_strRssUrl = "not an address";  // after the snapshot: no effect
  ASSERT_TRUE(posted_.Run());
  EXPECT_EQ(folder_->m_nCurDataDir, target);
  EXPECT_FALSE(session_->IsUpdating());
}

TEST_F(UpdateStepTest, CancelledUpdateChangesNothingOnShow) {
  ServeWorkedExample();
  ASSERT_TRUE(UpdateContent(folder_->m_strDataDirs[0]));
  Reopen();
  ShowFrom(1);
  // The feed stalls, so the end comes while the cycle waits on it.
  server_.Serve(host_, "/rss.html", {.body = "<item>", .stall_after = 3});
  const size_t requests = server_.Requests().size();
  const int target = folder_->NextDataDirIndex();
  session_->RunUpdate();
  for (int ms = 0; ms < 5000 && server_.Requests().size() == requests; ++ms)
    usleep(1000);
  session_->End();
  EXPECT_EQ(server_.Requests().size(), requests + 1);
  EXPECT_EQ(folder_->m_nCurDataDir, 0);
  EXPECT_EQ(pages().m_nCurPage, 1);
  EXPECT_TRUE(Exists(folder_->m_strDataDirs[0] + "/1.html"));
  EXPECT_FALSE(Exists(folder_->m_strDataDirs[target]));
  EXPECT_FALSE(session_->IsUpdating());
}

}  // namespace
