// The contact store over a folder of vCard files.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/ascii.h"
#include "platform/contacts/contact_store.h"
#include "platform/contacts/vcard_reader.h"

namespace hub::platform {
namespace {

namespace fs = std::filesystem;

// A card file larger than this is not an address book's export.
constexpr uintmax_t kMaxCardFileBytes = 16u << 20;

// Only the last four characters are compared, and case is ignored, so "A.VCF" counts. A name
// shorter than four characters never does.
bool EndsWithVcf(const std::string& name) {
  if (name.size() < 4) return false;
  return AsciiLower(name.substr(name.size() - 4)) == ".vcf";
}

std::string ReadWhole(const fs::path& path) {
  std::error_code ec;
  // When the size cannot be read, the error code is set, so that file fails with the same error as
  // one over the 16 MiB limit or one that will not open.
  if (fs::file_size(path, ec) > kMaxCardFileBytes || ec) throw ContactStoreError("cannot read " + path.string());
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ContactStoreError("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CardItem : public ContactItem {
 public:
  explicit CardItem(VCard card) : card_(std::move(card)) {}

  // FN wins unless it is blank after trimming. Otherwise N gives "given family", with the space
  // only when both parts are present: N:Doe;Jane gives "Jane Doe", and N:Doe gives "Doe".
  std::string FullName() override {
    if (const VCardLine* fn = Line("fn")) {
      std::string name = TrimWhitespace(Text(*fn));
      if (!name.empty()) return name;
    }
    std::vector<std::string> n = Parts("n");
    std::string given = n.size() > 1 ? TrimWhitespace(n[1]) : "", family = TrimWhitespace(n[0]);
    return TrimWhitespace(given + (given.empty() || family.empty() ? "" : " ") + family);
  }

  std::string Property(ContactProperty p) override {
    using P = ContactProperty;
    switch (p) {
      case P::FirstName: return Part("n", 1);
      case P::LastName: return Part("n", 0);
      case P::Nickname: return Plain("nickname");
      case P::JobTitle: return Plain("title");
      case P::CompanyName: return Part("org", 0);
      // Address indexes follow the ADR part order: 0 is the post office box, and 2 to 6 are
      // street, city, region, postal code and country. Index 1 is never read.
      case P::HomePostOfficeBox: return Address("home", 0);
      case P::HomeStreet: return Address("home", 2);
      case P::HomeCity: return Address("home", 3);
      case P::HomeState: return Address("home", 4);
      case P::HomePostalCode: return Address("home", 5);
      case P::HomeCountry: return Address("home", 6);
      case P::BusinessPostOfficeBox: return Address("work", 0);
      case P::BusinessStreet: return Address("work", 2);
      case P::BusinessCity: return Address("work", 3);
      case P::BusinessState: return Address("work", 4);
      case P::BusinessPostalCode: return Address("work", 5);
      case P::BusinessCountry: return Address("work", 6);
      case P::HomeTelephone: return Telephone("home", false);
      case P::BusinessTelephone: return Telephone("work", false);
      case P::MobileTelephone: return Telephone("cell", false);
      case P::HomeFax: return Telephone("home", true);
      case P::BusinessFax: return Telephone("work", true);
      case P::BusinessHomePage: return HomePage();
      case P::Email1Address: return Plain("email");
      case P::Body: return Plain("note");
    }
    return {};
  }

 private:
  // A line that could not be decoded cannot be read.
  const VCardLine& Checked(const VCardLine& line) {
    // Every read goes through here, so a property held in a line that failed to decode throws
    // instead of reading as empty.
    if (!line.error.empty()) throw ContactStoreError(line.error);
    return line;
  }
  const VCardLine* Line(std::string_view name) {
    const VCardLine* l = card_.Find(name);
    return l ? &Checked(*l) : nullptr;
  }
  // Version 2.1 values are taken raw. Any other version, and a card with no VERSION line, has its
  // backslash escapes undone.
  bool Escaped() const { return card_.version != "2.1"; }
  std::string Text(const VCardLine& l) {
    return Escaped() ? UnescapeVCardText(l.value) : l.value;
  }
  std::string Plain(std::string_view name) {
    const VCardLine* l = Line(name);
    return l ? TrimWhitespace(Text(*l)) : std::string();
  }
  std::vector<std::string> Parts(std::string_view name) {
    const VCardLine* l = Line(name);
    std::vector<std::string> parts = l ? SplitVCardValue(l->value) : std::vector<std::string>();
    // Padding to at least seven parts lets Part and Address index up to 6 without a bounds check,
    // and a missing line yields seven empty parts.
    parts.resize(std::max<size_t>(parts.size(), 7));
    return parts;
  }
  std::string Part(std::string_view name, size_t i) { return TrimWhitespace(Parts(name)[i]); }
  std::string Address(std::string_view type, size_t i) {
    for (const VCardLine& l : card_.lines) {
      // Only the first ADR line with the type is used, even when the part asked for is empty in
      // it.
      if (l.name != "adr" || !l.HasType(type)) continue;
      std::vector<std::string> parts = SplitVCardValue(Checked(l).value);
      parts.resize(std::max<size_t>(parts.size(), 7));
      return TrimWhitespace(parts[i]);
    }
    return {};
  }
  // A number by its kind: home and work voice lines are those without "fax".
  std::string Telephone(std::string_view type, bool fax) {
    for (const VCardLine& l : card_.lines) {
      // A line typed both home and fax counts only as a fax, so HomeTelephone skips it. A TEL line
      // with none of home, work or cell is never returned.
      if (l.name != "tel" || !l.HasType(type) || l.HasType("fax") != fax) continue;
      std::string v = TrimWhitespace(Text(Checked(l)));
      // 4.0 writes numbers as "tel:" addresses.
      if (v.size() >= 4 && (v.compare(0, 4, "tel:") == 0 || v.compare(0, 4, "TEL:") == 0)) v = v.substr(4);
      return v;
    }
    return {};
  }
  std::string HomePage() {
    // A work-typed URL wins. Failing that, Plain takes the first URL line of any type.
    for (const VCardLine& l : card_.lines)
      if (l.name == "url" && l.HasType("work")) return TrimWhitespace(Text(Checked(l)));
    return Plain("url");
  }

  VCard card_;
};

// One item of the folder: a card, or a file or card that is not a contact.
struct Entry {
  fs::path file;
  // Index of the card within its file, counted from 0 in the order ReadVCards returns them.
  int card = -1;  // -1: the file holds no card
};

class FolderItems : public ContactItems {
 public:
  explicit FolderItems(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  int Count() override { return static_cast<int>(entries_.size()); }
  // Each call rereads and reparses the whole file, so the item reflects the file as it is now. An
  // index past the cards now in it throws, while a card that has since become a group returns
  // null.
  std::unique_ptr<ContactItem> Item(int index) override {
    if (index < 1 || index > Count()) throw ContactStoreError("no item " + std::to_string(index));
    const Entry& e = entries_[static_cast<size_t>(index - 1)];
    if (e.card < 0) return nullptr;
    std::vector<VCard> cards = ReadVCards(ReadWhole(e.file));
    if (static_cast<size_t>(e.card) >= cards.size()) throw ContactStoreError("the file changed: " + e.file.string());
    VCard& card = cards[static_cast<size_t>(e.card)];
    if (card.IsGroup()) return nullptr;
    return ContactItemFromCard(std::move(card));
  }

 private:
  std::vector<Entry> entries_;
};

class VCardFolder : public ContactFolder {
 public:
  explicit VCardFolder(fs::path path) : path_(std::move(path)) {}
  std::string Name() override { return path_.filename().string(); }
  std::unique_ptr<ContactItems> Items() override {
    std::error_code ec;
    std::vector<fs::path> files;
    // An error at any step, is_regular_file included, sets ec and ends the walk, and the whole
    // listing then comes back null.
    for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec)) files.push_back(it->path());
    }
    if (ec) return nullptr;
    // The entries are sorted by file name alone, so the 1-based indexes stay the same from call to
    // call whatever order the directory lists its files in.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    std::vector<Entry> entries;
    for (const fs::path& f : files) {
      size_t cards = 0;
      // A file that is not .vcf, cannot be read, or holds no card becomes a single non-contact
      // entry, so Count still counts it.
      if (EndsWithVcf(f.filename().string())) {
        try {
          cards = ReadVCards(ReadWhole(f)).size();
        } catch (const ContactStoreError&) {
          cards = 0;
        }
      }
      if (cards == 0) entries.push_back({f, -1});
      for (size_t i = 0; i < cards; ++i) entries.push_back({f, static_cast<int>(i)});
    }
    return std::make_unique<FolderItems>(std::move(entries));
  }

