// Contact synchronisation from the address book.
#include "shell/options/outlook_sync.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <vector>

#include "common/explorer_refresh.h"
#include "common/printf.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "common/text.h"
#include "common/ui/progress_dialogs.h"
#include "platform/kernel/clock.h"
#include "platform/ui/prompts.h"
#include "shell/namespace/report_files.h"
#include "shell/namespace/the_client.h"

namespace hub {

using namespace platform::ui;
using platform::ContactProperty;

namespace {

// If the answer to this question is anything other than Yes, Run returns before the log is opened
// and before the player is touched.
constexpr const char* kQuestion =
    "Synchronizing will clear all contacts entries on your device and\nrepopulate it with the current contents of your "
    "Microsoft Outlook\nContacts folder.  Do you wish to proceed?";
constexpr const char* kFieldQuestion =
    "One of your contacts could not be read from Outlook.\nWould you like to continue trying to synchronize?";
constexpr const char* kTerminated = "Microsoft Outlook terminated the connection before synchronization could complete.";
// Each contact field is cut to this many bytes by Utf8Cut before it is stored in the record.
constexpr size_t kContactFieldBytes = 260;
// Cap in bytes on the file name a contact gets on the player.
constexpr size_t kNameBytes = 255;

// The contact record's field for each property, in the order they are read.
constexpr int kFieldOf[platform::kContactPropertyCount] = {0,  1,  2,  4,  3,  5,  7,  8,  9,  10, 11, 12, 14,
                                                           15, 16, 17, 18, 20, 19, 21, 23, 22, 24, 25, 26};

// The run was abandoned: the one handler says so.
struct Abandon {};
// A step failed with its own message, already shown and logged.
struct Quit {};

// One contact read from the source, held in memory until every existing player contact has been
// deleted.
struct PendingContact {
  std::string name;
  KernelContact record;
};

// Runs one sync in a fixed order: confirm, list the player's existing contacts, read every source
// contact into memory, then delete the old contacts and create the new ones. The player is changed
// only in ReplacePlayerContacts, so a Fail or Abandon raised while reading leaves the player's
// contacts as they were.
class ContactSync {
 public:
  // env_ is kept by reference, so the environment must outlive Run.
  ContactSync(int flag, const ContactSyncEnvironment& env) : flag_(flag), env_(env) {}

  void Run() {
    if (ShowMessage(kQuestion, kMbYesNo | kMbIconQuestion) != kIdYes) return;
    log_.Open();
    Log("User confirmed sync, existing contacts on-board music device will be deleted.");
    Log("");
    Log("Searching for existing contacts...");
    try {
      CollectPlayerContacts();
      // The bar first counts the existing contacts; ReadSource and ReplacePlayerContacts each
      // reset its range with SetBar.
      progress_.Begin("Synchronizing with Outlook...", static_cast<int>(existing_.size()));
      std::vector<PendingContact> contacts = ReadSource();
      ReplacePlayerContacts(contacts);
      Log("");
      Log(Printf("%d items created on device.", created_));
      // ns_ is non-null here, because ReadSource calls Fail, which throws, whenever it is null.
      ns_->Logoff();
      Log("Logged off from Outlook.");
      Log("Synchronization complete.");
    } catch (const Quit&) {
    } catch (const Abandon&) {
      // Abandon and any std::exception both end with the connection message; Quit shows nothing
      // more, since Fail has already shown its own text.
      ShowMessage(kTerminated, kMbIconInformation);
    } catch (const std::exception&) {
      ShowMessage(kTerminated, kMbIconInformation);
    }
    // Reached after every outcome except a No at the first question, so the progress window is
    // always ended.
    Finish();
  }

 private:
  void Log(std::string_view text) { log_.WriteString(text); }
  // Shown in the window, a step of the bar, and logged (with an empty line after it when asked).
  void Status(std::string_view text, bool blankLine = false) {
    progress_.SetStatus(text);
    progress_.Step();
    Log(text);
    if (blankLine) Log("");
  }
  // Because this always throws Quit, the code after each Fail call runs only when its check
  // passed; for example, the app pointer is dereferenced only once it is known to be non-null.
  [[noreturn]] void Fail(const char* text) {
    ShowMessage(text, kMbIconInformation);
    Log(text);
    Log("Quitting.");
    throw Quit{};
  }

