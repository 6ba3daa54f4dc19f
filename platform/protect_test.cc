/*
 * Runs the password protection against a key file in a temporary configuration home. The tests
 * seal with ProtectData, disturb the stored form or the key file, and look at what UnprotectData
 * then makes of it. Its true result says only that the prefix was there, so whether a form opened
 * shows in the text handed back. That text often starts as a marker such as "unchanged", which
 * tells a value set to "" from one never written.
 */
#include "platform/protect.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/temp_dir.h"

namespace {

class ProtectTest : public ::testing::Test {
 protected:
  std::string KeyFile() const { return tmp_.Sub("Talvenna Screen Saver/key"); }

  TempDir tmp_;
  // Must stay below tmp_: members are initialised in declaration order, and the value is taken
  // from tmp_.
  ScopedEnv config_{"XDG_CONFIG_HOME", tmp_.path().c_str()};
};

std::string Base64Part(const std::string& stored) {
  return stored.substr(std::string(kProtectedPrefix).size());
}

TEST_F(ProtectTest, RoundTripsAnyPassword) {
  // The explicit length 11 counts the NUL and the line break (3 + 1 + 6 + 1); without it the
  // string would end after "nul".
  const std::string rows[] = {
      "",
      "secret",
      "пароль с пробелами",
      std::string("nul\0inside\n", 11),
      std::string(10000, 'x'),
  };
  for (const std::string& plain : rows) {
    const std::string stored = ProtectData(plain);
    ASSERT_EQ(stored.rfind(kProtectedPrefix, 0), 0u) << plain.substr(0, 20);
    std::string opened = "before";
    EXPECT_TRUE(UnprotectData(stored, opened)) << plain.substr(0, 20);
    EXPECT_EQ(opened, plain);
  }
}

TEST_F(ProtectTest, ProtectedFormIsPrintableAndHidesThePassword) {
  const std::string a = ProtectData("hunter2hunter2");
  const std::string b = ProtectData("hunter2hunter2");
  EXPECT_NE(a, b) << "a fresh nonce every time";
  EXPECT_EQ(a.find("hunter2"), std::string::npos);
  // The sealed bytes number 24 + 16 + 14 = 54. The + 2 below rounds the division up: 56 / 3 gives
  // 18 groups of 4, so 72 characters, here without padding.
  const std::string text = Base64Part(a);
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnop"
                                   "qrstuvwxyz0123456789+/="),
            std::string::npos)
      << text;
  // nonce, MAC and the 14 bytes of the password, in padded base64
  EXPECT_EQ(text.size(), 4 * ((24 + 16 + 14 + 2) / 3));
}

