/*
 * Tests AuthorizeApplication against a record file under HUB_RUNTIME_DIR. Tabs and newlines in the
 * path and name come back as spaces in one "name<TAB>path" line. An empty path fails with EINVAL
 * and a message naming the entry, and a directory where the record file should be fails with
 * EISDIR plus its path and strerror text.
 */
#include "platform/firewall/firewall.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/hermetic_env.h"

namespace hub::platform {
namespace {

TEST(FirewallTest, AnAuthorisationIsRecordedOnOneLineOrRefusedWithItsReason) {
  const std::string runtime = test::MakeTempDir("firewall") + "/run";
  test::ScopedEnv env("HUB_RUNTIME_DIR", runtime);
  // "hub\twarden\n" is recorded as "hub warden ", each control character becoming one space.
  ASSERT_TRUE(AuthorizeApplication({"/opt/hub/hub\twarden\n", "Web\nServer", 0, 2, true}).ok());
  EXPECT_EQ(AuthorizedApplications(), std::vector<std::string>{"Web Server\t/opt/hub/hub warden "});

  Status noPath = AuthorizeApplication({"", "Web Server", 0, 2, true});
  EXPECT_EQ(noPath.code(), EINVAL);
  EXPECT_NE(noPath.message().find("Web Server"), std::string::npos) << noPath.message();

  // A record that cannot be written: its place is taken by a folder.
  const std::string other = test::MakeTempDir("firewall") + "/run";
  std::filesystem::create_directories(other + "/firewall.log");
  std::filesystem::permissions(other, std::filesystem::perms::owner_all);
  test::ScopedEnv refused("HUB_RUNTIME_DIR", other);
  Status unwritten = AuthorizeApplication({"/opt/hub/hubwarden", "Web Server", 0, 2, true});
  EXPECT_EQ(unwritten.code(), EISDIR);
  EXPECT_NE(unwritten.message().find(other + "/firewall.log: " + std::strerror(EISDIR)), std::string::npos)
      << unwritten.message();
}

}  // namespace
}  // namespace hub::platform
