// The record of the last update in a state home of the test's own, and
// the saver's failure line on a fixed clock and time zone.
#include "core/update_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace {

constexpr char kApp[] = "saver";

// 2027-01-04 10:42:07 UTC.
const WallTime kAt = std::chrono::system_clock::from_time_t(1799059327);

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class UpdateStatusTest : public ::testing::Test {
 protected:
  UpdateStatusTest() { tzset(); }

  std::string File() const {
    return tmp_.Sub("state/Talvenna Screen Saver/saver/Status/values.ini");
  }

  TempDir tmp_;
  ScopedEnv home_{"HOME", tmp_.Sub("home").c_str()};
  ScopedEnv state_{"XDG_STATE_HOME", tmp_.Sub("state").c_str()};
  // Destroyed after tz_, so that the time zone put back takes effect.
  struct TzReset {
    ~TzReset() { tzset(); }
  } tz_reset_;
  ScopedEnv tz_{"TZ", "UTC"};
};

TEST_F(UpdateStatusTest, EveryEndRoundTripsThroughAPrivateFileReplacedWhole) {
  struct Row {
    const char* name;
    UpdateStatus status;
  } rows[] = {
      {"failed, next try known",
       {{UpdateEnd::kFailed, "http://a.example/rss.html: host not resolved"},
        kAt,
        kAt + std::chrono::seconds(62)}},
      {"ok, next unknown (-D)", {{UpdateEnd::kOk, ""}, kAt, std::nullopt}},
      {"unchanged",
       {{UpdateEnd::kUnchanged, ""}, kAt, kAt + std::chrono::hours(2)}},
      {"cancelled", {{UpdateEnd::kCancelled, ""}, kAt, std::nullopt}},
      {"a reason of any bytes",
       {{UpdateEnd::kFailed, "/data/caf\xe9\n\x1b[2J: write failed"},
        kAt,
        std::nullopt}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(WriteUpdateStatus(kApp, r.status));
    const std::optional<UpdateStatus> read = ReadUpdateStatus(kApp);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->report.end, r.status.report.end);
    EXPECT_EQ(read->report.reason, r.status.report.reason);
    EXPECT_EQ(read->at, r.status.at);
    EXPECT_EQ(read->next, r.status.next);
  }
  EXPECT_EQ(ModeOf(File()), 0600);
  EXPECT_EQ(ModeOf(tmp_.Sub("state/Talvenna Screen Saver")), 0700);
  EXPECT_EQ(ModeOf(tmp_.Sub("state/Talvenna Screen Saver/saver/Status")), 0700);
  // Written by a rename of a whole new file: nothing else is left beside it.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(
           tmp_.Sub("state/Talvenna Screen Saver/saver/Status")))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"values.ini"});

  ASSERT_TRUE(WriteUpdateStatus(
      kApp, {{UpdateEnd::kOk, ""}, kAt, kAt + std::chrono::seconds(62)}));
  EXPECT_EQ(ReadFileOrDie(File()),
            "[Values]\nEnd=sz:ok\nTime=sz:2027-01-04T10:42:07+0000\n"
            "Reason=sz:\nNext=sz:2027-01-04T10:43:09+0000\n");
}

TEST_F(UpdateStatusTest, AMissingOrDamagedRecordReadsAsNone) {
  EXPECT_FALSE(ReadUpdateStatus(kApp)) << "none written yet";
  struct Row {
    const char* name;
    const char* text;
  } rows[] = {
      {"not a key file", "\x01\x02 garbage"},
      {"an end of no kind",
       "[Values]\nEnd=sz:maybe\nTime=sz:2027-01-04T10:42:07+0000\n"},
      {"no time", "[Values]\nEnd=sz:ok\n"},
      {"a time that is no time", "[Values]\nEnd=sz:ok\nTime=sz:yesterday\n"},
      {"a time with more after it",
       "[Values]\nEnd=sz:ok\nTime=sz:2027-01-04T10:42:07+0000x\n"},
  };
  ASSERT_TRUE(WriteUpdateStatus(kApp, {{UpdateEnd::kOk, ""}, kAt, {}}));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    WriteFileOrDie(File(), r.text);
    EXPECT_FALSE(ReadUpdateStatus(kApp));
    EXPECT_EQ(ReadFileOrDie(File()), r.text) << "a read changes nothing";
  }
  // A next time that is damaged is only unknown.
  WriteFileOrDie(File(),
                 "[Values]\nEnd=sz:failed\nTime=sz:2027-01-04T10:42:07+0000\n"
                 "Reason=sz:why\nNext=sz:soon\n");
  const std::optional<UpdateStatus> read = ReadUpdateStatus(kApp);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->report.reason, "why");
  EXPECT_FALSE(read->next);
}

