/*
 * Covers choosing a column set for a list and the manager that applies it. ChooseColumnSet picks
 * the set from the folder's kind and key, the product, the family code, the device number and the
 * segment flag; building a ListColumnManager puts that set's headers on the list view at once. The
 * manager toggles columns, saves the shown flags, widths and order as registry values named after
 * its key plus "S", "W" and "O", and reads them back, also when they are malformed. Each test
 * starts by deleting those three values so no stored layout carries over.
 */
#include "shell/namespace/list_columns.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/product_profile.h"
#include "platform/ui/ui_window.h"
#include "shell/namespace/shell_ext_routines.h"
#include "support/hermetic_env.h"

namespace hub {
namespace {

namespace ui = platform::ui;

class ListColumnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectProduct("irivmgr", TheProductProfile());
    test::InstallProductKey(TheProductProfile().productRegistryKey);
    // Removes any stored layout so each test starts from the set's defaults.
    for (const char* v : {"S", "W", "O"}) DeleteRegValue(std::string("Vc_41001") + v);
    list_ = &window_.AddControl<ui::ListView>(ui::ControlSpec{1001, ui::ControlKind::ListView, ""});
  }
  // The all-tracks folder for a given product, with an optional family code.
  static ColumnSetQuery Audio(int product, std::string family = "") {
    ColumnSetQuery q;
    q.folderKind = FolderTrackList;
    q.folderKey = kTrackListAll;
    q.product = product;
    q.familyCode = std::move(family);
    return q;
  }
  // Header texts in display order: ColumnOrder gives indices into Columns.
  std::vector<std::string> Headers() const {
    std::vector<std::string> out;
    auto columns = list_->Columns();
    for (int c : list_->ColumnOrder()) out.push_back(columns[c].text);
    return out;
  }
  // Packs each value low byte first into a zero-filled blob of the given size; a value is written
  // only if both of its bytes fit, so 7 becomes 07 00.
  static void Store(const std::string& name, const std::vector<uint16_t>& values, size_t bytes = 256) {
    std::vector<uint8_t> raw(bytes);
    for (size_t i = 0; i < values.size() && 2 * i + 1 < bytes; ++i) {
      raw[2 * i] = static_cast<uint8_t>(values[i]);
      raw[2 * i + 1] = static_cast<uint8_t>(values[i] >> 8);
    }
    WriteRegBinary(name, raw.data(), static_cast<uint32_t>(raw.size()));
  }

  ui::Window window_{"list"};
  ui::ListView* list_ = nullptr;
};

