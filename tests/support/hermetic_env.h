// Test support: every test process gets its own runtime folder, settings
// folder and settings store, so tests run in parallel without meeting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hub::test {

// The per-process scratch folder (removed at exit).
const std::string& ScratchDir();
// A fresh folder under the scratch folder.
std::string MakeTempDir(const std::string& prefix = "t");

// A loopback TCP port nothing listens on, below the range the system hands
// out for outgoing connections: a client socket of a test running beside
// this one cannot take it between this check and the server's bind.
uint32_t FreePort();

// Installs the product key of the profile's explorer name (as the installer would).
void InstallProductKey(const std::string& productKey);

// An environment variable set (or, with nullopt, removed) for the object's
// lifetime: programs a test starts inherit it, and later tests of the process
// see the value from before.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace hub::test
