// The SQL engine behind the device's query operation.
#include "sql/sql_query_engine.h"

#include <cstdlib>

#include "common/settings.h"
#include "sql/sql_parser_driver.h"
#include "sql/select_statement.h"
#include "sql/sql_exception.h"
#include "sql/tables_snapshot.h"

namespace hub {
namespace {

// A join's columns are named by their tables: its rows are the first table's.
std::string EngineJoinIdColumn(const std::vector<std::string>& tables) {
  return tables.size() > 1 ? tables.front() + ".id" : std::string();
}

// The "id" of every result row (its first table's in a join), as `convert`
// makes it of the text (null for a row without one).
template <class Id, class Convert>
std::vector<Id> EngineIdsOfRows(const CResultTable& result, const std::string& joinId, Convert convert) {
  std::vector<Id> ids;
  ids.reserve(result.size());
  // Sorted rows lie all over the heap, and each row's values elsewhere
  // again: asked for ahead, both are in the cache when their turn comes.
  constexpr size_t kRowsAhead = 8;
  const auto& rows = result.rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i + 2 * kRowsAhead < rows.size()) __builtin_prefetch(rows[i + 2 * kRowsAhead].get());
    if (i + kRowsAhead < rows.size() && rows[i + kRowsAhead] && rows[i + kRowsAhead]->GetColumnCount() != 0)
      __builtin_prefetch(&rows[i + kRowsAhead]->GetValueAt(0));
    const std::unique_ptr<CResultRow>& row = rows[i];
    if (!row) continue;
    const std::string* id = row->Find("id");
    if (!id && !joinId.empty()) {
      id = row->Find(joinId);
      // Rows without an id would all name the same nonexistent track.
      if (!id) throw CKestroSQLNoSuchFieldException(joinId);
    }
    ids.push_back(convert(id));
  }
  return ids;
}

}  // namespace

CTableSourceKernelDevice::CTableSourceKernelDevice(KernelDevice& device)
    : snapshot_(device.TakeQuerySnapshot()), adapter_(device), walk_(&adapter_) {
  if (!snapshot_) lock_ = device.Lock();
}

std::unique_ptr<CTable> CTableSourceKernelDevice::OpenTable(std::string_view name) {
  if (snapshot_) {
    if (name == "audio") return std::make_unique<CTableSnapshotAudio>(snapshot_);
    if (name == "playlist") return std::make_unique<CTableSnapshotPlaylist>(snapshot_);
    if (name == "plitem") return std::make_unique<CTableSnapshotPlaylistItem>(snapshot_);
  }
  return walk_.OpenTable(name);
}

std::optional<std::vector<std::string>> SqlQueryEngine::RunSelectIds(KernelDevice& device, std::string_view sql,
                                                                     std::stop_token stop) {
  uint32_t limit = SettingDword(kSqlRowLimitSetting, kDefaultSqlRowLimit);
  CTableSourceKernelDevice source(device);
  CResultTable result;
  std::vector<std::string> tables;
  if (RunSelectStatement(sql, source, result, limit != 0 ? limit : kDefaultSqlRowLimit, &tables, stop) != platform::kSqlStatementSelect)
    return std::nullopt;
  return EngineIdsOfRows<std::string>(result, EngineJoinIdColumn(tables),
                                      [](const std::string* id) { return id ? *id : std::string(); });
}

std::optional<std::vector<uint64_t>> SqlQueryEngine::RunSelectRecordIds(KernelDevice& device, std::string_view sql,
                                                                        std::stop_token stop,
                                                                        std::shared_ptr<void>& leftovers) {
  uint32_t limit = SettingDword(kSqlRowLimitSetting, kDefaultSqlRowLimit);
  CTableSourceKernelDevice source(device);
  CSqlParserDriver parser;
  parser.Parse(sql);
  if (parser.GetStatementType() != platform::kSqlStatementSelect) return std::nullopt;
  CSelectStatement statement(sql, parser.GetStatement(), &source);
  statement.SetRowLimit(limit != 0 ? limit : kDefaultSqlRowLimit);
  statement.SetStopToken(std::move(stop));
  statement.Prepare();
  const std::string joinId = EngineJoinIdColumn(statement.fromNames());
  std::vector<uint64_t> ids;
  if (statement.CollectIdsOnly(&ids, joinId)) {
    CResultTable none;
    statement.Execute(none);
    return ids;
  }
  auto result = std::make_shared<CResultTable>();
  statement.Execute(*result);
  ids = EngineIdsOfRows<uint64_t>(*result, joinId,
                                  [](const std::string* id) { return id ? std::strtoull(id->c_str(), nullptr, 10) : 0; });
  // Thousands of rows take a millisecond or more to free.
  leftovers = std::move(result);
  return ids;
}

std::optional<std::string> SqlQueryEngine::DescribeFailure(const std::exception& error) const {
  if (const auto* sql = dynamic_cast<const CKestroSQLException*>(&error)) return sql->GetMessageText();
  return std::nullopt;
}

void InstallSqlQueryEngine() {
  static SqlQueryEngine engine;
  SetQueryEngine(&engine);
}

}  // namespace hub
