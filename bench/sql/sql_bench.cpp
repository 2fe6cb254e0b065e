// Typical queries over 100,000 tracks of the in-memory test device, next to
// SQLite in memory over the same rows, measured in the same run in
// alternated rounds (the order turning from round to round): each ratio is
// the median of the rounds' own ratios against SQLite, with their middle
// half as its spread, over enough rounds that a run on a loaded machine
// reads about as the next. Warm, and as the first query after a change of
// one track's record (SetTrackInfo here, the same one-row UPDATE there),
// which the warm runs never see. The client path runs the same statements
// through KernelDeviceClient against a copy of the device served by another
// process (StartQuery, the answer, the ids in batches), the change sent as a
// SetTrackInfo request.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "sql/select_statement.h"
#include "sql/sql_exception.h"
#include "sql/sql_query_engine.h"
#include "shell/client/kernel_device_client.h"
#include "support/alternated.h"
#include "support/kdp_peer.h"
#include "testdevice/memory_device.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time of one call in milliseconds on the steady clock; every timed run below goes through
// it, so warm runs and runs after a change are measured the same way.
double MsOf(const std::function<void()>& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Rounds of each query: at least the minimum asked, then more until their
// time reaches this (fast queries get many rounds, slow ones a few), at most
// kMostRounds.
constexpr double kRoundsBudgetMs = 6000;
// Caps the rounds of one query; with kRoundsBudgetMs and minRounds it decides the loop's length.
// For example, with 41 minimum rounds, a round of 50 ms stops at 120 rounds (6000 ms spent), and a
// round of 500 ms still runs all 41.
constexpr int kMostRounds = 301;

// Runs one or more statements with no row callback; any failure prints SQLite's message and ends
// the process with 1, so setup never goes on over a half-built table.
void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
    std::exit(1);
  }
}

// Steps through every row and reads each column as text, so SQLite converts values as a full
// result would; returns the row count, and the byte total enters it only if it equals SIZE_MAX,
// which keeps every column read part of the result.
size_t SqliteRun(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  size_t rows = 0, bytes = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      sqlite3_column_text(stmt, c);
      bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, c));
    }
  }
  sqlite3_finalize(stmt);
  return rows + (bytes == SIZE_MAX ? 1 : 0);
}

// Runs the statement through the engine directly over the local device, with no request in
// between, and returns its result rows to set beside SqliteRun's count.
size_t EngineRun(hub::KernelDevice& device, const char* sql) {
  hub::CTableSourceKernelDevice source(device);
  hub::CResultTable result;
  hub::RunSelectStatement(sql, source, result);
  return result.size();
}

}  // namespace

