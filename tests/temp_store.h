// A test fixture with a settings store of its own: XDG_CONFIG_HOME and
// XDG_DATA_HOME point into a temporary directory, the application is named
// "saver" and the product key is selected, as after a start.
// Header only: the tests that use it link the core library.
#ifndef TALVENNA_TESTS_TEMP_STORE_H_
#define TALVENNA_TESTS_TEMP_STORE_H_

#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "platform/protect.h"
#include "platform/win_app.h"
#include "tests/temp_dir.h"

// The store of a program that runs no mode of its own.
class TestStore : public CWinApp {
 public:
  bool InitInstance() override { return false; }
};

class TempStoreTest : public ::testing::Test {
 protected:
  TempStoreTest() {
    store_.app_name = "saver";
    store_.SetRegistryKey(kProductKey);
  }

  std::string SectionDir() const {
    return tmp_.Sub("config/Talvenna Screen Saver/saver/Settings");
  }
  std::string ValuesFile() const { return SectionDir() + "/values.ini"; }

  // The settings as the next start reads them from the store.
  void NextStart() { settings_ = LoadSettings(store_); }

  TempDir tmp_;
  ScopedEnv config_{"XDG_CONFIG_HOME", tmp_.Sub("config").c_str()};
  ScopedEnv data_{"XDG_DATA_HOME", tmp_.Sub("data").c_str()};
  ScopedEnv state_{"XDG_STATE_HOME", tmp_.Sub("state").c_str()};
  TestStore store_;
  SaverSettings settings_;
};

#endif  // TALVENNA_TESTS_TEMP_STORE_H_
