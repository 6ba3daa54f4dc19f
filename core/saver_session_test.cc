// The rules of a showing, against a fake view with a fake clock and a fake
// update cycle; the data folder is real, in a temporary directory.
#include "core/saver_session.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dir_ops.h"
#include "tests/posted_work.h"
#include "tests/temp_dir.h"

namespace {

// A view whose timers run on a clock of its own: Advance moves the clock
// and fires every timer that comes due, in the order of their times. What
// is posted to it runs when the test says (RunPosted), on the test's
// thread, as a main loop would run it.
class FakeView : public SaverView {
 public:
  void ShowPage(const std::string& path) override { shown_.push_back(path); }
  void ShowDefaultPage() override { shown_.push_back("default"); }
  void ShowNothing() override { shown_.push_back("nothing"); }
  void SetTimer(int id, int elapse_ms) override {
    timers_[id] = {now_ + elapse_ms, elapse_ms};
  }
  void KillTimer(int id) override { timers_.erase(id); }
  void Post(std::function<void()> work) override {
    posted_->Post(std::move(work));
  }
  void UpdateEnded(const UpdateReport& report, int next_ms) override {
    ended_.push_back({report, next_ms, now_});
  }

  void Advance(int64_t ms, SaverSession& session) {
    const int64_t end = now_ + ms;
    for (;;) {
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= end &&
            (next == timers_.end() || it->second.due < next->second.due))
          next = it;
      if (next == timers_.end()) break;
      now_ = next->second.due;
      next->second.due += next->second.every;  // until set again or killed
      session.OnTimer(next->first);
    }
    now_ = end;
  }
  // When timer `id` fires next, in ms of the fake clock; -1 when stopped.
  int64_t Due(int id) const {
    auto it = timers_.find(id);
    return it == timers_.end() ? -1 : it->second.due;
  }
  int64_t now() const { return now_; }
  std::vector<std::string> TakeShown() { return std::exchange(shown_, {}); }

  // One update step's end as the view heard of it, at `at` on its clock.
  struct Ended {
    UpdateReport report;
    int next_ms;
    int64_t at;
  };
  std::vector<Ended> TakeEnded() { return std::exchange(ended_, {}); }

  // Waits up to `ms` for work to be posted, then runs it; false when none
  // came.
  bool RunPosted(int ms = 10'000) { return posted_->Run(ms); }
  // Waits for work to be posted and leaves it waiting.
  bool WaitForPosted() { return posted_->Wait(); }

 private:
  struct Timer {
    int64_t due;
    int every;
  };
  int64_t now_ = 0;
  std::map<int, Timer> timers_;
  std::vector<std::string> shown_;
  std::vector<Ended> ended_;
  // Shared, so that a view can be assigned afresh between showings.
  std::shared_ptr<PostedWork> posted_ = std::make_shared<PostedWork>();
};

// An update cycle that writes a set of `pages` pages, none for a feed
// without items (or returns `kind` without one) and, while `hold` is set,
// waits for the test or the cancel flag before it returns.
class FakeCycle {
 public:
  CycleOutcome Run(const CycleInput& input, const std::string& dir) {
    std::unique_lock<std::mutex> lock(mu_);
    ++runs;
    dirs.push_back(dir);
    on_show.push_back(input.set_on_show);
    // The flag is polled: the job sets it without the lock.
    while (hold_ && !input.cancel->load() &&
           std::chrono::steady_clock::now() < hold_until_)
      cv_.wait_for(lock, std::chrono::milliseconds(1));
    if (input.cancel->load()) return {CycleEnd::kCancelled, "cancelled"};
    if (kind != CycleEnd::kOk) return {kind, "http://feed/: failed"};
    std::filesystem::create_directories(dir);
    for (int i = 0; i < pages; ++i)
      WriteFileOrDie(dir + "/" + std::to_string(i) + ".html", "page");
    if (pages == 0)
      return {CycleEnd::kNoItems, input.rss_url + ": no item in the feed"};
    return {CycleEnd::kOk, ""};
  }
  // Holds the cycles from now on, for at most `ms` when it is given.
  void Hold(int ms = -1) {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = true;
    hold_until_ = ms < 0 ? std::chrono::steady_clock::time_point::max()
                         : std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(ms);
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      hold_ = false;
    }
    cv_.notify_all();
  }

  int pages = 12;
  CycleEnd kind = CycleEnd::kOk;
  int runs = 0;
  std::vector<std::string> dirs;
  std::vector<std::string> on_show;  // each run's set on show

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  std::chrono::steady_clock::time_point hold_until_ =
      std::chrono::steady_clock::time_point::max();
};

class SaverSessionTest : public ::testing::Test {
 protected:
  SaverSessionTest() { transfer_.user_agent = "saver"; }

  // Writes a complete set of `pages` pages into data directory `n`.
  void WriteSet(int n, int pages) {
    const std::string dir = tmp_.Sub("Data/" + std::to_string(n));
    std::filesystem::create_directories(dir);
    for (int i = 0; i < pages; ++i)
      WriteFileOrDie(dir + "/" + std::to_string(i) + ".html", "page");
  }
  // Starts the showing on the data folder as it is now.
  void Begin() {
    folder_ = std::make_unique<DataFolder>(tmp_.Sub("Data"));
    session_ = std::make_unique<SaverSession>(settings_, transfer_, *folder_,
                                              view_, Cycle(), Random());
    session_->Start();
  }
  // Runs the hand-back that the job's worker posts, as the window's main
  // loop does: that of a job under way once its cycle has returned;
  // without one, only what has been posted already.
  void DeliverJobDone() {
    if (session_->IsUpdating()) {
      ASSERT_TRUE(view_.RunPosted()) << "no hand-back";
    } else {
      view_.RunPosted(0);
    }
  }
  // The fake cycle, as the session's update job runs it.
  UpdateJob::Cycle Cycle() {
    return [this](const CycleInput& input, const std::string& dir) {
      return cycle_.Run(input, dir);
    };
  }
  RandomSource Random() {
    return [this] { return random_; };
  }
  std::string Page(int dir, const char* name) const {
    return tmp_.Sub("Data/" + std::to_string(dir) + "/" + name);
  }