 private:
  fs::path path_;
};

bool IsFolder(const std::string& path) {
  struct stat st;
  // An empty path is refused before stat is called, and the path must name an existing directory.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class VCardNameSpace : public ContactNameSpace {
 public:
  VCardNameSpace(std::string root, std::function<std::optional<std::string>(const std::string&)> pick)
      : root_(std::move(root)), pick_(std::move(pick)) {}
  // Logon and Logoff do nothing, because the folder needs no session.
  void Logon() override {}
  void Logoff() override {}
  std::unique_ptr<ContactFolder> GetDefaultContactsFolder() override {
    if (!IsFolder(root_)) return nullptr;
    return std::make_unique<VCardFolder>(root_);
  }
  std::unique_ptr<ContactFolder> PickFolder() override {
    // No picker counts as a cancel, and a chosen path that is not a directory is treated the same
    // way.
    std::optional<std::string> chosen = pick_ ? pick_(root_) : std::nullopt;
    if (!chosen || !IsFolder(*chosen)) return nullptr;
    return std::make_unique<VCardFolder>(*chosen);
  }

 private:
  std::string root_;
  std::function<std::optional<std::string>(const std::string&)> pick_;
};

class VCardApplication : public ContactApplication {
 public:
  VCardApplication(std::string root, std::function<std::optional<std::string>(const std::string&)> pick)
      : root_(std::move(root)), pick_(std::move(pick)) {}
  std::unique_ptr<ContactNameSpace> GetNamespace(std::string_view name) override {
    // Each call builds a new name space holding its own copies of the root and the picker.
    if (name != "MAPI") return nullptr;
    return std::make_unique<VCardNameSpace>(root_, pick_);
  }

 private:
  std::string root_;
  std::function<std::optional<std::string>(const std::string&)> pick_;
};

}  // namespace

std::unique_ptr<ContactItem> ContactItemFromCard(VCard card) { return std::make_unique<CardItem>(std::move(card)); }

std::unique_ptr<ContactApplication> OpenVCardFolderStore(
    std::string root, std::function<std::optional<std::string>(const std::string& root)> pick) {
  // An empty root refuses the whole store. A root that does not exist is accepted here and only
  // shows up later as a null default folder.
  if (root.empty()) return nullptr;
  return std::make_unique<VCardApplication>(std::move(root), std::move(pick));
}

}  // namespace hub::platform