TEST_F(ProtectTest, KeyFileIsMadeOnceWithPrivateModes) {
  // Whatever the umask.
  const ScopedUmask permissive(0);
  EXPECT_FALSE(Exists(KeyFile()));
  const std::string stored = ProtectData("pw");
  ASSERT_FALSE(stored.empty());
  const std::string key = ReadFileOrDie(KeyFile());
  EXPECT_EQ(key.size(), 32u);
  struct stat st;
  ASSERT_EQ(stat(KeyFile().c_str(), &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so a stray one fails too.
  // Under a umask of 0 the mode shows what the creating code itself asked for.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(tmp_.Sub("Talvenna Screen Saver").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  ASSERT_FALSE(ProtectData("again").empty());
  EXPECT_EQ(ReadFileOrDie(KeyFile()), key);
  // Nothing but the key is left in the directory.
  int entries = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator(tmp_.Sub("Talvenna Screen Saver")))
    ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(ProtectTest, ConcurrentFirstUsesAgreeOnOneKey) {
  // Sized before the threads start, because each keeps a reference to its own element and growing
  // the vector could move them. No element is shared, so no lock is needed.
  std::vector<std::string> stored(8);
  std::vector<std::thread> threads;
  for (std::string& s : stored)
    threads.emplace_back([&s] { s = ProtectData("secret"); });
  for (std::thread& t : threads) t.join();
  for (const std::string& s : stored) {
    std::string plain;
    EXPECT_TRUE(UnprotectData(s, plain)) << s;
  }
}

TEST_F(ProtectTest, ProtectedFormThatDoesNotOpenGivesNoPassword) {
  const std::string good = ProtectData("secret");
  std::string text = Base64Part(good);
  std::string tampered = text;
  // Character 10 carries bits of bytes 7 and 8, inside the 24-byte nonce. The swap stays within
  // the base64 alphabet, so the text still decodes and only authentication can refuse it.
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
  // "AAAAAAAA" decodes to 6 bytes, fewer than the 40 of nonce and MAC. The form of "secret" is 24
  // + 16 + 6 = 46 bytes in 64 characters; without the last 4 it is still valid base64, of 45
  // bytes, so "truncated" gets past the decoder too.
  struct Row {
    const char* name;
    std::string stored;
    bool is_protected;  // false: a plain value, left to the caller
  } rows[] = {
      {"plain password", "secret", false},
      {"empty", "", false},
      {"other prefix", "protected:v2:" + text, false},
      {"prefix only", kProtectedPrefix, true},
      {"not base64", kProtectedPrefix + std::string("!!!!"), true},
      {"trailing junk", good + "AAAA!", true},
      {"too short for a box", kProtectedPrefix + std::string("AAAAAAAA"), true},
      {"tampered", kProtectedPrefix + tampered, true},
      {"truncated", good.substr(0, good.size() - 4), true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string plain = "unchanged";
    EXPECT_EQ(UnprotectData(r.stored, plain), r.is_protected);
    EXPECT_EQ(plain, r.is_protected ? "" : "unchanged");
  }
}

TEST_F(ProtectTest, AnotherKeyOpensNothing) {
  const std::string stored = ProtectData("secret");
  std::string plain = "unchanged";
  std::filesystem::remove(KeyFile());
  EXPECT_TRUE(UnprotectData(stored, plain)) << "missing key";
  EXPECT_EQ(plain, "") << "missing key";
  EXPECT_FALSE(Exists(KeyFile())) << "reading makes no key";
  ASSERT_FALSE(ProtectData("other").empty());
  // Set again because the missing key left "" here, which would hide a call that wrote nothing.
  plain = "unchanged";
  EXPECT_TRUE(UnprotectData(stored, plain)) << "new key";
  EXPECT_EQ(plain, "") << "new key";
}

TEST_F(ProtectTest, KeyFileOfTheWrongSizeIsKeptAsideAndReplaced) {
  const std::string stored = ProtectData("secret");
  const std::string damaged(31, 'k');
  WriteFileOrDie(KeyFile(), damaged);
  std::string plain = "unchanged";
  EXPECT_TRUE(UnprotectData(stored, plain));
  EXPECT_EQ(plain, "");
  EXPECT_EQ(ReadFileOrDie(KeyFile()), damaged) << "reading keeps it";
  EXPECT_FALSE(Exists(KeyFile() + ".damaged")) << "reading moves nothing";

  const std::string fresh = ProtectData("secret");
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(ReadFileOrDie(KeyFile()).size(), 32u);
  EXPECT_EQ(ReadFileOrDie(KeyFile() + ".damaged"), damaged);
  EXPECT_TRUE(UnprotectData(fresh, plain));
  EXPECT_EQ(plain, "secret");

  // A second damaged key takes the place of the first one kept.
  WriteFileOrDie(KeyFile(), "short");
  ASSERT_FALSE(ProtectData("secret").empty());
  EXPECT_EQ(ReadFileOrDie(KeyFile() + ".damaged"), "short");
}

TEST_F(ProtectTest, UnreadableKeyFileIsLeftAloneAndNothingIsProtected) {
  const std::string stored = ProtectData("secret");
  std::filesystem::remove(KeyFile());
  // A directory in the key's place cannot be read as a file even by root, whom mode bits would not
  // stop.
  std::filesystem::create_directory(KeyFile());
  std::string plain;
  EXPECT_TRUE(UnprotectData(stored, plain));
  EXPECT_EQ(plain, "");
  EXPECT_EQ(ProtectData("secret"), "");
  EXPECT_TRUE(std::filesystem::is_directory(KeyFile()));
}

TEST_F(ProtectTest, KeyDirectoryThatCannotBeMadeMeansNoProtection) {
  WriteFileOrDie(tmp_.Sub("Talvenna Screen Saver"), "a file, not a folder");
  EXPECT_EQ(ProtectData("secret"), "");
}

}  // namespace
