// Preparing and executing SELECT statements.
#include "sql/select_statement.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <unordered_set>

#include "common/query_engine.h"
#include "sql/join_plan.h"

#include "sql/row.h"
#include "sql/sql_exception.h"

namespace hub {

CSelectStatement::CSelectStatement(std::string_view text, CSqlStatementDriver statement, CTableSource* source)
    : CSQLStatement(text), statement_(std::move(statement)), source_(source) {}

// Fills the clause lists Execute reads, so it must run first. selectNames_ stays parallel to
// selectExpressions_: each item's name is its alias, else its SQL text, and "*" gets an empty
// name.
void CSelectStatement::Prepare() {
  distinct_ = statement_.IsDistinct();
  const auto& items = statement_.GetSelectList();
  for (size_t i = 0; i < items.size(); ++i) {
    std::unique_ptr<CExpItem> expression = BuildExpression(items[i].expression);
    // An item without an expression has neither a value nor a name.
    if (!expression) throw CKestroSQLBadSelectExpressionException({}, static_cast<int32_t>(i));
    bool star = expression->kind() == kExpSelectStar;
    std::string name;
    if (!star) name = items[i].alias.empty() ? expression->GetSqlText() : items[i].alias;
    selectExpressions_.push_back(std::move(expression));
    selectNames_.push_back(std::move(name));
    if (star) break;  // items after "*" are not read
  }
  for (const SqlFromItem& from : statement_.GetFromList()) fromNames_.push_back(from.name);
  where_ = BuildExpression(statement_.GetWhere());
  // Always joins qualifier and name with a dot, so an unqualified column is stored as ".name".
  for (const SqlColumnRef& ref : statement_.GetColumnList()) columnReferences_.push_back(ref.qualifier + "." + ref.name);
  secondCondition_ = BuildExpression(statement_.GetSecondCondition());
  // The two order lists stay parallel: entry k holds the k-th key's direction (1 for ascending)
  // and its name. The name is "t.title" with a qualifier and plain "title" without one.
  for (const SqlOrderByItem& item : statement_.GetOrderByList()) {
    orderByAscending_.push_back(static_cast<uint32_t>(item.ascending));
    orderByNames_.push_back(item.column.qualifier.empty() ? item.column.name : item.column.qualifier + "." + item.column.name);
  }
}

// Opens and loads every FROM table, then either scans the single table or joins them depth-first.
// Surviving rows then pass DISTINCT, are appended, and are sorted when ORDER BY is present. The
// tables are owned here and freed on return.
void CSelectStatement::Execute(CResultTable& result) {
  std::vector<std::unique_ptr<CTable>> tables;
  for (const std::string& name : fromNames_) {
    std::unique_ptr<CTable> table = source_ ? source_->OpenTable(name) : nullptr;
    if (!table) throw CKestroSQLNoSuchTableException(name);
    table->Load();
    tables.push_back(std::move(table));
  }
  // An empty FROM list leaves the loop without opening anything, so that case is caught here.
  if (tables.empty()) throw CKestroSQLNoTablesSpecifiedException();

  std::vector<std::unique_ptr<CResultRow>> collected;
  if (tables.size() == 1) {
    ScanTable(*tables.front(), collected);
  } else {
    CRowJoined joined;
    // The planned join runs only when planning is on and Make builds a plan; otherwise the nested
    // loop tests WHERE on every complete combination.
    if (std::unique_ptr<JoinPlan> plan = joinPlanning_ ? JoinPlan::Make(where_.get(), tables) : nullptr) {
      JoinPlanned(0, joined, tables, *plan, collected);
    } else {
      JoinTables(0, joined, tables, collected);
    }
  }

  // DISTINCT compares the values themselves and keeps the first row of each.
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < collected.size(); ++i) {
    if (!collected[i]) throw CKestroSQLBadResultRowException({}, static_cast<int32_t>(i));
    // In id-only mode Collect adds nothing to collected, so this loop appends nothing.
    if (distinct_ != 0 && !seen.insert(collected[i]->ValueKey()).second) continue;
    result.Append(std::move(collected[i]));
  }
  if (!orderByNames_.empty()) SortResultRows(result, orderByNames_, orderByAscending_);
}

bool CSelectStatement::CollectIdsOnly(std::vector<uint64_t>* ids, std::string joinId) {
  // Leaves ids_ unset when refusing, so Execute still builds full rows.
  if (distinct_ != 0 || !orderByNames_.empty()) return false;
  ids_ = ids;
  joinId_ = std::move(joinId);
  return true;
}

void CSelectStatement::Collect(CRow& row, std::vector<std::unique_ptr<CResultRow>>& collected) {
  // The check runs before adding, so a limit of 3 lets three rows through and throws on the
  // fourth. The detail number is capped at INT32_MAX.
  if ((ids_ ? ids_->size() : collected.size()) >= rowLimit_)
    throw CKestroSQLTooManyRowsException(kSqlRowLimitSetting, static_cast<int32_t>(std::min<size_t>(rowLimit_, INT32_MAX)));
  if (ids_) {
    const CResultRow built(row, selectExpressions_, selectNames_, &plan_);
    const std::string* id = built.Find("id");
    if (!id && !joinId_.empty()) {
      id = built.Find(joinId_);
      // Rows without an id would all name the same nonexistent track.
      if (!id) throw CKestroSQLNoSuchFieldException(joinId_);
    }
    // Reads the id text in base 10; with no "id" column and an empty joinId, the row records 0.
    ids_->push_back(id ? std::strtoull(id->c_str(), nullptr, 10) : 0);
    return;
  }
  collected.push_back(std::make_unique<CResultRow>(row, selectExpressions_, selectNames_, &plan_));
}

