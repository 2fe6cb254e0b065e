// The search dialogs and the search run.
#include "shell/options/search_dialogs.h"

#include <exception>
#include <vector>

#include "common/explorer_refresh.h"
#include "common/plain_text.h"
#include "common/product_profile.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "platform/ui/prompts.h"
#include "shell/namespace/the_client.h"
#include "shell/namespace/tool_services.h"
#include "sql/sql_exception.h"
#include "sql/sql_parser_driver.h"

namespace hub {

using namespace platform::ui;

namespace {

// The clause alone and the whole statement are stored separately, and AdvancedSearchStartClause
// reads back the statement, not the clause.
constexpr const char* kLastClauseSetting = "SQL_LastSearchQuery";
constexpr const char* kLastStatementSetting = "Last Search Query";
// Compared with the profile's product number to decide whether the extra search fields are
// offered.
constexpr int kOvelin = 4;

}  // namespace

// The kMoreFields label is declared with a false flag, and only OnInitDialog shows it, for one
// product.
CSearchDlg::CSearchDlg(WindowHandle parent)
    : Dialog(DialogTemplate{kTemplate,
                            "Advanced Search",
                            {{kClauseEdit, ControlKind::Edit, ""},
                             {1, ControlKind::Static,
                              "id, artist, album, tracknum, title, genre, year, comment, length, bitrate, size, codec, "
                              "locked"},
                             {kMoreFields, ControlKind::Static, "composer, rating, playcount", false},
                             {2, ControlKind::Static, "+, -, /, *, <>, =, !=, <, >, <=, >=, AND, OR"},
                             {3, ControlKind::Static, "? (contains)"},
                             {4, ControlKind::Static, "# (does not contain)"},
                             {5, ControlKind::Static, "(Please single-quote strings.)"},
                             {6, ControlKind::Static, "artist='beatles' AND length < 300"},
                             {7, ControlKind::Static, "genre='rock' OR genre='classical' AND year=1995"},
                             {kIdOk, ControlKind::Button, "OK"},
                             {kIdCancel, ControlKind::Button, "Cancel"}},
                            300,
                            200},
             parent) {}

bool CSearchDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  // Only these players have the three extra fields.
  if (TheProductProfile().productNumber == kOvelin) Ctl<Control>(kMoreFields).Show(true);
  return true;
}

// clause is the only value exchanged: AdvancedSearch sets it before DoModal and reads it back
// after OK.
void CSearchDlg::DoDataExchange(DataExchange& dx) { dx.Text(kClauseEdit, clause); }

CSearchSimpleDlg::CSearchSimpleDlg(WindowHandle parent)
    : Dialog(DialogTemplate{kTemplate,
                            "Simple Search",
                            {{kTextEdit, ControlKind::Edit, ""},
                             {1, ControlKind::Static, "This finds matches in Artist, Album, Title, or Genre fields."},
                             {kIdOk, ControlKind::Button, "OK"},
                             {kIdCancel, ControlKind::Button, "Cancel"}},
                            260,
                            90},
             parent) {}

void CSearchSimpleDlg::DoDataExchange(DataExchange& dx) { dx.Text(kTextEdit, text); }

// The text is quoted once by SqlStringLiteral and tested with the ? (contains) operator against
// four fields joined by OR.
std::string SimpleSearchClause(std::string_view text) {
  std::string t = SqlStringLiteral(text);
  return "artist?" + t + " OR album?" + t + " OR genre?" + t + " OR title?" + t;
}

// Keeps what follows the first "WHERE" (five characters) of the stored statement and removes every
// semicolon. For example, "... WHERE artist='x';" becomes " artist='x'". A statement without WHERE
// is kept whole, and an unreadable setting gives an empty clause.
std::string AdvancedSearchStartClause() {
  std::string stored;
  if (!ReadSettingString(kLastStatementSetting, stored)) return {};
  size_t where = stored.find("WHERE");
  if (where != std::string::npos) stored = stored.substr(where + 5);
  std::string clause;
  for (char c : stored)
    if (c != ';') clause += c;
  return clause;
}

void RunSearch(std::string_view clause) {
  WaitCursor wait;
  // The clause is placed after kSearchStatementHead and ended with a semicolon; the same text is
  // parsed, run and stored.
  std::string statement = std::string(kSearchStatementHead) + std::string(clause) + ";";
  // The device's query answers no row for a statement it cannot read, which
  // would read as "no matches": read it here first and say what is wrong.
  try {
    CSqlParserDriver parser;
    parser.Parse(statement);
  } catch (const CKestroSQLException& e) {
    ShowMessage(std::string(kSqlProblemText) + e.GetMessageText(), kMbIconInformation);
    return;
  }

  std::vector<KernelId> ids;
  // Old results are cleared before the query runs, so a failed or empty search never leaves the
  // previous results showing.
  SetSearchResults({});
  try {
    CollectQueryResults(TheClient(), statement, ids);
  } catch (const std::exception& e) {
    // Whatever ids were collected before the failure are still published.
    SetSearchResults(std::move(ids));
    ReportClientException("The search could not be completed.", e);
    return;
  }
  // With no matches the settings stay untouched, so the advanced dialog still offers the last
  // clause that found something.
  if (ids.empty()) {
    ShowMessage(kNoMatchesText, kMbIconInformation);
    return;
  }
  SetSearchResults(std::move(ids));
  // The advanced dialog starts from the last clause that found something; a
  // search run again writes nothing (each write is a transaction of the store).
  // Only what the dialog offers next time; the search runs either way.
  if (SettingString(kLastClauseSetting, "") != clause) (void)WriteSettingString(kLastClauseSetting, clause);
  if (SettingString(kLastStatementSetting, "") != statement) (void)WriteSettingString(kLastStatementSetting, statement);
  RefreshExplorerAfterChange();
}

void SimpleSearch() {
  std::string text;
  // An empty entry reopens the dialog; only a close without OK ends without searching.
  while (text.empty()) {
    CSearchSimpleDlg dlg(GetMessageOwner());
    if (dlg.DoModal() != kIdOk) return;
    text = dlg.text;
  }
  RunSearch(SimpleSearchClause(text));
}

void AdvancedSearch() {
  std::string clause = AdvancedSearchStartClause();
  // A fresh dialog is built on each pass, seeded with the last clause, until OK is pressed with a
  // clause that is not empty.
  for (;;) {
    CSearchDlg dlg(GetMessageOwner());
    dlg.clause = clause;
    if (dlg.DoModal() != kIdOk) return;
    clause = dlg.clause;
    if (!clause.empty()) break;
  }
  RunSearch(clause);
}

}  // namespace hub
