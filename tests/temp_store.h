// A test fixture whose application object works on a settings store of its
// own: XDG_CONFIG_HOME and XDG_DATA_HOME point into a temporary directory,
// the application is named "saver" and the product key is selected, as
// after a start.
// Header only: the tests that use it link the application library.
#ifndef TALVENNA_TESTS_TEMP_STORE_H_
#define TALVENNA_TESTS_TEMP_STORE_H_

#include <gtest/gtest.h>

#include <string>

#include "app/saver_app.h"
#include "platform/protect.h"
#include "tests/temp_dir.h"

class TempStoreTest : public ::testing::Test {
 protected:
  TempStoreTest() {
    app_.m_strAppName = "saver";
    app_.SetRegistryKey(kProductKey);
  }

  std::string SectionDir() const {
    return tmp_.Sub("config/Talvenna Screen Saver/saver/Settings");
  }
  std::string ValuesFile() const { return SectionDir() + "/values.ini"; }

  // A fresh application object on the same store, as at the next start.
  static void NextStart(CSaverApp& app) {
    app.m_strAppName = "saver";
    app.LoadSettings();
  }

  TempDir tmp_;
  ScopedEnv config_{"XDG_CONFIG_HOME", tmp_.Sub("config").c_str()};
  ScopedEnv data_{"XDG_DATA_HOME", tmp_.Sub("data").c_str()};
  CSaverApp app_;
};

#endif  // TALVENNA_TESTS_TEMP_STORE_H_