  // Collects the IDs of the contacts root's children, from first to last. An empty root leaves
  // existing_ empty, and an exception from the device goes to Run's std::exception handler.
  void CollectPlayerContacts() {
    KernelDevice& d = TheClient();
    d.GetContactsRoot(root_);
    KernelId child;
    if (d.GetFirstContactChild(root_, child)) {
      do existing_.push_back(child);
      while (d.GetNextContactChild(root_, child));
    }
    Log(Printf("%d contacts found on device.", static_cast<int>(existing_.size())));
  }

  std::vector<PendingContact> ReadSource() {
    Status("Initializing connection to Outlook...", true);
    // A missing openStore hook yields null and is handled by the same Fail as a store that would
    // not open.
    std::unique_ptr<platform::ContactApplication> app = env_.openStore ? env_.openStore() : nullptr;
    if (!app) Fail("Could not initialize connection to Outlook.");
    ns_ = app->GetNamespace("MAPI");
    Status("Reading Outlook folder list.");
    if (!ns_) Fail("Could not read Outlook folder list.");
    Status("Logging onto Outlook.");
    ns_->Logon();
    Status("Logon complete.");
    std::unique_ptr<platform::ContactFolder> folder;
    // A flag of 1 lets the user pick a folder; any other value uses the default contacts folder.
    if (flag_ == 1) {
      Status("Selecting Outlook folder.");
      folder = ns_->PickFolder();
    } else {
      Status("Opening default Outlook Contacts folder.");
      folder = ns_->GetDefaultContactsFolder();
    }
    if (!folder) Fail("Could not open selected Outlook Contacts folder.");
    Log("Folder name: " + folder->Name());
    Status("Accessing Outlook Contacts items...", true);
    std::unique_ptr<platform::ContactItems> items = folder->Items();
    if (!items) Fail("Could not access Outlook Contacts items.");
    Status("Querying Outlook for count of Contacts items...");
    int n = items->Count();
    // d is the tick count modulo 10, or 0 without a tick hook. The status line prints d+1 in
    // decimal, (d+628)*n in hex and d*d in decimal, one after another with no separators.
    uint32_t d = (env_.tick ? env_.tick() : 0) % 10;
    Status(Printf("%d items reported by Outlook.  Code %d%X%d.", n, static_cast<int>(d + 1),
                  static_cast<unsigned>((d + 628) * static_cast<uint32_t>(n)), static_cast<int>(d * d)));
    SetBar(n);
    Status("Beginning synchronization.", true);

    std::vector<PendingContact> contacts;
    // Items are indexed from 1 to n; a count of zero or less reads nothing.
    for (int i = 1; i <= n; ++i) {
      std::unique_ptr<platform::ContactItem> item;
      try {
        item = items->Item(i);
      } catch (const platform::ContactStoreError& e) {
        // After this log entry item is still null, so the check below also skips this entry as a
        // non-contact.
        Log(std::string("Item could not be read: ") + e.what());
      }
      if (!item) {
        Log("Non-Contact item, skipping.");
        continue;
      }
      // A failure while reading one contact drops only that contact if the user answers Yes; a No
      // throws Abandon out of the loop and out of Run's sync steps.
      try {
        PendingContact c;
        std::string fullName = item->FullName();
        Log("Found contact: " + fullName);
        progress_.SetStatus(fullName);
        progress_.Step();
        c.record.Clear();
        // Property p is written into record field kFieldOf[p]; for example, property 3 goes to
        // field 4 and property 4 goes to field 3.
        for (int p = 0; p < platform::kContactPropertyCount; ++p)
          c.record.field[kFieldOf[p]].Set(Utf8Cut(item->Property(static_cast<ContactProperty>(p)), kContactFieldBytes));
        c.name = PlayerName(fullName, c.record);
        // A contact that has no usable name in any of the three fallbacks is never created on the
        // player.
        if (c.name.empty()) {
          Log("This contact has no name, skipping.");
          continue;
        }
        contacts.push_back(std::move(c));
      } catch (const std::exception&) {
        FieldFailure();
      }
    }
    return contacts;
  }

  // A contact that could not be read: go on only when the user says so.
  void FieldFailure() {
    Log("Could not read one of this contact's fields.");
    if (ShowMessage(kFieldQuestion, kMbYesNo | kMbIconQuestion) == kIdYes) return;
    Log("User aborted.");
    throw Abandon{};
  }