int main(int argc, char** argv) {
  // argv[1] is the track count (100000 by default), argv[2] picks one query (see below), and
  // argv[3] is the minimum of rounds (41 by default, at least 1).
  const int tracks = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int minRounds = std::max(argc > 3 ? std::atoi(argv[3]) : 41, 1);
  const std::string objects = hub::bench::UsePrivateObjects("sqlbench");
  hub::test::MemoryDevice device;
  device.logCalls = false;
  sqlite3* db = nullptr;
  // An in-memory database lives only as long as this connection; the schema below holds the same
  // columns the loop fills, plus columns filled with constants only on SQLite's side.
  sqlite3_open(":memory:", &db);
  Exec(db,
       "CREATE TABLE audio (id INTEGER PRIMARY KEY, artist TEXT, album TEXT, tracknum INTEGER, title TEXT, genre TEXT,"
       " composer TEXT, year INTEGER, comment TEXT, length INTEGER, codec TEXT, bitrate INTEGER, size INTEGER);"
       "CREATE TABLE playlist (id INTEGER PRIMARY KEY, name TEXT);"
       "CREATE TABLE plitem (plid INTEGER, pos INTEGER, aid INTEGER);");

  // A fixed seed gives the same rows every run; each value is drawn once and written to both the
  // device and SQLite, so both sides hold identical data.
  std::mt19937 rng(42);
  const char* words[] = {"love", "night", "road", "sky", "blue", "dream", "rain", "sun", "heart", "fire", "river", "gold"};
  auto word = [&] { return std::string(words[rng() % 12]); };
  const char* genres[] = {"Rock", "Jazz", "Pop", "Soul", "Electronic", "Classical", "Folk", "Blues"};
  // One transaction around all inserts, committed at the end, instead of one commit per row.
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO audio VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
  std::vector<hub::KernelId> ids;
  for (int i = 0; i < tracks; ++i) {
    // About one artist in 50 starts with "The Beatles"; those rows are what the "artist substring"
    // query finds.
    std::string artist = (rng() % 50 == 0 ? "The Beatles " : "Artist ") + std::to_string(rng() % 2000);
    std::string album = word() + " " + word();
    std::string title = word() + " " + word() + " " + std::to_string(i % 97);
    std::string genre = genres[rng() % 8];
    hub::_AUDIODATA t;
    t.artist.Set(artist);
    t.album.Set(album);
    t.title.Set(title);
    t.genre.Set(genre);
    t.year = 1950 + rng() % 71;
    t.trackNumber = 1 + rng() % 20;
    t.length = 60 + rng() % 600;
    t.bitrate = 128;
    t.size = 3000 + rng() % 9000;
    hub::KernelId id = device.AddTrack(t);
    ids.push_back(id);
    int c = 1;
    // SQLite's id is the device's record id, so joins and the UPDATE in changeTheirs address the
    // same rows on both sides.
    sqlite3_bind_int64(insert, c++, static_cast<sqlite3_int64>(id.RecordId()));
    sqlite3_bind_text(insert, c++, artist.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, c++, album.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, c++, static_cast<int>(t.trackNumber));
    sqlite3_bind_text(insert, c++, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, c++, genre.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, c++, "", -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, c++, static_cast<int>(t.year));
    sqlite3_bind_text(insert, c++, "", -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, c++, static_cast<int>(t.length));
    sqlite3_bind_text(insert, c++, "mp3", -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, c++, static_cast<int>(t.bitrate));
    sqlite3_bind_int(insert, c++, static_cast<int>(t.size));
    // Reset lets the one prepared insert be reused; the next row's binds replace these.
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // 200 playlists of 50 tracks drawn at random, duplicates possible; pos is each item's place in
  // its list, and "List 117" exists among them.
  for (int p = 0; p < 200; ++p) {
    std::string name = "List " + std::to_string(p);
    std::vector<hub::KernelId> items;
    for (int k = 0; k < 50; ++k) items.push_back(ids[rng() % ids.size()]);
    hub::KernelId pl = device.AddPlaylist(name, items);
    Exec(db, "INSERT INTO playlist VALUES (" + std::to_string(pl.RecordId()) + ", '" + name + "')");
    for (size_t k = 0; k < items.size(); ++k) {
      Exec(db, "INSERT INTO plitem VALUES (" + std::to_string(pl.RecordId()) + "," + std::to_string(k) + "," +
                   std::to_string(items[k].RecordId()) + ")");
    }
  }
  Exec(db, "COMMIT");

  // The same player behind the request block of another process, before
  // this one runs anything on its copy.
  hub::InstallSqlQueryEngine();
  // The device is served with a limit of 600000 ms; SetTrackInfo sent by the client changes the
  // served copy, while changeOurs changes this process's device.
  hub::bench::ServingProcess server([&](int readyFd) { return hub::bench::ServeRequests(device, readyFd, 600000); });
  hub::KernelDeviceClient client;
  // Attach answers nonzero on success; without a served device no client figure could be taken, so
  // the run ends with 1.
  if (!server.started() || !client.Attach(10, hub::KernelId(), hub::KernelId(), 0)) {
    std::fprintf(stderr, "the serving process did not start\n");
    return 1;
  }
  // Counts the ids collected through the client; a statement whose first table's id is not
  // selected collects none, as the printed note says.
  auto clientRun = [&](const char* sql) {
    std::vector<hub::KernelId> found;
    hub::CollectQueryResults(client, sql, found);
    return found.size();
  };

  // One benchmark query: its report name, the statement in the engine's form, and the one SQLite
  // runs for the same rows.
  struct Query {
    const char* name;
    const char* ours;
    const char* sqlite;
  };
  const Query queries[] = {
      {"artist substring", "SELECT id FROM audio WHERE artist ? 'beatles'", "SELECT id FROM audio WHERE artist LIKE '%beatles%'"},
      {"year range by title", "SELECT title, id FROM audio WHERE year >= 1990 AND year <= 1999 ORDER BY title",
       "SELECT title, id FROM audio WHERE year >= 1990 AND year <= 1999 ORDER BY title"},
      {"distinct artists", "SELECT DISTINCT artist FROM audio", "SELECT DISTINCT artist FROM audio"},
      {"playlist join",
       "SELECT audio.title FROM playlist, plitem, audio WHERE playlist.name = 'List 117' AND plitem.plid = playlist.id AND plitem.aid = audio.id",
       "SELECT audio.title FROM playlist, plitem, audio WHERE playlist.name = 'List 117' AND plitem.plid = playlist.id AND plitem.aid = audio.id"},
      {"full scan", "SELECT * FROM audio", "SELECT * FROM audio"},
      {"year range and genre", "SELECT title, id FROM audio WHERE year >= 1990 AND year <= 1999 AND genre = 'rock' ORDER BY title",
       "SELECT title, id FROM audio WHERE year >= 1990 AND year <= 1999 AND genre = 'rock' COLLATE NOCASE ORDER BY title"},
      {"three-table join",
       "SELECT audio.title, playlist.name FROM playlist, plitem, audio WHERE plitem.plid = playlist.id AND plitem.aid = audio.id",
       "SELECT audio.title, playlist.name FROM playlist, plitem, audio WHERE plitem.plid = playlist.id AND plitem.aid = audio.id"},
  };
  // One track's year, changed on both sides alike, so both keep the same rows.
  int changes = 0;
  // The three change lambdas pick the same track and year from `changes`: index changes*7919
  // modulo the track count (1 gives 7919, 2 gives 15838), year 1950 + changes % 71, inside the
  // generated 1950 to 2020. The lock is held over the read and the write.
  auto changeOurs = [&](int) {
    const hub::KernelId& id = ids[static_cast<size_t>(changes * 7919) % ids.size()];
    hub::_AUDIODATA record;
    auto lock = device.Lock();
    device.GetTrackInfo(id, record);
    record.year = 1950 + static_cast<uint32_t>(changes % 71);
    device.SetTrackInfo(id, record);
  };
  // Two requests to the served copy: the record is read back first, so only the year differs when
  // it is sent.
  auto changeClient = [&](int) {
    const hub::KernelId& id = ids[static_cast<size_t>(changes * 7919) % ids.size()];
    hub::_AUDIODATA record;
    client.GetTrackInfo(id, record);
    record.year = 1950 + static_cast<uint32_t>(changes % 71);
    client.SetTrackInfo(id, record);
  };
  // The same change as a one-row UPDATE by id.
  auto changeTheirs = [&](int) {
    const hub::KernelId& id = ids[static_cast<size_t>(changes * 7919) % ids.size()];
    Exec(db, "UPDATE audio SET year = " + std::to_string(1950 + changes % 71) + " WHERE id = " + std::to_string(id.RecordId()));
  };
  std::printf("%d tracks, medians of %d to %d alternated rounds; after a change: the first query after one track's\n"
              "record changed; ratio: the median of the rounds' own ratios against SQLite [their middle half];\n"
              "client: the statement through KernelDeviceClient to another process, every id collected (a join whose\n"
              "first table's id is not selected answers no id there, by design: its client figures are a failure's)\n",
              tracks, minRounds, kMostRounds);
  // Negative (the default) runs every query.
  const int only = argc > 2 ? std::atoi(argv[2]) : -1;  // one query, for profiling
  for (int i = 0; i < static_cast<int>(std::size(queries)); ++i) {
    if (only >= 0 && i != only) continue;
    const Query& q = queries[i];
    size_t ours = 0, theirs = 0, served = 0;
    std::vector<double> engine, sqlite, viaClient, engineChanged, sqliteChanged, clientChanged;
    // Each warm run records its time and overwrites its side's row count, so the counts printed
    // are from the last run.
    const std::function<void()> warm[] = {
        [&] { engine.push_back(MsOf([&] { ours = EngineRun(device, q.ours); })); },
        [&] { sqlite.push_back(MsOf([&] { theirs = SqliteRun(db, q.sqlite); })); },
        [&] { viaClient.push_back(MsOf([&] { served = clientRun(q.ours); })); },
    };
    // The same change on every side before each side's run.
    const std::function<void()> changed[] = {
        [&] {
          // The change runs before MsOf starts, so only the first query after it is timed.
          changeOurs(0);
          engineChanged.push_back(MsOf([&] { ours = EngineRun(device, q.ours); }));
        },
        [&] {
          changeTheirs(0);
          sqliteChanged.push_back(MsOf([&] { theirs = SqliteRun(db, q.sqlite); }));
        },
        [&] {
          changeClient(0);
          clientChanged.push_back(MsOf([&] { served = clientRun(q.ours); }));
        },
    };
    // One untimed run of each side, then their times are dropped; the row counts from these runs
    // stay.
    for (const auto& run : warm) run();  // all warm before the first round, not counted
    for (auto* untimed : {&engine, &sqlite, &viaClient}) untimed->clear();
    double spent = 0;
    // The round's time counts the changes and all six runs, so the budget bounds the query's whole
    // cost.
    for (int round = 0; round < kMostRounds && (round < minRounds || spent < kRoundsBudgetMs); ++round) {
      const auto start = Clock::now();
      // The order turns each round: engine, SQLite, client in round 0; SQLite, client, engine in
      // round 1; client, engine, SQLite in round 2. Each side thus goes first every third round.
      for (int k = 0; k < 3; ++k) warm[(round + k) % 3]();
      // Raised once per round, before the changed runs, so all three sides change the same track
      // to the same year in that round.
      ++changes;
      for (int k = 0; k < 3; ++k) changed[(round + k) % 3]();
      spent += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    // Each ratio pairs the i-th timing with SQLite's i-th timing of the same round; both client
    // figures use SQLite's times as their reference too.
    const auto engineWarm = hub::bench::AlternatedRatio::Of(engine, sqlite);
    const auto engineAfter = hub::bench::AlternatedRatio::Of(engineChanged, sqliteChanged);
    const auto clientWarm = hub::bench::AlternatedRatio::Of(viaClient, sqlite);
    const auto clientAfter = hub::bench::AlternatedRatio::Of(clientChanged, sqliteChanged);
    // Flags a differing engine count first; otherwise a client count that differs from SQLite's.
    std::printf("%s: %zu rows, %zu rounds%s\n", q.name, ours, engineWarm.rounds,
                ours != theirs ? "  (row counts differ)" : served != theirs ? "  (no ids through the client)" : "");
    std::printf("  %-24s %9s %9s  %s\n", "", "ms", "sqlite ms", "ratio [middle half]");
    const std::pair<const char*, const hub::bench::AlternatedRatio*> lines[] = {
        {"engine, warm", &engineWarm},
        {"engine, after a change", &engineAfter},
        {"client, warm", &clientWarm},
        {"client, after a change", &clientAfter},
    };
    for (const auto& [label, r] : lines)
      std::printf("  %-24s %9.2f %9.2f  %s\n", label, r->measured, r->reference, r->Text().c_str());
    // Each query's lines appear as soon as it ends, before a slower next query.
    std::fflush(stdout);
  }
  // A join whose rows are all rejected collects nothing, so only its bound on
  // combinations stops it; SQLite has no such bound to compare with.
  {
    // Runs locally on the device; the elapsed time includes the throw, and outcome stays "no
    // error" if the engine finishes without throwing.
    const char* unbounded = "SELECT audio.id FROM audio, plitem, playlist WHERE audio.year + plitem.pos + playlist.id = -1";
    std::string outcome = "no error";
    auto start = Clock::now();
    try {
      hub::CTableSourceKernelDevice source(device);
      hub::CResultTable result;
      hub::RunSelectStatement(unbounded, source, result);
    } catch (const hub::CKestroSQLException& e) {
      outcome = e.what();
    }
    std::printf("rejecting join: stopped after %.0f ms (%s)\n",
                std::chrono::duration<double, std::milli>(Clock::now() - start).count(), outcome.c_str());
  }
  sqlite3_close(db);
  // The served process is stopped only after every client request is done; then the private
  // objects folder is removed.
  server.Stop();
  std::filesystem::remove_all(objects);
  return 0;
}
