/*
 * Tests the report logs kept under a "reports" folder, and the time line that heads each of them.
 * A fixture points the registry at a product key and empties the reports folder, so each test
 * starts with no logs. The tests check where each report lives and how a time prints. They also
 * check how writes are sanitised and flushed, that reopening truncates, and that a failed open
 * stays closed. Last, the log page's commands either open an existing report through a shell
 * request or report a missing one in a message box.
 */
#include "shell/namespace/report_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/product_profile.h"
#include "common/shell_routines.h"
#include "platform/registry/registry.h"
#include "platform/ui/driver.h"
#include "support/hermetic_env.h"

namespace hub {
namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// tm_year counts from 1900 and tm_mon from 0. A tm_isdst of -1 lets mktime work out daylight
// saving, so the given hour stays the local hour.
int64_t LocalTime(int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = 105;
  tm.tm_mon = 2;
  tm.tm_mday = 14;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

class Reports : public ::testing::Test {
 protected:
  // The reports folder is removed so that no log from an earlier test exists when this one starts.
  void SetUp() override {
    SelectProduct("irivmgr", TheProductProfile());
    test::InstallProductKey(TheProductProfile().productRegistryKey);
    fs::remove_all(GetTempFolderForTest());
  }
  void TearDown() override {
    // Deleting the product key undoes what SetUp installed, and the deletion must succeed.
    EXPECT_TRUE(platform::Registry::Instance().DeleteKey(platform::Hive::CurrentUser, TheProductProfile().productRegistryKey).ok());
  }
  // The reports folder is taken as the parent of the transfer log's path, which PathsAndTimeLines
  // shows is shared by all the reports.
  static std::string GetTempFolderForTest() { return fs::path(GetTransferLogPath()).parent_path().string(); }
};

TEST_F(Reports, PathsAndTimeLines) {
  struct PathCase {
    std::string path;
    const char* name;
  } paths[] = {{GetExpansionLogPath(), "_exlog.txt"},         {GetExpansionListPath(), "_explist.txt"},
               {GetTransferLogPath(), "_txlog.txt"},          {GetTagWriteBackLogPath(), "_twblog.txt"},
               {GetSyncLogPath(), "_synclog.txt"},            {GetOutlookSyncLogPath(), "_outlsynclog.txt"},
               {ExpansionLogFile().Path(), "_exlog.txt"},     {OutlookSyncLogFile().Path(), "_outlsynclog.txt"}};
  // Asking for any report path creates its "reports" folder, which must exist afterwards.
  for (const PathCase& c : paths) {
    EXPECT_EQ(fs::path(c.path).filename(), c.name);
    EXPECT_EQ(fs::path(c.path).parent_path().filename(), "reports");
    EXPECT_TRUE(fs::is_directory(fs::path(c.path).parent_path()));
  }

  struct TimeCase {
    int h, m, s;
    const char* line;
  } times[] = {{0, 30, 15, "12:30:15 AM  2005-03-14"},
               {21, 5, 7, "09:05:07 PM  2005-03-14"},
               {12, 0, 0, "12:00:00 PM  2005-03-14"},
               {11, 59, 59, "11:59:59 AM  2005-03-14"}};
  // Times use a 12-hour clock with AM or PM, two spaces, then the date. Hour 0 prints as 12 AM and
  // hour 12 as 12 PM, while 11:59:59 stays AM.
  for (const TimeCase& c : times) EXPECT_EQ(ReportTimeLine(LocalTime(c.h, c.m, c.s)), c.line);
  // A time that cannot be converted prints as an empty line.
  EXPECT_EQ(ReportTimeLine(INT64_MAX), "");
}

TEST_F(Reports, LinesEndInCrLfAndASecondOpenTruncates) {
  {
    TransferLogFile log;
    // Opening at a given time first writes that time line, ending in CR LF.
    ASSERT_TRUE(log.OpenAt(LocalTime(0, 30, 15)));
    log.WriteString("first run, a long line");
    // An embedded line feed becomes a space, so one call always makes exactly one line.
    log.WriteString("two\nlines");
    // A name's line feed, carriage return, escape, delete, C1 control or bidi
    // override is a blank, never a line, a terminal command or a reordering;
    // bytes that are not UTF-8 are U+FFFD.
    log.WriteString("Copied \"x\ry\x1b[31m\x7f\xc2\x9b\xe2\x80\xae\xe2\x81\xa6.mp3\"");
    log.WriteString("Bad\xffName\xfe \xc0\xaf \xed\xa0\x80 Caf\xc3\xa9");
    // Flushed at once: complete on disk while still open.
    EXPECT_EQ(ReadAll(log.Path()), "12:30:15 AM  2005-03-14\r\nfirst run, a long line\r\ntwo lines\r\n"
                                   "Copied \"x y [31m    .mp3\"\r\n"
                                   "Bad\uFFFDName\uFFFD \uFFFD\uFFFD \uFFFD\uFFFD\uFFFD Caf\u00e9\r\n");
  }
  // Reopening the same log truncates it: only the new header and "x" remain.
  TransferLogFile again;
  ASSERT_TRUE(again.OpenAt(LocalTime(21, 5, 7)));
  again.WriteString("x");
  EXPECT_EQ(ReadAll(again.Path()), "09:05:07 PM  2005-03-14\r\nx\r\n");

  TagWriteBackLogFile now;
  ASSERT_TRUE(now.Open());
  // Open without a time uses the current time. The header is fixed width, 23 characters plus CR
  // LF, so its size is 25 bytes whatever the time.
  EXPECT_EQ(ReadAll(now.Path()).size(), std::string("12:30:15 AM  2005-03-14\r\n").size());
}

TEST_F(Reports, AFailedOpenWritesNothingLater) {
  std::string dir = test::MakeTempDir("rep");
  TempFile file(dir + "/missing/folder/r.txt");
  // The open fails because the parent folders do not exist, and it does not create them.
  EXPECT_FALSE(file.Open());
  // A write after a failed open is dropped: the file stays closed and no folder appears.
  file.WriteString("lost");
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(fs::exists(dir + "/missing"));
}

TEST_F(Reports, TheLogPageOpensPresentReportsAndSaysSoOfMissingOnes) {
  ui::ScopedUiDriver<> script;
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  // One OK is queued for the single "not found" message box expected below.
  script->Push({ui::UiAction::Answer(ui::kIdOk)});
  size_t before = ReadShellRequests().size();

  CLogDlg page;
  EXPECT_EQ(page.TemplateId(), 548);
  EXPECT_EQ(page.Template().caption, "Transfer Logs");
  // At this point no report exists, so command 1050 shows the message and makes no shell request.
  EXPECT_TRUE(page.OnCommand(1050));
  ASSERT_EQ(script->Messages().size(), 1u);
  EXPECT_EQ(script->Messages()[0].text, "Could not find log file.");
  EXPECT_EQ(ReadShellRequests().size(), before);

  {
    TransferLogFile log;
    ASSERT_TRUE(log.Open());
  }
  // Once the transfer log exists, command 1049 asks the shell to open it, with an empty argument
  // field, and shows no further message.
  EXPECT_TRUE(page.OnCommand(1049));
  auto requests = ReadShellRequests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back(), "open\t" + GetTransferLogPath() + "\t");
  EXPECT_EQ(script->Messages().size(), 1u);
}

}  // namespace
}  // namespace hub