  TempDir tmp_;
  SaverSettings settings_;
  TransferSetup transfer_;
  FakeView view_;
  FakeCycle cycle_;
  std::unique_ptr<DataFolder> folder_;
  std::unique_ptr<SaverSession> session_;
  double random_ = 0.5;  // the waits after failures without their spread
};

TEST_F(SaverSessionTest, FirstUpdateAtTenMillisecondsAndFirstShowAtOneSecond) {
  WriteSet(0, 2);
  cycle_.Hold();
  Begin();
  EXPECT_EQ(session_->pages().m_astrPages,
            (std::vector<std::string>{"1.html", "0.html"}));
  EXPECT_EQ(session_->pages().m_nCurPage, -1);
  EXPECT_EQ(view_.Due(IDT_UPDATE), 10);
  EXPECT_EQ(view_.Due(IDT_SHOW), 1000);
  view_.Advance(9, *session_);
  EXPECT_FALSE(session_->IsUpdating());
  view_.Advance(1, *session_);
  EXPECT_TRUE(session_->IsUpdating());
  EXPECT_EQ(view_.Due(IDT_UPDATE), -1) << "stopped while the step runs";
  cycle_.Release();
  DeliverJobDone();
  view_.Advance(990, *session_);
  EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{Page(1, "9.html")});
}

// The update writes into another directory, so the set on show goes on
// while it runs, from the first show step after the start on; only a
// folder without a complete set shows the waiting page meanwhile.
TEST_F(SaverSessionTest, ShowStepsGoOnWhileUpdating) {
  WriteSet(0, 2);
  cycle_.Hold();
  Begin();
  view_.Advance(10 * 1000, *session_);
  EXPECT_TRUE(session_->IsUpdating());
  EXPECT_EQ(view_.TakeShown(),
            (std::vector<std::string>{Page(0, "1.html"), Page(0, "0.html")}));
  EXPECT_EQ(session_->pages().m_nCurPage, 1);
  EXPECT_EQ(view_.Due(IDT_SHOW), 15000);
  cycle_.Release();
  DeliverJobDone();
  // The switch comes between show steps; the next starts the new list.
  view_.Advance(5000, *session_);
  EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{Page(1, "9.html")});
}

TEST_F(SaverSessionTest, WithoutACompleteSetTheWaitingPageShowsWhileUpdating) {
  std::filesystem::create_directories(tmp_.Sub("Data/1"));
  WriteFileOrDie(tmp_.Sub("Data/1/0.html"), "cut short");
  WriteFileOrDie(tmp_.Sub("Data/1/index.xml"), "feed");
  cycle_.Hold();
  Begin();
  view_.Advance(1000, *session_);
  EXPECT_TRUE(session_->IsUpdating());
  EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{"default"});
  cycle_.Release();
  DeliverJobDone();
}

TEST_F(SaverSessionTest, DefaultPageAgainAtEveryShowStepWhileTheListIsEmpty) {
  cycle_.kind = CycleEnd::kFailed;
  Begin();
  DeliverJobDone();  // nothing under way yet: no effect
  view_.Advance(10, *session_);
  DeliverJobDone();
  view_.Advance(1000 + 2 * 7000, *session_);
  EXPECT_EQ(view_.TakeShown(),
            (std::vector<std::string>{"default", "default", "default"}));
  EXPECT_TRUE(session_->pages().m_astrPages.empty());
  EXPECT_EQ(session_->pages().m_nCurPage, -1);
}

TEST_F(SaverSessionTest, TwelvePagesShowFromNineDownToZeroThenNineAgain) {
  WriteSet(0, 12);
  cycle_.kind = CycleEnd::kFailed;
  Begin();
  view_.Advance(10, *session_);
  DeliverJobDone();
  // The failed update is tried again a minute later.
  view_.Advance(61 * 1000 - view_.now(), *session_);
  DeliverJobDone();
  view_.Advance(1000 + 12 * 7000 - view_.now(), *session_);
  std::vector<std::string> expected;
  for (const char* name :
       {"9.html", "8.html", "7.html", "6.html", "5.html", "4.html", "3.html",
        "2.html", "11.html", "10.html", "1.html", "0.html", "9.html"})
    expected.push_back(Page(0, name));
  EXPECT_EQ(view_.TakeShown(), expected);
}