void CSelectStatement::CheckStop() {
  // A load of the token is cheap, but not free in the innermost loop of a join.
  if (stepsToCheck_-- != 0) return;
  stepsToCheck_ = 4095;
  if (stop_.stop_requested()) throw QueryStopped();
}

void CSelectStatement::CountCombination() {
  CheckStop();
  // The bound saturates at SIZE_MAX instead of overflowing. At the default limit it is 8,000,000,
  // so combination 8,000,001 throws.
  const size_t limit = rowLimit_ > SIZE_MAX / kSqlCombinationsPerRow ? SIZE_MAX : rowLimit_ * kSqlCombinationsPerRow;
  if (++combinations_ > limit)
    throw CKestroSQLTooManyCombinationsException(kSqlRowLimitSetting, static_cast<int32_t>(std::min<size_t>(rowLimit_, INT32_MAX)));
}

// A single-table scan is bounded only by the row limit, not the combination count.
void CSelectStatement::ScanTable(CTable& table, std::vector<std::unique_ptr<CResultRow>>& collected) {
  const int32_t count = table.GetRowCount();
  for (int32_t i = 0; i < count; ++i) {
    CheckStop();
    CRow row(i, &table);
    if (!where_ || where_->Evaluate(row) != 0) Collect(row, collected);
  }
}

// Each recursion level walks one table, so every level's rows are counted. Tables of 3 and 4 rows
// count 3 + 12 = 15 combinations. WHERE runs only once joined holds a row from every table.
void CSelectStatement::JoinTables(size_t level, CRowJoined& joined, std::vector<std::unique_ptr<CTable>>& tables,
                                  std::vector<std::unique_ptr<CResultRow>>& collected) {
  CTable* table = level < tables.size() ? tables[level].get() : nullptr;
  if (table == nullptr) throw CKestroSQLBadJoinTableException();
  const bool last = level + 1 == tables.size();
  const int32_t count = table->GetRowCount();
  for (int32_t i = 0; i < count; ++i) {
    CountCombination();
    CRow row(i, table);
    joined.AddRow(&row);
    if (last) {
      if (!where_ || where_->Evaluate(joined) != 0) Collect(joined, collected);
    } else {
      JoinTables(level + 1, joined, tables, collected);
    }
    // joined keeps a pointer to the local row, so that row must be removed before it goes out of
    // scope. Removing it also keeps joined's depth equal to level for the caller.
    joined.RemoveLastRow();
  }
}

// Tests only this level's plan terms as soon as its row is added, so a failing partial combination
// prunes every deeper level.
void CSelectStatement::JoinPlanned(size_t level, CRowJoined& joined, std::vector<std::unique_ptr<CTable>>& tables, JoinPlan& plan,
                                   std::vector<std::unique_ptr<CResultRow>>& collected) {
  CTable* table = level < tables.size() ? tables[level].get() : nullptr;
  if (table == nullptr) throw CKestroSQLBadJoinTableException();
  const bool last = level + 1 == tables.size();
  const std::vector<CExpItem*>& terms = plan.levels[level].terms;
  CExpItem* skipped = nullptr;  // a term the candidates are known to satisfy
  auto visit = [&](int32_t i) {
    CountCombination();
    CRow row(i, table);
    joined.AddRow(&row);
    bool keep = std::all_of(terms.begin(), terms.end(), [&](CExpItem* term) { return term == skipped || term->Evaluate(joined) != 0; });
    if (keep) {
      if (last) {
        Collect(joined, collected);
      } else {
        JoinPlanned(level + 1, joined, tables, plan, collected);
      }
    }
    joined.RemoveLastRow();
  };
  // kAllRows means the plan has no probe for this level. Otherwise candidates come from
  // FirstCandidate, then NextCandidate, until a negative index ends the walk.
  int32_t first = plan.FirstCandidate(level, *table, joined);
  if (first == JoinPlan::kAllRows) {
    const int32_t count = table->GetRowCount();
    for (int32_t i = 0; i < count; ++i) visit(i);
  } else {
    // When the candidates already imply the probe term, that term is not evaluated again.
    if (plan.ProbeTermImplied(level)) skipped = plan.levels[level].probeTerm;
    for (int32_t i = first; i >= 0; i = plan.NextCandidate(level, *table, i)) visit(i);
  }
}

// A statement other than SELECT returns its type without being prepared. fromNames is copied after
// Prepare, because Prepare is what fills it.
int32_t RunSelectStatement(std::string_view text, CTableSource& source, CResultTable& result, size_t rowLimit,
                           std::vector<std::string>* fromNames, std::stop_token stop) {
  CSqlParserDriver parser;
  parser.Parse(text);
  int32_t type = parser.GetStatementType();
  if (type != platform::kSqlStatementSelect) return type;
  CSelectStatement statement(text, parser.GetStatement(), &source);
  statement.SetRowLimit(rowLimit);
  statement.SetStopToken(std::move(stop));
  statement.Prepare();
  if (fromNames) *fromNames = statement.fromNames();
  statement.Execute(result);
  return type;
}

}  // namespace hub
