// SQLite-backed settings store. WAL mode and a busy time-out let several
// processes read and write at once without losing a write.
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace hub::platform {
namespace {

constexpr int kBusyTimeoutMs = 10000;

// One use of a statement the store keeps prepared: reset when the use ends,
// so no read stays open past the call that made it.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Statement() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  Statement& Bind(int i, int v) { sqlite3_bind_int(stmt_, i, v); return *this; }
  Statement& Bind(int i, std::string_view v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int i, std::string_view v) {
    sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  std::string Text(int col) const {
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt_, col)) : std::string();
  }
  std::string Blob(int col) const {
    const void* b = sqlite3_column_blob(stmt_, col);
    return b ? std::string(static_cast<const char*>(b), sqlite3_column_bytes(stmt_, col)) : std::string();
  }
  int Int(int col) const { return sqlite3_column_int(stmt_, col); }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::string ParentKey(const std::string& key) {
  auto pos = key.rfind('\\');
  return pos == std::string::npos ? std::string() : key.substr(0, pos);
}

}  // namespace

RegistryValue RegistryValue::Dword(uint32_t v) {
  char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
               static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  return {ValueType::Dword, std::string(b, 4)};
}

bool RegistryValue::GetDword(uint32_t& out) const {
  if (type != ValueType::Dword || data.size() != 4) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  return true;
}

std::string Registry::DefaultPath() {
  if (const char* v = std::getenv("HUB_REGISTRY"); v && *v) return v;
  try {
    return ConfigDir() + "/registry.db";
  } catch (const std::exception& e) {
    LogError("settings store", std::string(e.what()) + " Every setting reads as its default and none is saved.");
    return {};
  }
}

Registry& Registry::Instance() {
  static Registry instance(DefaultPath());
  return instance;
}