  // The file name on the player: the full name, else first and last name, else the organisation.
  static std::string PlayerName(const std::string& fullName, const KernelContact& r) {
    // Works through fallbacks: the full name, then "first last" (with a space only when both parts
    // are present), then record field 3, which is filled from property 4. For example, a blank
    // full name with first "Ann" and an empty last name gives "Ann".
    std::string name = ContactFileName(fullName);
    if (name.empty()) {
      std::string first = TrimWhitespace(r.field[0].Get()), last = TrimWhitespace(r.field[1].Get());
      name = ContactFileName(first + (first.empty() || last.empty() ? "" : " ") + last);
    }
    if (name.empty()) name = ContactFileName(r.field[3].Get());
    return Utf8Cut(name, kNameBytes);
  }

  // If the dialog has no bar, the range is left unset; the status text and steps still go on.
  void SetBar(int count) {
    if (Progress* bar = progress_.Bar()) {
      bar->SetRange(0, count);
      bar->SetPos(0);
    }
  }

  void ReplacePlayerContacts(std::vector<PendingContact>& contacts) {
    KernelDevice& d = TheClient();
    SetBar(static_cast<int>(existing_.size()));
    // touched_ is set before the first delete, so Finish refreshes views even if the deletions or
    // creations throw partway through.
    touched_ = true;
    Status("Deleting existing contacts...");
    int deleted = 0;
    for (const KernelId& id : existing_) {
      // A sub-folder is not removed (nor what it holds), so it is not counted.
      if (d.DeleteContact(id) == 0) ++deleted;
      progress_.Step();
    }
    Log(Printf("%d contacts deleted from device.", deleted));
    // Views are refreshed once between the deletions and the creations, and Finish refreshes them
    // again at the end.
    RefreshExplorerAfterChange();
    for (PendingContact& c : contacts) {
      try {
        KernelId made;
        // Each contact is created under the same root the old contacts were listed from. A nonzero
        // result is logged with the contact's name, and only a zero result counts toward created_.
        int r = d.CreateContact(c.name, c.record, root_, made);
        // Named: the contacts are all read before any is created, so the line
        // is far from the contact's own "Found contact" line.
        if (r != 0) Log(Printf("Could not create contact \"%s\" on device, error %d.", c.name.c_str(), r));
        else ++created_;
      } catch (const std::exception&) {
        // Here a No throws Abandon after some contacts may already be deleted and others created;
        // Finish still refreshes because touched_ is set.
        FieldFailure();
      }
    }
  }

  void Finish() {
    // Whatever ended the run, open views show what the player now holds.
    if (touched_) RefreshExplorerAfterChange();
    progress_.End();
  }

  int flag_;
  const ContactSyncEnvironment& env_;
  OutlookSyncLogFile log_;
  CDeleteDialog progress_;
  KernelId root_;
  std::vector<KernelId> existing_;
  std::unique_ptr<platform::ContactNameSpace> ns_;
  int created_ = 0;
  bool touched_ = false;
};

}  // namespace

std::string ContactFileName(std::string_view fullName) {
  std::string name = TrimWhitespace(fullName);
  for (char& c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
        c == '>' || c == '|')
      c = '_';
  }
  if (name == "." || name == "..") return {};
  return name;
}

ContactSyncEnvironment DefaultContactSyncEnvironment() {
  ContactSyncEnvironment env;
  env.openStore = []() -> std::unique_ptr<platform::ContactApplication> {
    // A non-empty HUB_CONTACTS_DIR takes priority over the ContactsFolder setting; a variable that
    // is unset or empty falls back to the setting.
    const char* dir = std::getenv("HUB_CONTACTS_DIR");
    std::string root = dir && *dir ? dir : SettingString("ContactsFolder", "", true);
    // The store is handed a callback that opens a folder browser starting at the folder it passes
    // in.
    return platform::OpenVCardFolderStore(root, [](const std::string& start) {
      FolderRequest request;
      request.owner = GetMessageOwner();
      request.title = "Select a contacts folder:";
      request.initialFolder = start;
      return BrowseForFolder(request);
    });
  };
  // The tick count is truncated to 32 bits; ContactSync uses only its value modulo 10.
  env.tick = [] { return static_cast<uint32_t>(platform::TickCount()); };
  return env;
}

// The temporary environment lasts until the end of the full expression, which covers the whole Run
// that holds it by reference.
void SyncOutlookContacts(int flag) { SyncOutlookContacts(flag, DefaultContactSyncEnvironment()); }

void SyncOutlookContacts(int flag, const ContactSyncEnvironment& environment) {
  ContactSync(flag, environment).Run();
}

}  // namespace hub
