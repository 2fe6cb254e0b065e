// The disk side of saving a mass-storage player's database: which file was
// loaded or last saved (its identity, to tell it from a file that took its
// place), the copy kept of a file that did not load cleanly before it is first
// written over, the bytes written whole, and changes kept beside a database
// that something else replaced. Files only: the device calls these without
// its lock and keeps what they answer under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hub {

// What a file was when last looked at: a file that took its place differs.
struct DatabaseFileIdentity {
  bool exists = false;
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const DatabaseFileIdentity&) const = default;
  // The file as it is now; nothing (not `exists`) when absent or not named.
  static DatabaseFileIdentity Of(const std::optional<std::string>& native);
};

// The code a failed save's message gives: the step of the write and the error ("2:0x1C").
std::string SaveFailureCode(int stage, int error);

// A free backup name beside a file ("<name>.bak", else "<name>.<time>.bak").
std::string FreeBackupPath(const std::string& native);

// What one save did to the database file.
struct DatabaseWrite {
  enum class Outcome {
    Saved,     // the bytes are the file's now
    Failed,    // nothing written over it; `failure` says where
    Replaced,  // the file is not the one loaded or saved: nothing written over it
  };
  Outcome outcome = Outcome::Failed;
  std::string failure;              // the code the failure message gives ("2:0x1C", "B:0x5")
  bool backupSettled = false;       // the pending copy is made, or there was no file to copy
  std::string backupName;           // the copy's file name, when one was made
  DatabaseFileIdentity identity;    // the file as written (Saved)
};

// Writes `bytes` whole over `target` (the file the database was loaded from)
// while the database file `native` is still `expected`; with `backupPending`
// the file there is first copied beside it. `formFailure`: forming the bytes
// failed with that code and nothing is written.
DatabaseWrite WriteDatabaseFile(const std::optional<std::string>& native, const std::string& target,
                                const DatabaseFileIdentity& expected, bool backupPending,
                                const std::vector<uint8_t>& bytes, const std::optional<std::string>& formFailure);

// Keeps `bytes` in a free backup name beside the database file that something
// else replaced: the backup's file name, or empty when none could be written.
std::string KeepBesideReplacedDatabase(const std::optional<std::string>& native, const std::vector<uint8_t>* bytes);

}  // namespace hub
