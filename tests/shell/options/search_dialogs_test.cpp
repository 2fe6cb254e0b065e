// The searches: the statement sent, the result list, the stored clause, the
// refresh, and the clauses that never reach the device.
#include "shell/options/search_dialogs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/ui/driver.h"
#include "refresh_watch.h"
#include "shell/client/kernel_device_client_exception.h"
#include "shell/namespace/the_client.h"
#include "shell/namespace/tool_services.h"
#include "sql/sql_query_engine.h"
#include "support/hermetic_env.h"
#include "testdevice/memory_device.h"

namespace hub {
namespace {

namespace ui = platform::ui;
using ui::UiAction;

// Records each statement before it runs, so tests can tell what reached the device; with fail set
// it throws instead of running.
class SearchDevice : public test::MemoryDevice {
 public:
  int RunQuery(std::string_view sql, KernelId& first) override {
    statements.emplace_back(sql);
    if (fail) throw KernelDeviceClientException(0x80004005, "RunQuery", "The player went away.");
    return MemoryDevice::RunQuery(sql, first);
  }
  std::vector<std::string> statements;
  bool fail = false;
};

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectProduct("irivmgr", TheProductProfile());
    test::InstallProductKey(TheProductProfile().productRegistryKey);
    // The installed engine rejects malformed clauses, and the syntax-error test expects nothing to
    // reach the device when it does.
    InstallSqlQueryEngine();
    // Two of the three tracks share "Aurora Tide" and "Northern Lights", so a search for aurora
    // finds exactly those two, in the order added.
    aurora1_ = device_.AddTrack("Aurora Tide", "Northern Lights", "First Light", 1, "Ambient");
    device_.AddTrack("Basalt", "Stone", "Quarry", 1, "Rock");
    aurora2_ = device_.AddTrack("Aurora Tide", "Northern Lights", "Polar Drift", 2, "Ambient");
    BindClient(&device_);
    // Results are shared state; clearing them here and in TearDown keeps one test's list out of
    // the next.
    SetSearchResults({});
  }
  void TearDown() override {
    BindClient(nullptr);
    SetSearchResults({});
  }
  // Record ids of the current results, in list order.
  std::vector<uint64_t> ResultIds() {
    std::vector<uint64_t> out;
    for (const KernelId& id : SearchResults()) out.push_back(id.RecordId());
    return out;
  }

  SearchDevice device_;
  KernelId aurora1_, aurora2_;
};

TEST_F(SearchTest, SimpleSearchSendsTheFourTermStatementAndListsTheMatchesInDeviceOrder) {
  test::RefreshWatch watch;
  ui::ScopedUiDriver<> script;
  // Type abc, press Ok, then Ok on the no-match message.
  script->Push({UiAction::Set(CSearchSimpleDlg::kTextEdit, "abc"), UiAction::Press(ui::kIdOk), UiAction::Answer(ui::kIdOk)});
  SimpleSearch();
  ASSERT_EQ(device_.statements.size(), 1u);
  EXPECT_EQ(device_.statements[0],
            "SELECT id FROM audio WHERE artist?'abc' OR album?'abc' OR genre?'abc' OR title?'abc';");
  EXPECT_EQ(script->Messages().size(), 1u) << "no match is said";
  // A quote in the text is doubled, so the text stays one literal.
  EXPECT_EQ(SimpleSearchClause("x' OR 1=1 OR title?'"),
            "artist?'x'' OR 1=1 OR title?''' OR album?'x'' OR 1=1 OR title?''' OR genre?'x'' OR 1=1 OR title?''' OR "
            "title?'x'' OR 1=1 OR title?'''");

  script->Push({UiAction::Set(CSearchSimpleDlg::kTextEdit, "aurora"), UiAction::Press(ui::kIdOk)});
  // Lower-case aurora still finds both "Aurora Tide" tracks. No answer is pushed because a search
  // with matches shows no message.
  SimpleSearch();
  EXPECT_EQ(ResultIds(), (std::vector<uint64_t>{aurora1_.RecordId(), aurora2_.RecordId()}));
  // The clause and the full statement are stored under two separate settings.
  EXPECT_EQ(SettingString("SQL_LastSearchQuery", ""), SimpleSearchClause("aurora"));
  EXPECT_EQ(SettingString("Last Search Query", ""), "SELECT id FROM audio WHERE " + SimpleSearchClause("aurora") + ";");
  EXPECT_EQ(watch.Count(), 1);
  EXPECT_EQ(script->Pending(), 0u);

  // The same search again lists its matches and writes no setting: each
  // write is a transaction of the store.
  const uint64_t changes = SettingsChangeCount();
  RunSearch(SimpleSearchClause("aurora"));
  EXPECT_EQ(ResultIds(), (std::vector<uint64_t>{aurora1_.RecordId(), aurora2_.RecordId()}));
  EXPECT_EQ(SettingsChangeCount(), changes);
}

TEST_F(SearchTest, NoMatchSaysSoEmptiesTheListAndLeavesSettingAndViewsAlone) {
  ASSERT_TRUE(WriteSettingString("SQL_LastSearchQuery", "year=1995").ok());
  // The prior result list must be emptied, while the stored clause must be left as it is.
  SetSearchResults({KernelId(9u)});
  test::RefreshWatch watch;
  ui::ScopedUiDriver<> script;
  script->Push(UiAction::Answer(ui::kIdOk));
  RunSearch("artist='Nobody'");
  ASSERT_EQ(script->Messages().size(), 1u);
  EXPECT_EQ(script->Messages()[0].text, "Search produced no matches.");
  // The message is shown with the information icon.
  EXPECT_EQ(script->Messages()[0].type & ui::kMbIconMask, ui::kMbIconInformation);
  EXPECT_EQ(SearchResultCount(), 0u);
  EXPECT_EQ(SettingString("SQL_LastSearchQuery", ""), "year=1995");
  EXPECT_EQ(watch.Count(), 0);
}

