// Notes and contacts of a mass-storage player: the requests handed to the two
// text trees under the family's folders. The trees are files on the player,
// worked on under the text lock of their own: the device lock is taken only
// to read the connection they go through.
#include "manager/msc/kernel_device_msc_base.h"

namespace hub {

// Reads the connection before taking the text lock: write requests pass true and get the live
// connection, reads get the held one. Both trees are then pointed at that root and the family's
// folders while keeping any listing in progress, and the returned lock stays held for the caller's
// whole request.
std::unique_lock<std::mutex> KernelDeviceMSCBase::LockText(bool connected) {
  Connection at = connected ? connection_.Live() : connection_.Held();
  std::unique_lock text(textMutex_);
  textRoot_ = std::move(at.playerRoot);
  notes_.SetPlaceKeepingSearch(at.root, family_.notesFolder);
  contacts_.SetPlaceKeepingSearch(at.root, family_.contactsFolder);
  PlayerFileWork("text");
  return text;
}

// Closing both listings makes any later GetNext call answer 0 until a new GetFirst call opens a
// listing again.
void KernelDeviceMSCBase::CloseTextSearches() {
  std::lock_guard text(textMutex_);
  noteSearch_ = -1;
  contactSearch_ = -1;
}

int KernelDeviceMSCBase::GetNotesRoot(KernelId& root) {
  auto texts = LockText(false);
  return notes_.GetRoot(root);
}

int KernelDeviceMSCBase::GetFirstNoteChild(const KernelId& folder, KernelId& child) {
  auto texts = LockText(false);
  int count = notes_.GetFirstChild(folder, child);
  // A listing opens only when a first child was found. For example, an empty folder gives a count
  // of 0, so the marker becomes -1 and GetNextNoteChild answers 0 without asking the tree.
  noteSearch_ = count > 0 ? 1 : -1;
  return count;
}

// The folder argument is not used: the next child comes from the state the notes tree kept from
// GetFirstNoteChild.
int KernelDeviceMSCBase::GetNextNoteChild(const KernelId&, KernelId& child) {
  auto texts = LockText(false);
  if (noteSearch_ < 0) return 0;
  int more = notes_.GetNextChild(child);
  // When there are no more children the listing closes, so repeated calls keep answering 0 instead
  // of asking the tree again.
  if (!more) noteSearch_ = -1;
  return more;
}

std::string KernelDeviceMSCBase::GetNoteItemName(const KernelId& id) {
  auto texts = LockText(false);
  return notes_.ItemName(id);
}
int KernelDeviceMSCBase::GetNoteItemKind(const KernelId& id) {
  auto texts = LockText(false);
  return notes_.ItemKind(id);
}

int KernelDeviceMSCBase::CreateNote(std::string_view name, const KernelId& folder, KernelId& newId) {
  auto texts = LockText(true);
  // Creating a note changes the notes tree, so an open note listing is closed first; listing has
  // to start over with GetFirstNoteChild.
  noteSearch_ = -1;
  return notes_.CreateNote(name, folder, newId);
}

int KernelDeviceMSCBase::DeleteNote(const KernelId& id) {
  auto texts = LockText(true);
  noteSearch_ = -1;
  return notes_.DeleteEntry(id);
}

int KernelDeviceMSCBase::RenameNoteItem(const KernelId& id, std::string_view name) {
  auto texts = LockText(true);
  noteSearch_ = -1;
  return notes_.Rename(id, name);
}

int KernelDeviceMSCBase::CreateNoteFolder(std::string_view name, const KernelId& parent, KernelId& newId) {
  auto texts = LockText(true);
  noteSearch_ = -1;
  return notes_.CreateFolder(name, parent, newId);
}

int KernelDeviceMSCBase::DeleteNoteFolder(const KernelId& id) {
  auto texts = LockText(true);
  noteSearch_ = -1;
  return notes_.DeleteFolder(id);
}

// Reading goes through the held connection (false), as the other reads in this file do.
std::string KernelDeviceMSCBase::ReadNote(const KernelId& id) {
  auto texts = LockText(false);
  return notes_.ReadNote(id);
}

// Writing asks for the live connection (true), as every change does, and leaves an open note
// listing as it is.
int KernelDeviceMSCBase::WriteNote(const KernelId& id, std::string_view text) {
  auto texts = LockText(true);
  return notes_.WriteNote(id, text);
}

int KernelDeviceMSCBase::GetContactsRoot(KernelId& root) {
  auto texts = LockText(false);
  return contacts_.GetRoot(root);
}

int KernelDeviceMSCBase::GetFirstContactChild(const KernelId& folder, KernelId& child) {
  auto texts = LockText(false);
  int count = contacts_.GetFirstChild(folder, child);
  // This works like GetFirstNoteChild: contactSearch_ is 1 only when a first child was found.
  contactSearch_ = count > 0 ? 1 : -1;
  return count;
}

// The folder argument is ignored. A listing that never opened or has already ended answers 0.
int KernelDeviceMSCBase::GetNextContactChild(const KernelId&, KernelId& child) {
  auto texts = LockText(false);
  if (contactSearch_ < 0) return 0;
  int more = contacts_.GetNextChild(child);
  if (!more) contactSearch_ = -1;
  return more;
}

std::string KernelDeviceMSCBase::GetContactItemName(const KernelId& id) {
  auto texts = LockText(false);
  return contacts_.ItemName(id);
}
int KernelDeviceMSCBase::GetContactItemKind(const KernelId& id) {
  auto texts = LockText(false);
  return contacts_.ItemKind(id);
}

int KernelDeviceMSCBase::CreateContact(std::string_view name, const KernelContact& contact, const KernelId& folder,
                                       KernelId& newId) {
  // Contact changes use the live connection but leave contactSearch_ as it is.
  auto texts = LockText(true);
  return contacts_.CreateContact(name, contact, folder, newId);
}

int KernelDeviceMSCBase::DeleteContact(const KernelId& id) {
  auto texts = LockText(true);
  return contacts_.DeleteEntry(id);
}

int KernelDeviceMSCBase::RenameContactItem(const KernelId& id, std::string_view name) {
  auto texts = LockText(true);
  return contacts_.Rename(id, name);
}

int KernelDeviceMSCBase::CreateContactFolder(std::string_view name, const KernelId& parent, KernelId& newId) {
  auto texts = LockText(true);
  return contacts_.CreateFolder(name, parent, newId);
}

int KernelDeviceMSCBase::DeleteContactFolder(const KernelId& id) {
  auto texts = LockText(true);
  return contacts_.DeleteFolder(id);
}

int KernelDeviceMSCBase::ReadContact(const KernelId& id, KernelContact& contact) {
  auto texts = LockText(false);
  return contacts_.ReadContact(id, contact);
}

int KernelDeviceMSCBase::WriteContact(const KernelId& id, const KernelContact& contact) {
  auto texts = LockText(true);
  return contacts_.WriteContact(id, contact);
}

}  // namespace hub