TEST_F(UpdateStatusTest, TheFailureLineTellsTheReasonAndTheNextTryInLocalTime) {
  struct Row {
    const char* name;
    UpdateStatus status;
    const char* line;
  } rows[] = {
      {"the next try the same day",
       {{UpdateEnd::kFailed, "http://a.example/rss.html: host not resolved"},
        kAt,
        kAt + std::chrono::seconds(62)},
       "saver: 2027-01-04 10:42:07: update failed: "
       "http://a.example/rss.html: host not resolved; next try at 10:43:09"},
      {"the next try another day",
       {{UpdateEnd::kFailed, "x: timed out"},
        kAt,
        kAt + std::chrono::hours(14)},
       "saver: 2027-01-04 10:42:07: update failed: x: timed out; "
       "next try at 2027-01-05 00:42:07"},
      {"no next try",
       {{UpdateEnd::kFailed, "x: timed out"}, kAt, std::nullopt},
       "saver: 2027-01-04 10:42:07: update failed: x: timed out"},
      {"control bytes escaped",
       {{UpdateEnd::kFailed, "/d/\x1b[2J\n.html: write failed"}, kAt, {}},
       "saver: 2027-01-04 10:42:07: update failed: "
       "/d/\\x1b[2J\\x0a.html: write failed"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(FailureLine(kApp, r.status), r.line);
  }
  ScopedEnv berlin("TZ", "CET-1");
  tzset();
  EXPECT_EQ(
      FailureLine(kApp, rows[0].status),
      "saver: 2027-01-04 11:42:07: update failed: "
      "http://a.example/rss.html: host not resolved; next try at 11:43:09");
}

TEST_F(UpdateStatusTest, TheReporterRecordsEveryEndAndWritesALineForFailures) {
  char* text = nullptr;
  size_t size = 0;
  FILE* err = open_memstream(&text, &size);
  ASSERT_NE(err, nullptr);
  WallTime now = kAt;
  UpdateReporter reporter(kApp, err, [&now] { return now; });

  reporter.Report({UpdateEnd::kFailed, "http://a.example/: refused"}, 61'900);
  std::optional<UpdateStatus> read = ReadUpdateStatus(kApp);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->report.end, UpdateEnd::kFailed);
  EXPECT_EQ(read->next, kAt + std::chrono::seconds(61));

  now += std::chrono::seconds(62);
  reporter.Report({UpdateEnd::kOk, ""}, 7'200'000);
  read = ReadUpdateStatus(kApp);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->report.end, UpdateEnd::kOk);
  EXPECT_EQ(read->report.reason, "");
  EXPECT_EQ(read->at, now);
  EXPECT_EQ(read->next, now + std::chrono::hours(2));

  reporter.Report({UpdateEnd::kCancelled, ""}, -1);
  read = ReadUpdateStatus(kApp);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->report.end, UpdateEnd::kCancelled);
  EXPECT_FALSE(read->next);

  fclose(err);
  EXPECT_EQ(std::string(text, size),
            "saver: 2027-01-04 10:42:07: update failed: http://a.example/: "
            "refused; next try at 10:43:08\n")
      << "one line, for the failure only";
  free(text);
}

TEST(ReportOfTest, TheEndOfAnUpdateFromWhatTheFolderSettled) {
  struct Row {
    const char* name;
    CycleOutcome update;
    UpdateEnd end;
    const char* reason;
  } rows[] = {
      {"a new set", {CycleEnd::kOk, ""}, UpdateEnd::kOk, ""},
      {"a set completed before a cancel",
       {CycleEnd::kOk, ""},
       UpdateEnd::kOk,
       ""},
      {"unchanged", {CycleEnd::kUnchanged, ""}, UpdateEnd::kUnchanged, ""},
      {"failed", {CycleEnd::kFailed, "a: b"}, UpdateEnd::kFailed, "a: b"},
      {"a bound",
       {CycleEnd::kBoundReached, "a: over"},
       UpdateEnd::kFailed,
       "a: over"},
      {"no item",
       {CycleEnd::kNoItems, "http://f/: no item in the feed"},
       UpdateEnd::kFailed,
       "http://f/: no item in the feed"},
      {"cancelled",
       {CycleEnd::kCancelled, "cancelled"},
       UpdateEnd::kCancelled,
       ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const UpdateReport report = ReportOf(r.update);
    EXPECT_EQ(report.end, r.end);
    EXPECT_EQ(report.reason, r.reason);
  }
}

}  // namespace