Registry::Registry(const std::string& dbPath) {
  if (dbPath.empty()) return;  // no folder fit for the store (the reason is logged)
  // Never through a link: one planted in the store's place would receive
  // every setting written. The file is opened (made when missing) without
  // following one and checked before SQLite opens it by name in the folder
  // already checked. (SQLite's own no-link flag is not used: it refuses a
  // link anywhere on the path, and a home or ~/.config that is a link is common.)
  std::string refusal;
  struct stat checked {};
  // The descriptor is closed before SQLite opens the file: closing any
  // descriptor of a file drops the process's POSIX locks on it, SQLite's too.
  if (platform::UniqueFd fd(::open(dbPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)); !fd) {
    refusal = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
  } else if (::fstat(fd.get(), &checked) != 0) {
    refusal = std::strerror(errno);
  } else if (!S_ISREG(checked.st_mode)) {
    refusal = "it is not a file";
  } else if (checked.st_uid != ::geteuid()) {
    refusal = "it belongs to user " + std::to_string(checked.st_uid);
  }
  if (!refusal.empty()) {
    LogError("settings store", "cannot open " + dbPath + ": " + refusal + "; every setting reads as its default and none is saved");
    return;
  }
  if (sqlite3_open_v2(dbPath.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    LogError("settings store", "cannot open " + dbPath + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory") +
                                   "; every setting reads as its default and none is saved");
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // SQLite opens by name: the name must still be the file checked (a swap in
  // between shows as another inode).
  if (struct stat now {}; ::lstat(dbPath.c_str(), &now) != 0 || now.st_dev != checked.st_dev ||
                          now.st_ino != checked.st_ino) {
    LogError("settings store", "cannot open " + dbPath +
                                   ": it was replaced while being opened; every setting reads as its default and none is saved");
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  Exec("PRAGMA journal_mode=WAL");
  Exec("PRAGMA synchronous=NORMAL");
  Exec("CREATE TABLE IF NOT EXISTS keys(hive INTEGER NOT NULL, path TEXT NOT NULL COLLATE NOCASE,"
       " PRIMARY KEY(hive, path))");
  Exec("CREATE TABLE IF NOT EXISTS vals(hive INTEGER NOT NULL, path TEXT NOT NULL COLLATE NOCASE,"
       " name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, data BLOB,"
       " PRIMARY KEY(hive, path, name))");
}

Registry::~Registry() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

// Prepared once per store: a transfer reads and writes settings for every file,
// and parsing the SQL each time cost more than running it.
sqlite3_stmt* Registry::Prepared(const char* sql) {
  if (!db_) return nullptr;
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    LogError("settings store", std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    sqlite3_finalize(stmt);
    return nullptr;
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

bool Registry::Exec(const char* sql) {
  Statement st(Prepared(sql));
  int rc = st.Step();
  while (rc == SQLITE_ROW) rc = st.Step();
  return rc == SQLITE_DONE;
}

std::string Registry::NormalizeKey(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '/') c = '\\';
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

bool Registry::KeyExistsLocked(Hive hive, const std::string& key) {
  if (key.empty()) return true;  // the hive's root always exists
  Statement st(Prepared("SELECT 1 FROM keys WHERE hive=? AND path=?"));
  st.Bind(1, static_cast<int>(hive)).Bind(2, key);
  return st.Step() == SQLITE_ROW;
}

bool Registry::KeyExists(Hive hive, std::string_view key) {
  if (!db_) return false;
  std::lock_guard lock(mutex_);
  return KeyExistsLocked(hive, NormalizeKey(key));
}

namespace {

Status StoreClosed() { return Status::Error("open", EIO, "the settings store is not open"); }

}  // namespace

Status Registry::StoreError(const char* step) {
  return Status::Error(step, EIO, std::string("the settings store cannot be written: ") + sqlite3_errmsg(db_));
}

// Ends the transaction a write began: committed when it went well, else rolled back.
Status Registry::EndWrite(Status result) {
  if (result.ok() && !Exec("COMMIT")) result = StoreError("commit");
  if (!result.ok()) Exec("ROLLBACK");
  return result;
}

Status Registry::CreateKey(Hive hive, std::string_view keyText) {
  if (!db_) return StoreClosed();
  std::lock_guard lock(mutex_);
  std::string key = NormalizeKey(keyText);
  if (key.empty()) return {};
  if (!Exec("BEGIN IMMEDIATE")) return StoreError("begin");
  Status made;
  for (std::string k = key; !k.empty() && made.ok(); k = ParentKey(k)) {
    Statement st(Prepared("INSERT OR IGNORE INTO keys(hive, path) VALUES(?, ?)"));
    st.Bind(1, static_cast<int>(hive)).Bind(2, k);
    if (st.Step() != SQLITE_DONE) made = StoreError("create");
  }
  ++changes_;
  return EndWrite(std::move(made));
}

Status Registry::DeleteKey(Hive hive, std::string_view keyText) {
  if (!db_) return StoreClosed();
  std::lock_guard lock(mutex_);
  std::string key = NormalizeKey(keyText);
  if (key.empty()) return Status::Error("delete", EINVAL, "the root of a hive cannot be deleted");
  if (!Exec("BEGIN IMMEDIATE")) return StoreError("begin");
  // A prefix match on "key\" finds the subkeys; LIKE would treat '_' and '%' as patterns.
  std::string prefix = key + "\\";
  Status deleted;
  for (const char* sql : {"DELETE FROM keys WHERE hive=?1 AND (path=?2 OR lower(substr(path,1,length(?3)))=lower(?3))",
                          "DELETE FROM vals WHERE hive=?1 AND (path=?2 OR lower(substr(path,1,length(?3)))=lower(?3))"}) {
    Statement st(Prepared(sql));
    st.Bind(1, static_cast<int>(hive)).Bind(2, key).Bind(3, prefix);
    if (deleted.ok() && st.Step() != SQLITE_DONE) deleted = StoreError("delete");
  }
  ++changes_;
  return EndWrite(std::move(deleted));
}

std::vector<std::string> Registry::ListSubkeys(Hive hive, std::string_view keyText) {
  std::vector<std::string> out;
  if (!db_) return out;
  std::lock_guard lock(mutex_);
  std::string key = NormalizeKey(keyText);
  std::string prefix = key.empty() ? std::string() : key + "\\";
  Statement st(Prepared("SELECT path FROM keys WHERE hive=? ORDER BY path COLLATE NOCASE"));
  st.Bind(1, static_cast<int>(hive));
  while (st.Step() == SQLITE_ROW) {
    std::string p = st.Text(0);
    if (p.size() <= prefix.size() || strncasecmp(p.c_str(), prefix.c_str(), prefix.size()) != 0) continue;
    std::string rest = p.substr(prefix.size());
    if (rest.find('\\') == std::string::npos) out.push_back(rest);
  }
  return out;
}

std::optional<RegistryValue> Registry::Read(Hive hive, std::string_view key, std::string_view name) {
  if (!db_) return std::nullopt;
  std::lock_guard lock(mutex_);
  Statement st(Prepared("SELECT type, data FROM vals WHERE hive=? AND path=? AND name=?"));
  st.Bind(1, static_cast<int>(hive)).Bind(2, NormalizeKey(key)).Bind(3, name);
  if (st.Step() != SQLITE_ROW) return std::nullopt;
  return RegistryValue{static_cast<ValueType>(st.Int(0)), st.Blob(1)};
}

Status Registry::Write(Hive hive, std::string_view keyText, std::string_view name, const RegistryValue& value) {
  if (!db_) return StoreClosed();
  std::lock_guard lock(mutex_);
  std::string key = NormalizeKey(keyText);
  if (!Exec("BEGIN IMMEDIATE")) return StoreError("begin");
  if (!KeyExistsLocked(hive, key)) {
    Exec("ROLLBACK");
    return Status::Error("find", ENOENT, "the key " + key + " does not exist");
  }
  Status written;
  {
    Statement st(Prepared("INSERT OR REPLACE INTO vals(hive, path, name, type, data) VALUES(?, ?, ?, ?, ?)"));
    st.Bind(1, static_cast<int>(hive)).Bind(2, key).Bind(3, name).Bind(4, static_cast<int>(value.type));
    st.BindBlob(5, value.data);
    if (st.Step() != SQLITE_DONE) written = StoreError("write");
  }
  ++changes_;
  return EndWrite(std::move(written));
}

Status Registry::DeleteValue(Hive hive, std::string_view key, std::string_view name) {
  if (!db_) return StoreClosed();
  std::lock_guard lock(mutex_);
  Statement st(Prepared("DELETE FROM vals WHERE hive=? AND path=? AND name=?"));
  st.Bind(1, static_cast<int>(hive)).Bind(2, NormalizeKey(key)).Bind(3, name);
  ++changes_;
  if (st.Step() != SQLITE_DONE) return StoreError("delete");
  if (sqlite3_changes(db_) == 0) return Status::Error("find", ENOENT, "the value " + std::string(name) + " does not exist");
  return {};
}

std::vector<std::pair<std::string, RegistryValue>> Registry::ListValues(Hive hive, std::string_view key) {
  std::vector<std::pair<std::string, RegistryValue>> out;
  if (!db_) return out;
  std::lock_guard lock(mutex_);
  Statement st(Prepared("SELECT name, type, data FROM vals WHERE hive=? AND path=? ORDER BY name COLLATE NOCASE"));
  st.Bind(1, static_cast<int>(hive)).Bind(2, NormalizeKey(key));
  while (st.Step() == SQLITE_ROW) {
    out.emplace_back(st.Text(0), RegistryValue{static_cast<ValueType>(st.Int(1)), st.Blob(2)});
  }
  return out;
}

uint64_t Registry::ChangeCount() {
  if (!db_) return 0;
  std::lock_guard lock(mutex_);
  // The data version moves with every commit of another connection (not ours:
  // those count in changes_), and costs one read of the shared WAL index.
  Statement st(Prepared("PRAGMA data_version"));
  int64_t version = st.Step() == SQLITE_ROW ? sqlite3_column_int64(st.get(), 0) : -1;
  if (version < 0 || version != dataVersion_) ++changes_;
  dataVersion_ = version;
  return changes_;
}

}  // namespace hub::platform
