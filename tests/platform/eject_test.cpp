/*
 * Runs EjectVolume against a fake machine and a fake unmounter. SetUp builds a temporary mount
 * table line for device 8:17 at a mount point, a sysfs-like tree whose disk is marked removable,
 * and a 8:17 link to the partition, then installs them as the volume table. Every test passes
 * `options`, which points at FakeUnmounter and waits 1 ms between tries. The tests check how many
 * unmounts are tried, which failure code and system error come back, and whether the letter stays
 * bound afterwards.
 */
#include "platform/fs/eject.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/fs/volumes.h"
#include "support/hermetic_env.h"

namespace fs = std::filesystem;

namespace hub::platform {
namespace {

// Stands in for udisks: answers a fixed error a number of times, then succeeds.
struct FakeUnmounter : VolumeUnmounter {
  // The first `failures` calls to Unmount fail with `failWith` and later ones succeed. For
  // example, `failures` 4 fails calls 1 to 4 and lets call 5 through.
  int failWith = 0;
  int failures = 0;
  int powerOffError = 0;
  int unmountCalls = 0;
  Status Unmount(const Volume&) override {
    ++unmountCalls;
    return unmountCalls <= failures ? Status::Error("unmount", failWith) : Status();
  }
  // Any nonzero `powerOffError` makes every PowerOff fail with that code.
  Status PowerOff(const Volume&) override { return powerOffError ? Status::Error("power-off", powerOffError) : Status(); }
};

// One USB stick mounted at a folder, seen through a fake mount table and sysfs.
class EjectTest : public ::testing::Test {
 protected:
  // The first member: the devices below are gone before the table is.
  std::optional<ScopedVolumeTable> volumes_;
  void SetUp() override {
    std::string base = test::MakeTempDir("machine");
    mountPoint = base + "/media/STICK";
    fs::create_directories(mountPoint);
    std::string part = base + "/sys/devices/usb1/block/sdb/sdb1";
    fs::create_directories(part);
    std::ofstream(part + "/partition") << "1\n";
    std::ofstream(base + "/sys/devices/usb1/block/sdb/removable") << "1\n";
    fs::create_directories(base + "/sys/dev/block");
    // Named after the major:minor pair in the mountinfo line, so a lookup through sys/dev/block
    // reaches this partition and the removable flag of its parent disk.
    fs::create_directory_symlink(part, base + "/sys/dev/block/8:17");
    std::ofstream(base + "/mountinfo") << "41 1 8:17 / " << mountPoint << " rw - vfat /dev/sdb1 rw\n";
    SystemView view;
    view.mountInfoPath = base + "/mountinfo";
    view.sysDevBlockPath = base + "/sys/dev/block";
    view.devDiskPath = base + "/dev/disk";
    // With probing and settings off, only the files written above describe the machine.
    view.probeBlockDevices = false;
    view.readSettings = false;
    volumes_.emplace(view);
    ::unsetenv(kFolderPlayersEnv);
    options.unmounter = &fake;
    options.retryDelay = std::chrono::milliseconds(1);
  }
  std::string mountPoint;
  FakeUnmounter fake;
  EjectOptions options;
};

// Unmount never succeeds here, so the five calls are the whole retry budget. The failure is
// reported as a lock failure with no system error, and the volume stays bound.
TEST_F(EjectTest, BusyVolumeIsTriedFiveTimesAndReportsCode2) {
  fake.failWith = EBUSY;
  fake.failures = 100;
  EjectResult r = EjectVolume('D', options);
  EXPECT_EQ(r.failureCode, kEjectLockFailed);
  EXPECT_EQ(r.systemError, 0);
  EXPECT_EQ(fake.unmountCalls, 5);
  EXPECT_TRUE(VolumeTable::Instance().Find('D')) << "a busy volume stays bound";
}

// Four busy answers and then a success: the fifth and last try ejects, and the letter is released.
TEST_F(EjectTest, VolumeLetGoOfWithinTheAttemptsIsEjected) {
  fake.failWith = EBUSY;
  fake.failures = 4;
  EXPECT_TRUE(EjectVolume('D', options).ok());
  EXPECT_EQ(fake.unmountCalls, 5);
  EXPECT_FALSE(VolumeTable::Instance().Find('D'));
}

TEST_F(EjectTest, FailuresCarryTheirCodes) {
  struct Case {
    char letter;
    int failWith;
    int powerOff;
    int code;
    int error;
  } cases[] = {
      {'Q', 0, 0, kEjectOpenFailed, ENOENT},
      {'D', EPERM, 0, kEjectDismountFailed, EPERM},
      {'C', 0, 0, kEjectLockFailed, 0},
  };
  // A fresh fake for each case keeps the call counts apart, and `options` is pointed at it before
  // each call.
  for (const auto& c : cases) {
    FakeUnmounter f;
    f.failWith = c.failWith;
    f.failures = 100;
    f.powerOffError = c.powerOff;
    options.unmounter = &f;
    EjectResult r = EjectVolume(c.letter, options);
    EXPECT_EQ(r.failureCode, c.code) << c.letter;
    EXPECT_EQ(r.systemError, c.error) << c.letter;
    // None of these cases retries: an unknown letter or a non-busy error stops after at most one
    // unmount.
    EXPECT_LE(f.unmountCalls, 1);
  }
}

// Unmount succeeds but PowerOff fails with EIO, and that error is passed through.
TEST_F(EjectTest, FailedPowerOffIsCode5) {
  fake.powerOffError = EIO;
  EjectResult r = EjectVolume('D', options);
  EXPECT_EQ(r.failureCode, kEjectMediaFailed);
  EXPECT_EQ(r.systemError, EIO);
}

// A folder bound through the environment is released without any unmount call, and the folder
// stays on disk.
TEST_F(EjectTest, FolderPlayerIsUnbound) {
  std::string folder = test::MakeTempDir("player");
  ::setenv(kFolderPlayersEnv, ("F=" + folder).c_str(), 1);
  ASSERT_TRUE(VolumeTable::Instance().Find('F'));
  EXPECT_TRUE(EjectVolume('F', options).ok());
  EXPECT_EQ(fake.unmountCalls, 0);
  EXPECT_FALSE(VolumeTable::Instance().Find('F'));
  EXPECT_TRUE(fs::is_directory(folder)) << "the folder itself is left alone";
}

}  // namespace
}  // namespace hub::platform
