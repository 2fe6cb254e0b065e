// SELECT preparation and execution over the in-memory player: naming, joins,
// errors, DISTINCT, ordering and the tables' columns.
#include <gtest/gtest.h>

#include <functional>
#include <stop_token>
#include <thread>

#include "common/query_engine.h"
#include "sql/sql_exception.h"
#include "sql_fixture.h"

namespace hub::test {
namespace {

using V = std::vector<std::string>;

// Parse has to run before GetStatement so the statement is built from this `sql`. Prepare is
// called before the statement is returned, so callers only see prepared statements; the tests that
// pass a null source only read what Prepare derived.
CSelectStatement Prepared(CSqlParserDriver& parser, CTableSource* source, const std::string& sql) {
  parser.Parse(sql);
  CSelectStatement s(sql, parser.GetStatement(), source);
  s.Prepare();
  return s;
}

TEST(SqlSelectTest, PrepareNamesItemsAndKeys) {
  CSqlParserDriver parser;
  auto star = Prepared(parser, nullptr, "SELECT * FROM audio");
  ASSERT_EQ(star.selectExpressions().size(), 1u);
  EXPECT_EQ(star.selectExpressions()[0]->kind(), kExpSelectStar);
  // A "*" item is one select expression, and its name is the empty text.
  EXPECT_EQ(star.selectNames(), V{""});

  auto named = Prepared(parser, nullptr,
                        "SELECT title, year + 1, artist AS who, comment = NULL FROM audio, playlist ORDER BY audio.title, title DESC");
  // A bare column keeps its text, an expression keeps its written form, AS replaces the name with
  // the alias, and the comparison with NULL is named with spaces around NULL.
  EXPECT_EQ(named.selectNames(), (V{"title", "year + 1", "who", "comment =  NULL "}));
  EXPECT_EQ(named.fromNames(), (V{"audio", "playlist"}));
  // ORDER BY keys keep their qualifier as written, so "audio.title" and "title" stay two keys.
  EXPECT_EQ(named.orderByNames(), (V{"audio.title", "title"}));
  // One flag per ORDER BY key, 1 for the default ascending order and 0 for DESC.
  EXPECT_EQ(named.orderByAscending(), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(named.where(), nullptr);
  // Unqualified columns appear with nothing before the dot, in select-list order; the qualified
  // ORDER BY key audio.title adds no entry.
  EXPECT_EQ(named.columnReferences(), (V{".title", ".year", ".artist", ".comment"}));
}

// Hand-built statements: an item without an expression is refused, and items
// before "*" keep their names aligned with their expressions.
TEST(SqlSelectTest, HandBuiltSelectListsStayAligned) {
  MemoryJukebox j = SmallJukebox();
  CTableSourceJukebox source(&j);
  auto tree = std::make_shared<platform::SqlStatementTree>();
  tree->from.push_back({"playlist"});
  tree->select.push_back({{{"name", platform::kSqlNodeColumn}}, "n"});
  tree->select.push_back({{{"*", platform::kSqlNodeSelectStar}}, ""});
  tree->select.push_back({{{"id", platform::kSqlNodeColumn}}, "never read"});
  CSelectStatement s("hand", CSqlStatementDriver(tree), &source);
  s.Prepare();
  // The items before "*" and the star itself are named, and the item after the star gets no name.
  EXPECT_EQ(s.selectNames(), (V{"n", ""}));
  CResultTable result;
  s.Execute(result);
  // One row for each of the fixture's three playlists.
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(*result.rows()[0]->Find("n"), "Road");
  // The star adds the table's own columns, such as id, beside the aliased item.
  EXPECT_EQ(*result.rows()[0]->Find("id"), "501");
  // The alias of the item after the star never becomes a column of the result.
  EXPECT_EQ(result.rows()[0]->Find("never read"), nullptr);

  auto empty = std::make_shared<platform::SqlStatementTree>();
  empty->from.push_back({"audio"});
  // A select item with no expression nodes.
  empty->select.push_back({{}, ""});
  CSelectStatement bad("hand", CSqlStatementDriver(empty), &source);
  try {
    bad.Prepare();
    FAIL();
  } catch (const CKestroSQLBadSelectExpressionException& e) {
    // The detail number is the position of the refused item in the select list, here the first.
    EXPECT_EQ(e.detailNumber(), 0);
  }
}

TEST(SqlSelectTest, JoinsComeInNestedOrder) {
  MemoryJukebox j = SmallJukebox();
  auto rows = RunRows(j,
                  "SELECT audio.title, playlist.name FROM playlist, plitem, audio "
                  "WHERE plitem.plid = playlist.id AND plitem.aid = audio.id");
  // Rows follow the FROM order as nested loops, with playlist outermost: Road's items come first
  // in plitem order (aid 12, 11, 13 gives Bohemian Rhapsody, Yesterday, Innuendo), then Calm's one
  // item, aid 15.
  EXPECT_EQ(rows, (V{"playlist.name=Road|audio.title=Bohemian Rhapsody", "playlist.name=Road|audio.title=Yesterday",
                     "playlist.name=Road|audio.title=Innuendo", "playlist.name=Calm|audio.title=La vie en rose"}));
  // A join's "*" gives every table's select-star columns as table.column.
  auto star = RunRows(j, "SELECT * FROM playlist, data WHERE playlist.id = 503");
  // The WHERE keeps only Calm (503), and the one-row data table gives a single joined row.
  EXPECT_EQ(star, (V{"data.size=3|playlist.id=503|data.name=notes.txt|data.id=901|playlist.name=Calm"}));
  // A join with an empty table has no rows, whatever the WHERE.
  j.data.clear();
  EXPECT_EQ(RunRows(j, "SELECT title FROM audio, data").size(), 0u);
}

// One expected failure: the statement, a test for the exception's dynamic class, and the message,
// detail text and detail number it must carry.
struct ErrorCase {
  const char* sql;
  std::function<bool(const CKestroSQLException&)> isClass;
  const char* message;
  const char* detail;
  int32_t number;
};

TEST(SqlSelectTest, FailuresNameTheirCause) {
  MemoryJukebox j = SmallJukebox();
  // The null pointer passed in is used only for its type, which becomes the target of a
  // dynamic_cast, so each case can name its exception class in one expression.
  auto is = [](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    return std::function<bool(const CKestroSQLException&)>([](const CKestroSQLException& e) { return dynamic_cast<const T*>(&e) != nullptr; });
  };
  // An unqualified column in a join, a qualified name in a single-table query, a table name that
  // differs in case, and a query without FROM each fail with their own class. For the open quote,
  // 38 is the zero-based offset of "'x" in the statement.
  const ErrorCase cases[] = {
      {"SELECT title FROM audio, playlist", is((CKestroSQLBadJoinRowFieldException*)nullptr), "Bad join row field.", "title", 0},
      {"SELECT title FROM audio WHERE audio.year > 1990", is((CKestroSQLNoSuchFieldException*)nullptr), "No such field.", "audio.year", 0},
      {"SELECT * FROM nosuch", is((CKestroSQLNoSuchTableException*)nullptr), "No such table.", "nosuch", 0},
      {"SELECT * FROM Audio", is((CKestroSQLNoSuchTableException*)nullptr), "No such table.", "Audio", 0},
      {"SELECT 1", is((CKestroSQLNoTablesSpecifiedException*)nullptr), "No tables specified.", "", 0},
      {"SELECT title FROM audio ORDER BY artist", is((CKestroSQLNoSuchFieldException*)nullptr), "No such field.", "artist", 0},
      {"SELECT audio.title FROM audio, playlist WHERE nosuch.x = 1", is((CKestroSQLNoSuchFieldException*)nullptr), "No such field.", "nosuch.x", 0},
      {"SELECT title FROM audio WHERE title = 'x", is((CKestroSQLSyntaxException*)nullptr), "Syntax error.", "'x", 38},
  };
  for (const ErrorCase& c : cases) {
    try {
      RunRows(j, c.sql);
      // Reached only when RunRows returned instead of throwing.
      ADD_FAILURE() << "no error: " << c.sql;
    } catch (const CKestroSQLException& e) {
      EXPECT_TRUE(c.isClass(e)) << c.sql;
      EXPECT_STREQ(e.Message(), c.message) << c.sql;
      EXPECT_EQ(e.detailText(), c.detail) << c.sql;
      EXPECT_EQ(e.detailNumber(), c.number) << c.sql;
    }
  }
  // ORDER BY on a missing column fails only once there are two rows to compare.
  EXPECT_EQ(RunRows(j, "SELECT title FROM audio WHERE id = 11 ORDER BY artist").size(), 1u);
  CKestroSQLNoSuchTableException missing("albums");
  // The text is the message, an empty line, the detail text and the detail number, joined by
  // newlines.
  EXPECT_EQ(missing.GetMessageText(), "No such table.\n\nalbums\n0");
}

TEST(SqlSelectTest, DistinctComparesValuesAndKeepsTheFirst) {
  MemoryJukebox j = SmallJukebox();
  // The comparison is case-sensitive, so "Queen" and "queen" both stay, in the order of their
  // first occurrence.
  EXPECT_EQ(Column(j, "SELECT DISTINCT artist FROM audio WHERE genre ? 'rock'", "artist"), (V{"The Beatles", "Queen", "queen"}));
  // The empty genre is a value of its own and is kept like any other.
  EXPECT_EQ(Column(j, "SELECT DISTINCT genre FROM audio", "genre"), (V{"Rock", "rock", "Electronic", "Chanson", ""}));
  // Values that concatenate alike are still different rows.
  j.tracks[0].artist = "ab";
  j.tracks[0].album = "c";
  j.tracks[1].artist = "a";
  j.tracks[1].album = "bc";
  // Index is called after each edit of the tracks, before the next query.
  j.Index();
  // ("ab", "c") and ("a", "bc") would both read "abc" if joined, yet they stay two rows, so values
  // are compared column by column.
  EXPECT_EQ(RunRows(j, "SELECT DISTINCT artist, album FROM audio WHERE id < 13").size(), 2u);
  // Duplicates go before sorting.
  EXPECT_EQ(Column(j, "SELECT DISTINCT year > 1970 AS modern FROM audio ORDER BY modern DESC", "modern"), (V{"1", "0"}));
}

TEST(SqlSelectTest, OrderByDigitsAsNumbersAndTextByBytes) {
  MemoryJukebox j = SmallJukebox();
  j.tracks[0].year = 1999;
  j.tracks[1].year = 0;
  j.tracks[1].comment = "";
  j.Index();
  // The empty text counts as a number (0): it sorts first.
  EXPECT_EQ(Column(j, "SELECT title, comment FROM audio WHERE id < 13 OR id = 14 ORDER BY comment", "comment"), (V{"", "classic", "club"}));
  EXPECT_EQ(Column(j, "SELECT title FROM audio ORDER BY title", "title"),
            (V{"Bohemian Rhapsody", "Drop", "Innuendo", "La vie en rose", "Silence", "Yesterday"}));
  EXPECT_EQ(Column(j, "SELECT artist FROM audio ORDER BY artist DESC", "artist"),
            (V{"Édith Piaf", "queen", "The Beatles", "Queen", "BEATS", "Anon"}));
  // Ties keep their scan order (stable), under both directions.
  EXPECT_EQ(Column(j, "SELECT title, genre FROM audio WHERE genre ? 'rock' ORDER BY genre DESC", "title"),
            (V{"Innuendo", "Yesterday", "Bohemian Rhapsody"}));
  // 64-bit ids and long digit strings compare as numbers, not through atoi.
  j.tracks[0].id = 18446744073709551615ull;
  j.tracks[1].id = 4294967296ull;
  j.tracks[2].id = 9;
  j.Index();
  // The WHERE leaves only the three edited tracks; 18446744073709551615 and 4294967296 sort after
  // 9 as numbers, where a 32-bit conversion would not keep them apart.
  EXPECT_EQ(Column(j, "SELECT id FROM audio WHERE id <> 14 AND id <> 15 AND id <> 16 ORDER BY id", "id"),
            (V{"9", "4294967296", "18446744073709551615"}));
  // All-digit texts compare as numbers, so leading zeros make no difference.
  EXPECT_EQ(CompareResultValues("007", "7"), 0);
  EXPECT_LT(CompareResultValues("-5", "3"), 0);  // "-5" is text
  // "3.5" is not all digits, so it compares as bytes and '3' is above '1'.
  EXPECT_GT(CompareResultValues("3.5", "10"), 0);
}

TEST(SqlSelectTest, TablesServeTheirColumns) {
  MemoryJukebox j = SmallJukebox();
  auto star = RunRows(j, "SELECT * FROM audio WHERE id = 11");
  ASSERT_EQ(star.size(), 1u);
  // Thirteen columns, in the row map's bucket order.
  EXPECT_EQ(star[0],
            "codec=mp3|title=Yesterday|composer=|size=0|length=211|artist=The Beatles|album=Help!|id=11|bitrate=0|"
            "comment=classic|year=1965|genre=Rock|tracknum=1");
  // Columns left out of "*" can still be named one by one.
  EXPECT_EQ(RunRows(j, "SELECT locked, rating, playcount FROM audio WHERE id = 16 OR id < 13"),
            (V{"playcount=0|locked=0|rating=4", "playcount=0|locked=0|rating=5", "playcount=0|locked=1|rating=0"}));
  EXPECT_EQ(RunRows(j, "SELECT * FROM plitem"),
            (V{"aid=12|plid=501|id=5010|pos=0", "aid=11|plid=501|id=5011|pos=1", "aid=13|plid=501|id=5012|pos=2",
               "aid=15|plid=503|id=5030|pos=0"}));
  EXPECT_EQ(RunRows(j, "SELECT * FROM data"), (V{"size=3|id=901|name=notes.txt"}));
  // Numbers are signed 32-bit as printed, whether read as text or as numbers.
  j.tracks[0].size = 4294967295u;
  j.tracks[0].year = 3000000000u;
  j.Index();
  // 4294967295 reads back as -1, and 3000000000 as 3000000000 - 4294967296 = -1294967296; the
  // comparisons and the sum see these same signed values.
  EXPECT_EQ(RunRows(j, "SELECT size, year, size < 0 AS a, year + 0 AS b, id > 10 AS c FROM audio WHERE id = 11"),
            (V{"size=-1|a=1|b=-1294967296|c=1|year=-1294967296"}));
  j.data.clear();
  // An empty table gives no rows and no error.
  EXPECT_EQ(RunRows(j, "SELECT id FROM data").size(), 0u);
}

TEST(SqlSelectTest, OneRecordFetchPerRowWhateverTheColumns) {
  MemoryJukebox j = SmallJukebox();
  j.trackInfoCalls = 0;
  RunRows(j, "SELECT id FROM audio WHERE id > 12");
  // A query that touches only id makes no record fetch.
  EXPECT_EQ(j.trackInfoCalls, 0);
  RunRows(j, "SELECT artist, title, year FROM audio WHERE artist ? 'e' OR year > 1900");
  // Three record columns over six tracks give six fetches, one per track, not one per column.
  EXPECT_EQ(j.trackInfoCalls, 6);
}

TEST(SqlSelectTest, NonSelectStatementsAreNotRun) {
  MemoryJukebox j = SmallJukebox();
  CTableSourceJukebox source(&j);
  CResultTable result;
  // The statement is not run, and the call returns the statement's kind, here DELETE.
  EXPECT_EQ(RunSelectStatement("DELETE FROM audio", source, result), platform::kSqlStatementDelete);
  EXPECT_EQ(result.size(), 0u);
}

// A statement asked to stop ends with QueryStopped, never with the rows it
// had so far: a scan, a join, and a join stopped from another thread while
// it works (6^9 combinations, each tested whole, under a limit that would
// let them all run).
TEST(SqlSelectTest, AStatementAskedToStopEndsWithoutItsRows) {
  MemoryJukebox j = SmallJukebox();
  CTableSourceJukebox source(&j);
  std::stop_source stopped;
  // The stop is requested before the run starts.
  stopped.request_stop();
  for (const char* sql : {"SELECT id FROM audio", "SELECT audio.id FROM audio, playlist"}) {
    CResultTable result;
    // Both the single-table scan and the join must see the stop and throw, leaving `result` empty.
    EXPECT_THROW(RunSelectStatement(sql, source, result, kDefaultSqlRowLimit, nullptr, stopped.get_token()), QueryStopped)
        << sql;
    EXPECT_EQ(result.size(), 0u) << sql;
  }
  std::stop_source later;
  // The stop comes from another thread while the nine-way self-join may already be running.
  std::jthread stopper([&] { later.request_stop(); });
  CResultTable result;
  EXPECT_THROW(RunSelectStatement("SELECT audio.id FROM audio, audio, audio, audio, audio, audio, audio, audio, audio "
                                  "WHERE audio.year = -1 AND audio.nosuch = 1",
                                  source, result, SIZE_MAX / kSqlCombinationsPerRow, nullptr, later.get_token()),
               QueryStopped);
}

}  // namespace
}  // namespace hub::test
