// hubconvert, the real program: a file it cannot convert is a failure with
// its reason, never "no conversion" and exit status 0.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/child_process.h"
#include "support/hermetic_env.h"

namespace hub {
namespace {

TEST(HubconvertTest, FileItCannotConvertFailsWithWhy) {
  const std::string dir = test::MakeTempDir("convert");
  std::ofstream(dir + "/garbage.flac") << "not a FLAC stream at all";
  std::ofstream(dir + "/02.flack") << "a type no player family knows";
  std::ofstream(dir + "/unreadable.flac") << "";
  ::chmod((dir + "/unreadable.flac").c_str(), 0);
  struct Case {
    std::string path, why;
  };
  std::vector<Case> cases = {
      {dir + "/missing.flac", "No such file or directory"},
      {dir + "/garbage.flac/02.flac", "Not a directory"},
      {dir, "a folder, not a file"},
      {dir + "/02.flack", "not an audio file type this reads"},
      {dir + "/garbage.flac", "its audio data cannot be read"},
  };
  // Root reads a file whatever its mode.
  if (::geteuid() != 0) cases.push_back({dir + "/unreadable.flac", "Permission denied"});
  for (const Case& c : cases) {
    const test::CommandOutput out = test::RunShellCommand(test::ShellQuote(HUBCONVERT_PATH) + " " + test::ShellQuote(c.path));
    EXPECT_EQ(out.status, 1) << c.path << "\n" << out.text;
    EXPECT_NE(out.text.find("hubconvert: " + c.path + ": " + c.why), std::string::npos) << out.text;
    EXPECT_EQ(out.text.find("no conversion"), std::string::npos) << out.text;
  }

  // A file it reads, of a type the player plays, needs no conversion; one bad
  // file among good ones still fails the run.
  test::MakeSilentWav(dir + "/good.wav");
  const test::CommandOutput good = test::RunShellCommand(test::ShellQuote(HUBCONVERT_PATH) + " " + test::ShellQuote(dir + "/good.wav"));
  EXPECT_EQ(good.status, 0) << good.text;
  EXPECT_NE(good.text.find("no conversion"), std::string::npos) << good.text;
  const test::CommandOutput mixed = test::RunShellCommand(test::ShellQuote(HUBCONVERT_PATH) + " " + test::ShellQuote(dir + "/good.wav") +
                                                          " " + test::ShellQuote(dir + "/missing.flac"));
  EXPECT_EQ(mixed.status, 1) << mixed.text;
}

}  // namespace
}  // namespace hub
