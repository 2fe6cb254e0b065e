// What every test of the real manager on a folder player starts with: the
// product chosen and its key installed, boxes printed on the terminal and
// answered by nobody, an empty player folder the manager is told of, and the
// installer's result set. The environment is the test's own and goes with it.
#pragma once

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "common/product_profile.h"
#include "common/settings.h"
#include "support/hermetic_env.h"

namespace hub::test {

class ManagerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectProduct("irivmgr", TheProductProfile());
    InstallProductKey(TheProductProfile().productRegistryKey);
    env_.emplace_back("HUB_UI_DRIVER", "terminal");
    env_.emplace_back("HUB_UI_WAIT_MS", "0");
    player_ = MakeTempDir("player");
    env_.emplace_back("HUB_FOLDER_PLAYERS", player_ + "|H300|48300001");
    EXPECT_TRUE(WriteSettingDword("Vad_InstallResult", 0x80040000u).ok());
  }

  std::list<ScopedEnv> env_;
  std::string player_;
};

}  // namespace hub::test