TEST_F(SaverSessionTest, SwitchOnlyAfterACompleteSetAndThenFromItsFirstEntry) {
  WriteSet(0, 3);
  settings_.m_nDownloadPeriod = 5;  // below the bound: 60 s
  cycle_.kind = CycleEnd::kFailed;
  struct Row {
    const char* name;
    CycleEnd kind;
    int pages;
    bool switches;
  } rows[] = {
      {"failed", CycleEnd::kFailed, 12, false},
      {"a bound reached", CycleEnd::kBoundReached, 12, false},
      {"no page", CycleEnd::kOk, 0, false},
      {"complete", CycleEnd::kOk, 2, true},
  };
  Begin();
  view_.Advance(10, *session_);
  DeliverJobDone();
  view_.Advance(990 + 7000, *session_);
  EXPECT_EQ(view_.TakeShown(),
            (std::vector<std::string>{Page(0, "2.html"), Page(0, "1.html")}));
  int target = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    cycle_.kind = r.kind;
    cycle_.pages = r.pages;
    const int64_t step = view_.Due(IDT_UPDATE);
    ASSERT_GT(step, 0);
    view_.Advance(step - view_.now(), *session_);
    ASSERT_TRUE(session_->IsUpdating());
    const int before = session_->pages().m_nCurPage;
    DeliverJobDone();
    EXPECT_EQ(cycle_.dirs.back(), tmp_.Sub("Data/" + std::to_string(target)));
    EXPECT_EQ(folder_->m_nCurDataDir, r.switches ? target : 0);
    if (!r.switches) {
      EXPECT_EQ(session_->pages().m_nCurPage, before);
      EXPECT_FALSE(Exists(tmp_.Sub("Data/1")));
      EXPECT_TRUE(Exists(Page(0, "2.html")));
      continue;
    }
    EXPECT_EQ(session_->pages().m_nCurPage, -1);
    EXPECT_FALSE(Exists(tmp_.Sub("Data/0")));
    view_.TakeShown();
    view_.Advance(view_.Due(IDT_SHOW) - view_.now(), *session_);
    EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{Page(1, "1.html")});
  }
}