TEST_F(ListColumnsTest, SetsChosenByFolderProductFamilyDeviceAndSegmentOp) {
  struct Case {
    const char* what;
    ColumnSetQuery query;
    int count;
    std::string first;
  };
  auto q = [](uint32_t kind, uint32_t key, uint32_t device = 0, bool op = false) {
    ColumnSetQuery c;
    c.folderKind = kind;
    c.folderKey = key;
    c.deviceNumber = device;
    c.segmentOp3170 = op;
    return c;
  };
  // Product 8 and family code "M2" on product 2 both get the 23-column set; a segment with the
  // flag gets 6 columns on device 8 and 5 on device 3, and without the flag 3.
  const Case cases[] = {
      {"root", q(0, 0), 5, "Name"},
      {"segment, NX device", q(FolderSegment, 1, 8, true), 6, "#"},
      {"segment with tags", q(FolderSegment, 1, 3, true), 5, "#"},
      {"plain segment", q(FolderSegment, 1, 8, false), 3, "#"},
      {"FM", q(FolderFmTuner, 0), 2, "#"},
      {"Active Queue", q(FolderTrackList, kTrackListQueue), 4, "#"},
      {"playlist index", q(FolderTrackList, kTrackListPlaylistIndex), 3, "Name"},
      {"Base", Audio(1), 20, "Name"},
      {"P4", Audio(4), 20, "Name"},
      {"P7 (product 8)", Audio(8), 23, "Name"},
      {"M2 by family code", Audio(2, "M2"), 23, "Name"},
      {"playlist on device 8", q(FolderPlaylist, 5, 8), 6, "#"},
      {"playlist", q(FolderPlaylist, 5, 3), 9, "#"},
      {"data folder", q(FolderData, 1), 5, "Name"},
      {"contact", q(ItemContact, 1), 2, "Field"},
      {"anything else", q(ItemTrack, 1), 1, "Name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ChooseColumnSet(c.query).Count(), c.count);
    // Constructing the manager is enough to put the set's headers on the list.
    ListColumnManager m(c.query, *list_);
    EXPECT_EQ(Headers().front(), c.first);
  }
  // Product 7's defaults, with Size before Type; unavailable columns are never offered.
  ListColumnManager p7(Audio(7), *list_);
  // Product 7 shows 12 columns by default, with Size right after Name.
  EXPECT_EQ(Headers(), (std::vector<std::string>{"Name", "Size", "Type", "Length", "Bitrate", "Year", "Genre", "Composer",
                                                  "BPM", "Rating", "Comment", "File Path"}));
  EXPECT_TRUE(list_->ExStyle() & ui::kLvsExHeaderDragDrop);
  ui::Menu menu;
  p7.AppendHeaderMenu(menu);
  std::string text = menu.Describe();
  // Menu ids are 20000 plus the column id, as "20000 Name" and "20001 Artist" show; id 20021 and
  // the named columns this player lacks are never listed.
  for (const char* never : {"Play Count", "Last Played", "Added", "Modified", "In Playlists", "20021"})
    EXPECT_EQ(text.find(never), std::string::npos) << never;
  // Name can't be hidden, so its item is checked and greyed; Artist is offered unchecked.
  EXPECT_NE(text.find("20000 Name [checked] [greyed]"), std::string::npos);
  EXPECT_NE(text.find("20001 Artist\n"), std::string::npos);
  ColumnSetQuery queueQuery;
  queueQuery.folderKind = FolderTrackList;
  queueQuery.folderKey = kTrackListQueue;
  // The queue's set turns header drag and drop back off on the same list.
  ListColumnManager queue(queueQuery, *list_);
  EXPECT_FALSE(list_->ExStyle() & ui::kLvsExHeaderDragDrop);
}

TEST_F(ListColumnsTest, ToggleInsertsAtTheDefaultPlaceAndSavesRoundTrip) {
  {
    ListColumnManager m(Audio(7), *list_);
    EXPECT_EQ(m.Key(), "Vc_41001");
    // ToggleColumn returns 1 when the column is now shown and 0 when it is hidden; a shown column
    // goes in at its default position.
    EXPECT_EQ(m.ToggleColumn(1), 1);  // Artist: default position 1
    EXPECT_EQ(Headers()[1], "Artist");
    EXPECT_EQ(m.ToggleColumn(3), 1);  // #: default position 3
    EXPECT_EQ(Headers()[3], "#");
    EXPECT_EQ(m.ToggleColumn(5), 0);  // Type off
    auto headers = Headers();
    EXPECT_EQ(std::count(headers.begin(), headers.end(), "Type"), 0);
    // Ids the set does not have, and the name column, change nothing.
    auto before = Headers();
    // Column 0 stays shown and reports 1; ids outside this set, such as 23, 127 and -1, report 0
    // and leave the headers as they were.
    EXPECT_EQ(m.ToggleColumn(0), 1);
    EXPECT_EQ(m.ToggleColumn(23), 0);
    EXPECT_EQ(m.ToggleColumn(127), 0);
    EXPECT_EQ(m.ToggleColumn(-1), 0);
    EXPECT_EQ(Headers(), before);
    // A narrower Name column and a moved Size column are saved too.
    list_->SetColumnWidth(0, 222);
    std::vector<int> order = list_->ColumnOrder();
    // Swaps the last two displayed columns.
    std::swap(order[order.size() - 1], order[order.size() - 2]);
    ASSERT_TRUE(list_->SetColumnOrder(order));
    // Saved explicitly before the manager leaves scope; the next manager must rebuild the same
    // layout from the registry.
    m.SaveColumns();
  }
  auto saved = Headers();
  ListColumnManager again(Audio(7), *list_);
  EXPECT_EQ(Headers(), saved);
  EXPECT_EQ(list_->ColumnWidth(0), 222);
  // A reset goes back to the set's defaults.
  again.ResetColumns();
  EXPECT_EQ(Headers()[1], "Size");
  // A list of message rows saves nothing.
  again.StopPersisting();
  again.SaveColumns();
  ListColumnManager third(Audio(7), *list_);
  EXPECT_EQ(Headers(), saved);
}

TEST_F(ListColumnsTest, HostileStoredLayoutsGiveSoundColumns) {
  struct Case {
    const char* what;
    std::vector<uint16_t> shown, widths, order;
    size_t bytes;
    std::vector<std::string> headers;
    int nameWidth;
    int product = 7;
  };
  std::vector<uint16_t> allOff(128, 0), past(128, 1);
  // Only the 256-byte blobs are used; 200 or 300 bytes give the defaults. In the last case shown
  // ids 0, 1, 2 and 5 have stored positions 7, 7, 0 and 7, so Album (position 0) comes first, then
  // Name, Artist and Type by id.
  const Case cases[] = {
      {"short values are ignored", {1, 1, 1}, {9, 9}, {}, 200, {"Name", "Size", "Type", "Length", "Bitrate", "Year",
                                                                  "Genre", "Composer", "BPM", "Rating", "Comment", "File Path"}, 400},
      {"long values are ignored", {1, 1, 1}, {9, 9}, {}, 300, {"Name", "Size", "Type", "Length", "Bitrate", "Year",
                                                                 "Genre", "Composer", "BPM", "Rating", "Comment", "File Path"}, 400},
      {"column 0 off still shows it, width 0 takes the default", allOff, {0}, {}, 256, {"Name"}, 400},
      {"every id on shows only the columns this player offers", past, {}, {}, 256,
       {"Name", "Artist", "Album", "#", "Title", "Size", "Type", "Length", "Bitrate", "Samplerate", "Year", "Genre",
        "Composer", "BPM", "Rating", "Comment", "File Path"},
       400},
      {"every id on, on a player with play counts and dates", past, {}, {}, 256,
       {"Name", "Artist", "Album", "#", "Title", "Size", "Type", "Length", "Bitrate", "Samplerate", "Year", "Genre",
        "Composer", "BPM", "Rating", "Play Count", "Last Played", "Comment", "Added", "Modified"},
       400, 4},
      {"every id on, on a plain player", past, {}, {}, 256,
       {"Name", "Artist", "Album", "#", "Title", "Size", "Type", "Length", "Bitrate", "Year", "Genre", "Comment"},
       400, 1},
      {"an order that is no permutation: by stored position, ties by id", {1, 1, 1, 0, 0, 1}, {}, {7, 7, 0, 0, 0, 7}, 256,
       {"Album", "Name", "Artist", "Type"}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for every case, so a width or order value stored by an earlier case can't remain.
    for (const char* v : {"S", "W", "O"}) DeleteRegValue(std::string("Vc_41001") + v);
    Store("Vc_41001S", c.shown, c.bytes);
    if (!c.widths.empty()) Store("Vc_41001W", c.widths, c.bytes);
    if (!c.order.empty()) Store("Vc_41001O", c.order, c.bytes);
    ListColumnManager m(Audio(c.product), *list_);
    EXPECT_EQ(Headers(), c.headers);
    EXPECT_EQ(list_->ColumnWidth(0), c.nameWidth);
    std::vector<int> order = list_->ColumnOrder();
    // Whatever was stored, no column index appears twice in the displayed order.
    EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), order.size());
  }
}

}  // namespace
}  // namespace hub