TEST_F(SearchTest, AnUnreadableClauseIsTheEnginesProblemAndSendsNothing) {
  struct Case {
    const char* name;
    bool simple;
    const char* text;
  };
  const Case cases[] = {
      {"quote left open", false, "title='Rock"},
      {"clause cut short", false, "year >"},
      {"second statement", false, "1=1; DELETE FROM audio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSearchResults({KernelId(9u)});
    ui::ScopedUiDriver<> script;
    script->Push(UiAction::Answer(ui::kIdOk));
    RunSearch(c.simple ? SimpleSearchClause(c.text) : std::string(c.text));
    ASSERT_EQ(script->Messages().size(), 1u);
    // rfind at position 0 tests that the message starts with the engine's syntax-error text.
    EXPECT_EQ(script->Messages()[0].text.rfind("The SQL engine encountered a problem:\n\nSyntax error.", 0), 0u)
        << script->Messages()[0].text;
    EXPECT_TRUE(device_.statements.empty());
    EXPECT_EQ(SearchResultCount(), 1u) << "the last results stay";
  }
}

TEST_F(SearchTest, ADeviceFailureIsReportedAndEndsTheCommandQuietly) {
  device_.fail = true;
  test::RefreshWatch watch;
  ui::ScopedUiDriver<> script;
  script->Push(UiAction::Answer(ui::kIdOk));
  // The device exception is caught and shown rather than passed on.
  EXPECT_NO_THROW(RunSearch("year>1990"));
  ASSERT_EQ(script->Messages().size(), 1u);
  const std::string& text = script->Messages()[0].text;
  // Code, source and detail each sit on their own line.
  EXPECT_NE(text.find("Code: 0x80004005\nSource: RunQuery\nDetail: The player went away."), std::string::npos) << text;
  EXPECT_EQ(watch.Count(), 0);
}

TEST_F(SearchTest, AnEmptyOkShowsTheDialogAgainAndCancelEndsWithoutASearch) {
  ui::ScopedUiDriver<> script;
  // Ok with empty text reopens the dialog; only Cancel ends it.
  script->Push({UiAction::Press(ui::kIdOk), UiAction::Press(ui::kIdCancel)});
  SimpleSearch();
  // An empty clause behaves the same way in the advanced dialog.
  script->Push({UiAction::Set(CSearchDlg::kClauseEdit, ""), UiAction::Press(ui::kIdOk), UiAction::Press(ui::kIdCancel)});
  AdvancedSearch();
  EXPECT_EQ(script->Pending(), 0u);
  EXPECT_TRUE(device_.statements.empty());

  // Nobody at a terminal to answer: the dialog's default closes it, once.
  std::FILE* out = std::tmpfile();
  {
    ui::ScopedUiDriver<ui::TerminalUiDriver> terminal(out, -1, false);
    SimpleSearch();
    AdvancedSearch();
  }
  std::fclose(out);
  EXPECT_TRUE(device_.statements.empty());
}

TEST_F(SearchTest, TheAdvancedDialogStartsFromWhatFollowsWhereInTheStoredStatement) {
  struct Case {
    const char* stored;  // nullptr: no value
    const char* clause;
  };
  // The clause is the text after the first upper-case WHERE, with its leading space kept and
  // trailing semicolons dropped. Without such a WHERE the whole text is used, so a lower-case
  // where is not matched.
  const Case cases[] = {
      {nullptr, ""},
      {"SELECT id FROM audio WHERE year=1995;", " year=1995"},
      {"genre='rock';;", "genre='rock'"},
      {"a WHERE b WHERE c;", " b WHERE c"},
      {"select id from audio where x=1", "select id from audio where x=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(none)");
    test::InstallProductKey(TheProductProfile().productRegistryKey);
    if (c.stored) {
      EXPECT_TRUE(WriteSettingString("Last Search Query", c.stored).ok());
    }
    EXPECT_EQ(AdvancedSearchStartClause(), c.clause);
    ui::ScopedUiDriver<> script;
    script->Push({UiAction::Press(ui::kIdCancel)});
    // Cancel closes each dialog opened with that start, without a search.
    AdvancedSearch();
  }

  // A search that found something seeds the next advanced search with its clause.
  ui::ScopedUiDriver<> script;
  script->Push({UiAction::Set(CSearchDlg::kClauseEdit, "tracknum>1"), UiAction::Press(ui::kIdOk)});
  // Exactly one track matches, so the full statement is stored.
  AdvancedSearch();
  EXPECT_EQ(device_.statements.back(), "SELECT id FROM audio WHERE tracknum>1;");
  EXPECT_EQ(SearchResultCount(), 1u);
  // Read back from the stored statement, hence the leading space.
  EXPECT_EQ(AdvancedSearchStartClause(), " tracknum>1");
}

TEST_F(SearchTest, TheExtraFieldsLineShowsForOvelinPlayersOnly) {
  const struct {
    const char* manager;
    bool shown;
  } cases[] = {{"ovelmgr", true}, {"irivmgr", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manager);
    SelectProduct(c.manager, TheProductProfile());
    CSearchDlg dlg;
    ASSERT_TRUE(dlg.Create(0));
    // Shown only for ovelmgr; the text is set either way.
    EXPECT_EQ(dlg.Ctl<ui::Control>(CSearchDlg::kMoreFields).IsVisible(), c.shown);
    EXPECT_EQ(dlg.Ctl<ui::Control>(CSearchDlg::kMoreFields).Text(), "composer, rating, playcount");
    dlg.DestroyWindow();
  }
}

}  // namespace
}  // namespace hub