TEST(RetryPeriodTest, AMinuteDoublingUpToTheDownloadPeriodWithinAFifth) {
  const struct {
    int failures;
    int32_t period;
    double random;
    int ms;
  } rows[] = {
      {1, 7200, 0.5, 60'000},
      {2, 7200, 0.5, 120'000},
      {7, 7200, 0.5, 3'840'000},
      {8, 7200, 0.5, 7'200'000},
      {40, 7200, 0.5, 7'200'000},
      {1, 7200, 0.0, 48'000},
      {1, 7200, 0.75, 66'000},
      {3, 7200, 0.0, 192'000},
      {1, 5, 0.5, 60'000},
      {3, 100, 0.5, 100'000},
      {31, INT32_MAX, 0.999, INT32_MAX},
  };
  for (const auto& r : rows)
    EXPECT_EQ(RetryPeriodMs(r.failures, r.period, r.random), r.ms)
        << r.failures << " failures, period " << r.period << ", random "
        << r.random;
  for (int i = 0; i < 100; ++i) {
    const double random = SystemRandom();
    EXPECT_GE(random, 0.0);
    EXPECT_LT(random, 1.0);
  }
}

TEST(UpdatePeriodTest, FromFifteenMinutesOnDrawnWithinFivePerCent) {
  const double draws[] = {0.0, 0.5, 0.999999};
  const struct {
    int32_t period;
    int ms[3];  // for each of draws
  } rows[] = {
      {5, {60'000, 60'000, 60'000}},  // the lower bound, exact
      {899, {899'000, 899'000, 899'000}},
      {900, {855'000, 900'000, 945'000}},
      {7200, {6'840'000, 7'200'000, 7'559'999}},
      {INT32_MAX, {2'040'109'465, INT32_MAX, INT32_MAX}},
  };
  for (const auto& r : rows)
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(UpdatePeriodMs(r.period, draws[i]), r.ms[i])
          << "period " << r.period << " s, random " << draws[i];
}

TEST_F(SaverSessionTest,
       EachDownloadPeriodOfFifteenMinutesOrMoreIsDrawnAfresh) {
  const struct {
    int32_t period;
    double random;
    int64_t wait;
  } rows[] = {
      {899, 0.0, 899'000},
      {900, 0.0, 855'000},
      {7200, 0.999999, 7'559'999},
      {7200, 0.25, 7'020'000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.period << " s, random " << r.random);
    settings_.m_nDownloadPeriod = r.period;
    random_ = r.random;
    view_ = FakeView();
    Begin();
    EXPECT_EQ(view_.Due(IDT_UPDATE), 10) << "the first update is not drawn";
    view_.Advance(10, *session_);
    ASSERT_TRUE(session_->IsUpdating());
    DeliverJobDone();
    EXPECT_EQ(view_.Due(IDT_UPDATE), view_.now() + r.wait);
    session_->End();
    session_.reset();
    folder_.reset();
  }
  // A saver without the update lock waits a drawn period too.
  UpdateLock other;
  ASSERT_TRUE(other.TryTake(tmp_.Sub("Data")));
  settings_.m_nDownloadPeriod = 7200;
  random_ = 0.0;
  view_ = FakeView();
  Begin();
  view_.Advance(10, *session_);
  EXPECT_FALSE(session_->IsUpdating());
  EXPECT_EQ(view_.Due(IDT_UPDATE), 10 + 6'840'000);
}

TEST_F(SaverSessionTest, APreviewShowsTheSetOnShowAndNeverUpdates) {
  WriteSet(0, 2);
  const auto listing = [this] {
    std::vector<std::string> entries;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(tmp_.Sub("Data")))
      entries.push_back(e.path().string());
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  const std::vector<std::string> before = listing();
  folder_ = std::make_unique<DataFolder>(tmp_.Sub("Data"));
  session_ = std::make_unique<SaverSession>(settings_, transfer_, *folder_,
                                            view_, Cycle(), Random());
  session_->Start(Showing::kPreview);
  EXPECT_EQ(view_.Due(IDT_UPDATE), -1);
  EXPECT_EQ(view_.Due(IDT_SHOW), 1000);
  view_.Advance(1000 + 7000, *session_);
  EXPECT_EQ(view_.TakeShown(),
            (std::vector<std::string>{Page(0, "1.html"), Page(0, "0.html")}));
  session_->RunUpdate();  // asked for all the same: nothing
  view_.Advance(3 * 7200 * 1000, *session_);
  EXPECT_FALSE(session_->IsUpdating());
  EXPECT_EQ(cycle_.runs, 0);
  EXPECT_EQ(view_.Due(IDT_UPDATE), -1);
  EXPECT_FALSE(folder_->HoldsUpdateLock());
  EXPECT_EQ(listing(), before) << "nothing written into the data folder";
  UpdateLock saver;  // a saver that starts now updates as ever
  EXPECT_TRUE(saver.TryTake(tmp_.Sub("Data")));

  // The preview follows the set that such a saver switches to.
  view_.TakeShown();
  WriteSet(1, 3);
  std::filesystem::remove_all(tmp_.Sub("Data/0"));
  view_.Advance(7000, *session_);
  EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{Page(1, "2.html")});
  session_->End();
}

TEST_F(SaverSessionTest, APreviewOfAFolderWithoutASetUpdatesUntilItHasOne) {
  // A new user's first preview: nothing on show yet, and the site down.
  cycle_.kind = CycleEnd::kFailed;
  folder_ = std::make_unique<DataFolder>(tmp_.Sub("Data"));
  session_ = std::make_unique<SaverSession>(settings_, transfer_, *folder_,
                                            view_, Cycle(), Random());
  session_->Start(Showing::kPreview);
  EXPECT_EQ(view_.Due(IDT_UPDATE), 10);
  view_.Advance(10, *session_);
  ASSERT_TRUE(session_->IsUpdating());
  EXPECT_TRUE(folder_->HoldsUpdateLock());
  DeliverJobDone();
  EXPECT_EQ(view_.Due(IDT_UPDATE), view_.now() + 60'000) << "tried again";
  std::vector<FakeView::Ended> ended = view_.TakeEnded();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].report.end, UpdateEnd::kFailed);
  EXPECT_EQ(ended[0].next_ms, 60'000);

  // The site is back: the set comes, and then the preview only shows.
  cycle_.kind = CycleEnd::kOk;
  cycle_.pages = 2;
  view_.Advance(60'000, *session_);
  DeliverJobDone();
  EXPECT_EQ(folder_->m_nCurDataDir, 1);
  EXPECT_EQ(view_.Due(IDT_UPDATE), -1);
  ended = view_.TakeEnded();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].report.end, UpdateEnd::kOk);
  EXPECT_EQ(ended[0].next_ms, -1) << "none is due";
  EXPECT_FALSE(folder_->HoldsUpdateLock()) << "given back";
  UpdateLock saver;  // a saver that starts now updates as ever
  EXPECT_TRUE(saver.TryTake(tmp_.Sub("Data")));
  view_.TakeShown();
  view_.Advance(7000, *session_);
  EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{Page(1, "1.html")});
  session_->RunUpdate();  // asked for all the same: nothing
  EXPECT_FALSE(session_->IsUpdating());
  EXPECT_EQ(cycle_.runs, 2);
  session_->End();
  EXPECT_TRUE(view_.TakeEnded().empty());
}

TEST_F(SaverSessionTest, APreviewWaitingForTheLockStopsWhenAnotherBringsASet) {
  UpdateLock other;  // a saver on the same folder, updating
  ASSERT_TRUE(other.TryTake(tmp_.Sub("Data")));
  folder_ = std::make_unique<DataFolder>(tmp_.Sub("Data"));
  session_ = std::make_unique<SaverSession>(settings_, transfer_, *folder_,
                                            view_, Cycle(), Random());
  session_->Start(Showing::kPreview);
  view_.Advance(10, *session_);
  EXPECT_FALSE(session_->IsUpdating());
  EXPECT_EQ(view_.Due(IDT_UPDATE), 10 + 7200 * 1000) << "tries again later";
  // The other saver's set comes before that: the preview follows it and
  // never updates.
  WriteSet(1, 2);
  view_.Advance(view_.Due(IDT_UPDATE) - view_.now(), *session_);
  other = UpdateLock();
  session_->RunUpdate();
  EXPECT_FALSE(session_->IsUpdating());
  EXPECT_EQ(cycle_.runs, 0);
  EXPECT_FALSE(folder_->HoldsUpdateLock());
  EXPECT_EQ(folder_->m_nCurDataDir, 1);
  EXPECT_TRUE(view_.TakeEnded().empty()) << "no update ended here";
  session_->End();
}

TEST_F(SaverSessionTest, EveryUpdateStepThatEndsIsToldWithTheWaitToTheNext) {
  settings_.m_strRssUrl = "http://feed/rss.html";
  settings_.m_nDownloadPeriod = 600;
  struct Row {
    const char* name;
    CycleEnd kind;
    int pages;
    UpdateEnd end;
    std::string reason;
    int next_ms;
  } rows[] = {
      {"a new set", CycleEnd::kOk, 2, UpdateEnd::kOk, "", 600'000},
      {"the set on show unchanged", CycleEnd::kUnchanged, 2,
       UpdateEnd::kUnchanged, "", 600'000},
      {"a failure", CycleEnd::kFailed, 2, UpdateEnd::kFailed,
       "http://feed/: failed", 60'000},
      {"a bound reached", CycleEnd::kBoundReached, 2, UpdateEnd::kFailed,
       "http://feed/: failed", 60'000},
      {"a feed without items", CycleEnd::kOk, 0, UpdateEnd::kFailed,
       "http://feed/rss.html: no item in the feed", 60'000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(tmp_.Sub("Data"));
    WriteSet(0, 2);
    cycle_.kind = r.kind;
    cycle_.pages = r.pages;
    view_ = FakeView();
    Begin();
    view_.Advance(10, *session_);
    ASSERT_TRUE(session_->IsUpdating());
    view_.Advance(500, *session_);
    DeliverJobDone();
    const std::vector<FakeView::Ended> ended = view_.TakeEnded();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].report.end, r.end);
    EXPECT_EQ(ended[0].report.reason, r.reason);
    EXPECT_EQ(ended[0].next_ms, r.next_ms);
    EXPECT_EQ(ended[0].at, 510) << "told when the step ends, not later";
    EXPECT_EQ(view_.Due(IDT_UPDATE), 510 + r.next_ms);
    session_->End();
    EXPECT_TRUE(view_.TakeEnded().empty()) << "no update under way at the end";
    session_.reset();
    folder_.reset();
  }

  // The end of the saver during an update is told as cancelled, with no
  // next update; a step that found the lock taken tells nothing.
  std::filesystem::remove_all(tmp_.Sub("Data"));
  cycle_.kind = CycleEnd::kOk;
  cycle_.Hold();
  view_ = FakeView();
  Begin();
  view_.Advance(10, *session_);
  ASSERT_TRUE(session_->IsUpdating());
  session_->End();
  std::vector<FakeView::Ended> ended = view_.TakeEnded();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].report.end, UpdateEnd::kCancelled);
  EXPECT_EQ(ended[0].report.reason, "");
  EXPECT_EQ(ended[0].next_ms, -1);
  session_.reset();
  folder_.reset();
  cycle_.Release();

  UpdateLock other;
  ASSERT_TRUE(other.TryTake(tmp_.Sub("Data")));
  view_ = FakeView();
  Begin();
  view_.Advance(10, *session_);
  EXPECT_FALSE(session_->IsUpdating());
  EXPECT_TRUE(view_.TakeEnded().empty());
  session_->End();
}

TEST_F(SaverSessionTest, NoPageChangesInTheDarkAndTheNextComesAtOnceAfter) {
  WriteSet(0, 3);
  Begin();
  view_.Advance(10, *session_);
  DeliverJobDone();  // a new set of twelve pages in 1
  view_.Advance(990, *session_);
  EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{Page(1, "9.html")});

  session_->SetScreenDark(true);
  EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{"nothing"});
  EXPECT_EQ(view_.Due(IDT_SHOW), -1) << "nothing wakes for the show";
  session_->SetScreenDark(true);  // no change: nothing
  EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{});
  EXPECT_EQ(view_.Due(IDT_SHOW), -1);
  // Updates go on in the dark, and a new set comes.
  const int64_t update = view_.Due(IDT_UPDATE);
  ASSERT_GT(update, 0);
  cycle_.pages = 2;
  view_.Advance(update - view_.now(), *session_);
  ASSERT_TRUE(session_->IsUpdating());
  DeliverJobDone();
  EXPECT_EQ(folder_->m_nCurDataDir, 2);
  EXPECT_EQ(view_.Due(IDT_UPDATE), view_.now() + 7200 * 1000);
  view_.Advance(3600 * 1000, *session_);
  EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{});

  // Light again: the next page at once, then one every show period.
  session_->SetScreenDark(false);
  EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{Page(2, "1.html")});
  EXPECT_EQ(view_.Due(IDT_SHOW), view_.now() + 7000);
  session_->SetScreenDark(false);  // no change: nothing
  EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{});
  view_.Advance(7000, *session_);
  EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{Page(2, "0.html")});
}

// Light that comes back during an update step brings the next page of the
// set on show at once, as at any other time.
TEST_F(SaverSessionTest, LightDuringAnUpdateBringsTheNextPageOfTheSetOnShow) {
  WriteSet(0, 3);
  Begin();
  view_.Advance(10, *session_);
  DeliverJobDone();
  view_.Advance(990, *session_);
  EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{Page(1, "9.html")});
  session_->SetScreenDark(true);
  view_.Advance(view_.Due(IDT_UPDATE) - view_.now(), *session_);
  ASSERT_TRUE(session_->IsUpdating());
  EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{"nothing"});

  session_->SetScreenDark(false);
  EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{Page(1, "8.html")});
  EXPECT_EQ(view_.Due(IDT_SHOW), view_.now() + 7000);
  DeliverJobDone();
  view_.Advance(7000, *session_);
  EXPECT_EQ(view_.TakeShown().size(), 1u) << "the show goes on";
  session_->End();
}

TEST_F(SaverSessionTest, AFailedUpdateIsTriedAgainSoonerAndSoonerNoMore) {
  settings_.m_nDownloadPeriod = 600;
  cycle_.kind = CycleEnd::kFailed;
  Begin();
  view_.Advance(10, *session_);
  // Three failures in a row: 60 s, 120 s, 240 s after each step ended, the
  // first drawn low and the others high within their spread.
  const double draws[] = {0.0, 0.999, 0.5};
  const int waits[] = {48'000, 143'952, 240'000};
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n + 1);
    random_ = draws[n];
    DeliverJobDone();
    EXPECT_EQ(view_.Due(IDT_UPDATE), view_.now() + waits[n]);
    // The job that follows the third failure brings a set; it is told so
    // before it starts, not while its cycle runs.
    if (n == 2) cycle_.kind = CycleEnd::kOk;
    view_.Advance(view_.Due(IDT_UPDATE) - view_.now(), *session_);
    ASSERT_TRUE(session_->IsUpdating());
  }
  // A switch brings the download period back, and the next failure waits
  // a minute again.
  DeliverJobDone();
  EXPECT_EQ(folder_->m_nCurDataDir, 1);
  EXPECT_EQ(view_.Due(IDT_UPDATE), view_.now() + 600'000);
  cycle_.kind = CycleEnd::kFailed;
  view_.Advance(600'000, *session_);
  DeliverJobDone();
  EXPECT_EQ(view_.Due(IDT_UPDATE), view_.now() + 60'000);
  // A feed without items is no new set either.
  cycle_.kind = CycleEnd::kOk;
  cycle_.pages = 0;
  view_.Advance(60'000, *session_);
  DeliverJobDone();
  EXPECT_EQ(view_.Due(IDT_UPDATE), view_.now() + 120'000);
}

TEST_F(SaverSessionTest, NextUpdateComesOneDownloadPeriodAfterTheStepEnded) {
  settings_.m_nDownloadPeriod = 120;
  cycle_.Hold();
  Begin();
  view_.Advance(10, *session_);
  // The step takes 30 s of the clock.
  view_.Advance(30 * 1000, *session_);
  cycle_.Release();
  DeliverJobDone();
  EXPECT_EQ(view_.Due(IDT_UPDATE), view_.now() + 120 * 1000);
  EXPECT_EQ(cycle_.runs, 1);
  view_.Advance(120 * 1000 - 1, *session_);
  EXPECT_FALSE(session_->IsUpdating());
  view_.Advance(1, *session_);
  EXPECT_TRUE(session_->IsUpdating());
  DeliverJobDone();
  EXPECT_EQ(cycle_.runs, 2);
}

TEST_F(SaverSessionTest, WithoutTheLockFollowsTheSwitchOfTheSaverWithIt) {
  WriteSet(0, 2);
  UpdateLock other;  // another saver's, on the same folder
  ASSERT_TRUE(other.TryTake(tmp_.Sub("Data")));
  Begin();
  view_.Advance(10, *session_);
  EXPECT_FALSE(session_->IsUpdating());
  EXPECT_EQ(cycle_.runs, 0);
  EXPECT_EQ(view_.Due(IDT_UPDATE), 10 + 7200 * 1000) << "tries again later";
  view_.Advance(990, *session_);
  EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{Page(0, "1.html")});

  // The other saver switches to a set of three pages in 1.
  WriteSet(1, 3);
  std::filesystem::remove_all(tmp_.Sub("Data/0"));
  view_.Advance(7000, *session_);
  EXPECT_EQ(folder_->m_nCurDataDir, 1);
  EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{Page(1, "2.html")});

  // Once the other saver is gone, this one takes over the updates.
  other = UpdateLock();
  view_.Advance(view_.Due(IDT_UPDATE) - view_.now(), *session_);
  EXPECT_TRUE(session_->IsUpdating());
  DeliverJobDone();
  EXPECT_EQ(cycle_.dirs.back(), tmp_.Sub("Data/2"));
}

// A saver that follows another's switches only at its show steps (none in
// the dark) may hold a stale set on show when it takes the lock over: it
// reads the folder afresh, so its target is never the newest set, and it
// shows that set's list also when its own first cycle fails.
TEST_F(SaverSessionTest, TakingTheLockOverReadsTheSetOnShowAfresh) {
  WriteSet(1, 2);
  UpdateLock other;
  ASSERT_TRUE(other.TryTake(tmp_.Sub("Data")));
  Begin();
  view_.Advance(10, *session_);
  ASSERT_EQ(folder_->m_nCurDataDir, 1);
  session_->SetScreenDark(true);
  // The other saver switches to a set of three pages in 2 and goes.
  WriteSet(2, 3);
  std::filesystem::remove_all(tmp_.Sub("Data/1"));
  other = UpdateLock();
  cycle_.kind = CycleEnd::kFailed;
  view_.Advance(view_.Due(IDT_UPDATE) - view_.now(), *session_);
  ASSERT_TRUE(session_->IsUpdating());
  DeliverJobDone();
  EXPECT_EQ(cycle_.dirs, std::vector<std::string>{tmp_.Sub("Data/1")});
  EXPECT_TRUE(Exists(Page(2, "2.html"))) << "the newest set stays";
  EXPECT_EQ(folder_->m_nCurDataDir, 2);
  EXPECT_EQ(session_->pages().m_astrPages,
            (std::vector<std::string>{"2.html", "1.html", "0.html"}));
  view_.TakeShown();
  session_->SetScreenDark(false);
  EXPECT_EQ(view_.TakeShown(), std::vector<std::string>{Page(2, "2.html")});
}

// Only a lock that another saver holds is waited for quietly; one that
// cannot be made is a failure with its reason, tried again as one.
TEST_F(SaverSessionTest, ALockThatCannotBeMadeIsAFailedUpdate) {
  WriteFileOrDie(tmp_.Sub("Data"), "a file");
  Begin();
  view_.Advance(10, *session_);
  EXPECT_FALSE(session_->IsUpdating());
  EXPECT_EQ(cycle_.runs, 0);
  const std::vector<FakeView::Ended> ended = view_.TakeEnded();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].report.end, UpdateEnd::kFailed);
  EXPECT_EQ(ended[0].report.reason,
            tmp_.Sub("Data") + ": cannot be made: Not a directory");
  EXPECT_EQ(ended[0].next_ms, 60'000);
  EXPECT_EQ(view_.Due(IDT_UPDATE), 10 + 60'000);
}

TEST_F(SaverSessionTest, EndDuringAnUpdateCancelsItAndKeepsTheSetOnShow) {
  WriteSet(0, 2);
  cycle_.Hold();
  Begin();
  view_.Advance(1000, *session_);
  ASSERT_TRUE(session_->IsUpdating());
  std::filesystem::create_directories(tmp_.Sub("Data/1"));  // half built
  session_->End();
  EXPECT_FALSE(session_->IsUpdating());
  EXPECT_EQ(view_.Due(IDT_UPDATE), -1);
  EXPECT_EQ(view_.Due(IDT_SHOW), -1);
  EXPECT_EQ(folder_->m_nCurDataDir, 0);
  EXPECT_EQ(session_->pages().m_astrPages,
            (std::vector<std::string>{"1.html", "0.html"}));
  EXPECT_FALSE(Exists(tmp_.Sub("Data/1")));
  EXPECT_TRUE(Exists(Page(0, "1.html")));
  // The unfinished target was only moved aside, so that the end does not
  // wait for its deletion; the next update deletes it.
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp_.Sub("Data")))
    if (e.path().filename().string().starts_with("1.deleting-")) ++aside;
  EXPECT_EQ(aside, 1);
  // A notifier that comes after the end finds nothing to finish.
  DeliverJobDone();
  EXPECT_EQ(view_.Due(IDT_UPDATE), -1);
}

// The switch that retires a large set only renames it on the UI thread, so
// input ends the saver at once whatever its size: every file of the old
// set is still there, moved aside whole, for the next cycle to delete on
// its worker. (How long the switch takes is a benchmark's figure:
// tools/bench/retire.cc.)
TEST_F(SaverSessionTest, RetiringALargeSetDeletesNothingOnTheUiThread) {
  constexpr int kFiles = 20'000;
  WriteSet(0, 1);
  std::filesystem::create_directories(tmp_.Sub("Data/0/0"));
  for (int i = 0; i < kFiles; ++i)
    WriteFileOrDie(tmp_.Sub("Data/0/0/" + std::to_string(i) + ".jpg"), "x");
  Begin();
  view_.Advance(10, *session_);
  ASSERT_TRUE(session_->IsUpdating());
  DeliverJobDone();
  ASSERT_EQ(folder_->m_nCurDataDir, 1);
  EXPECT_FALSE(Exists(tmp_.Sub("Data/0")));
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(tmp_.Sub("Data")))
    if (e.path().filename().string().starts_with("0.deleting-"))
      aside.push_back(e.path().string());
  ASSERT_EQ(aside.size(), 1u);
  int left = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator(aside[0] + "/0"))
    ++left;
  EXPECT_EQ(left, kFiles);
  EXPECT_TRUE(Exists(aside[0] + "/0.html"));
}

// A worker thread that cannot start (no room for its stack under the
// address-space cap of a child process) fails that update step only: the
// show goes on, and the next step, with room again, updates.
TEST_F(SaverSessionTest, AnUpdateWhoseThreadCannotStartIsTriedAgain) {
  WriteSet(0, 2);
  const pid_t pid = fork();
  if (pid == 0) {
    Begin();
    // A stack larger than any that earlier tests left in the C library's
    // cache, so that the thread needs a new mapping.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 << 20);
    pthread_setattr_default_np(&attr);
    rlimit cap, was;
    getrlimit(RLIMIT_AS, &was);
    cap = was;
    size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    cap.rlim_cur = pages * sysconf(_SC_PAGESIZE) + (1 << 20);
    setrlimit(RLIMIT_AS, &cap);
    view_.Advance(10, *session_);
    setrlimit(RLIMIT_AS, &was);
    const std::vector<FakeView::Ended> ended = view_.TakeEnded();
    int failed = 1;
    if (!session_->IsUpdating() && ended.size() == 1 &&
        ended[0].report.end == UpdateEnd::kFailed &&
        ended[0].report.reason.starts_with(tmp_.Sub("Data/1") +
                                           ": the update cannot start: ") &&
        view_.Due(IDT_UPDATE) == 10 + 60'000)
      failed = 2;
    view_.Advance(1000, *session_);
    if (failed == 2 &&
        view_.TakeShown() == std::vector<std::string>{Page(0, "1.html")})
      failed = 3;
    view_.Advance(60'000, *session_);
    if (failed == 3 && session_->IsUpdating()) failed = 0;
    session_->End();
    _exit(failed);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // 1: the step did not fail as told; 2: the show stopped; 3: no retry.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SaverSessionTest, AJobCancelledOnceLeavesTheNextOneUncancelled) {
  UpdateJob job(nullptr, Cycle());
  cycle_.Hold();
  CycleOutcome result;
  ASSERT_TRUE(job.Start({}, tmp_.Sub("Data/1")));
  EXPECT_FALSE(job.Start({}, tmp_.Sub("Data/2"))) << "one at a time";
  EXPECT_TRUE(job.IsUpdating());
  ASSERT_TRUE(job.Finish(true, &result));
  EXPECT_EQ(result.end, CycleEnd::kCancelled);
  EXPECT_FALSE(job.IsUpdating());
  EXPECT_FALSE(job.Finish(false, &result)) << "nothing under way";

  cycle_.Release();
  ASSERT_TRUE(job.Start({}, tmp_.Sub("Data/1")));
  ASSERT_TRUE(job.Finish(false, &result));
  EXPECT_EQ(result.end, CycleEnd::kOk);
  EXPECT_TRUE(result.ok());
}

// The session names the set on show to each job from what it knows, its
// page list and the folder's current set, without the job reading the
// folder: the cycle compares what it builds from the cache with that set.
TEST_F(SaverSessionTest, EachJobIsToldTheSetOnShowThatItsStepKnew) {
  struct Row {
    const char* name;
    std::vector<int> sets;  // complete sets before the start, oldest first
    bool other_switches;    // another saver switches to 2 first, then goes
    std::vector<std::string> on_show;  // told to the first two jobs
  } rows[] = {
      {"no set yet", {}, false, {"", "Data/1"}},
      {"a set in 0", {0}, false, {"Data/0", "Data/1"}},
      {"a set in 1", {1}, false, {"Data/1", "Data/2"}},
      {"another saver's set taken over", {0}, true, {"Data/2", "Data/1"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(tmp_.Sub("Data"));
    for (int n : r.sets) WriteSet(n, 2);
    cycle_.on_show.clear();
    view_ = FakeView();
    std::optional<UpdateLock> other;
    if (r.other_switches) {
      other.emplace();
      ASSERT_TRUE(other->TryTake(tmp_.Sub("Data")));
    }
    Begin();
    if (r.other_switches) {
      view_.Advance(10, *session_);  // finds the lock taken
      WriteSet(2, 2);
      std::filesystem::remove_all(tmp_.Sub("Data/0"));
      other.reset();
      view_.Advance(view_.Due(IDT_UPDATE) - view_.now(), *session_);
    } else {
      view_.Advance(10, *session_);
    }
    ASSERT_TRUE(session_->IsUpdating());
    DeliverJobDone();
    view_.Advance(view_.Due(IDT_UPDATE) - view_.now(), *session_);
    ASSERT_TRUE(session_->IsUpdating());
    DeliverJobDone();
    std::vector<std::string> want;
    for (const std::string& dir : r.on_show)
      want.push_back(dir.empty() ? "" : tmp_.Sub(dir));
    EXPECT_EQ(cycle_.on_show, want);
    session_->End();
    session_.reset();
    folder_.reset();
  }
}

// A hand-back runs on the session's thread whenever the view gets to it:
// after the end of the showing, after the session is gone, or after the
// showing has started another job. None of these finishes anything but
// the job whose cycle has returned, and none waits for a running cycle.
TEST_F(SaverSessionTest,
       AHandBackFinishesOnlyAReturnedJobOfASessionThatIsThere) {
  WriteSet(0, 2);
  // The end comes after the cycle has returned, before its hand-back runs:
  // the end finishes the step, and brings the set completed before it.
  Begin();
  view_.Advance(10, *session_);
  ASSERT_TRUE(view_.WaitForPosted());
  session_->End();
  std::vector<FakeView::Ended> ended = view_.TakeEnded();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].report.end, UpdateEnd::kOk);
  EXPECT_EQ(ended[0].next_ms, -1);
  EXPECT_EQ(folder_->m_nCurDataDir, 1);
  // The session goes before its hand-back runs: that does nothing.
  session_.reset();
  EXPECT_TRUE(view_.RunPosted(0));
  EXPECT_TRUE(view_.TakeEnded().empty());
  EXPECT_EQ(view_.Due(IDT_UPDATE), -1);

  // A hand-back that comes after the end, when a later job runs, leaves
  // that job running; the later job's own hand-back finishes it.
  view_ = FakeView();
  Begin();
  cycle_.Hold();
  view_.Advance(10, *session_);
  session_->End();
  ASSERT_TRUE(view_.WaitForPosted());
  view_.TakeEnded();
  // Held for a while only: a hand-back that waited for it would finish it.
  cycle_.Hold(3000);
  session_->RunUpdate();
  ASSERT_TRUE(session_->IsUpdating());
  EXPECT_TRUE(view_.RunPosted(0));
  EXPECT_TRUE(session_->IsUpdating()) << "the later job goes on";
  EXPECT_TRUE(view_.TakeEnded().empty());
  cycle_.Release();
  DeliverJobDone();
  EXPECT_FALSE(session_->IsUpdating());
  ended = view_.TakeEnded();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].report.end, UpdateEnd::kOk);
  EXPECT_EQ(folder_->m_nCurDataDir, 2);
  session_->End();
}

// The notifier comes from the worker once the cycle has returned, and not
// before; from then on the job can be finished without waiting.
TEST_F(SaverSessionTest, AJobTellsItsEndOnlyOnceItsCycleHasReturned) {
  PostedWork told;
  UpdateJob job([&told] { told.Post([] {}); }, Cycle());
  EXPECT_FALSE(job.HasReturned()) << "no job";
  cycle_.Hold();
  ASSERT_TRUE(job.Start({}, tmp_.Sub("Data/1")));
  EXPECT_FALSE(told.Wait(50));
  EXPECT_FALSE(job.HasReturned());
  cycle_.Release();
  ASSERT_TRUE(told.Wait());
  EXPECT_TRUE(job.HasReturned());
  CycleOutcome result;
  ASSERT_TRUE(job.Finish(false, &result));
  EXPECT_EQ(result.end, CycleEnd::kOk);
  EXPECT_FALSE(job.HasReturned()) << "finished";
}

}  // namespace
