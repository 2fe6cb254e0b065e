// A device that overrides every operation a request can reach and records
// each call: the operation's name and, per argument, the address it was given
// (fields passed by address) or the value (integers). Integer operations
// answer AnswerFor(name), text operations the name followed by "!", so a test
// can tell where each answer landed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/kernel_device.h"

namespace hub::test {

// Records calls made through the KernelDevice interface into an in-memory list, so a test can
// check which operation a request reached and with which arguments. Each recording override passes
// its operation name and a packed argument list to Record. Record appends a RecordedCall to the
// public calls vector and returns the name unchanged. AnswerR or AnswerT then turns that same name
// into the return value, so a returned answer is always derived from the operation that was just
// recorded. Arguments are flattened to int64_t in parameter order: references and string views
// become addresses, and plain integers keep their value. The four playlist-entry walkers are the
// exception: they record nothing and return 0.
struct RecordedCall {
  // The operation name exactly as the override passed it to Record, for example "SetTrackNumber",
  // so a test can match on it as a string.
  std::string operation;
  // One entry per recorded parameter, in declaration order. An entry is an address for referenced
  // objects and string views, or the value for integers. It is empty for operations that take no
  // parameters, such as Disconnect.
  std::vector<int64_t> args;
};

// Overrides the whole KernelDevice surface that a request can reach, so any call made through a
// KernelDevice pointer lands here and can be inspected afterwards through calls.
class RecordingDevice : public KernelDevice {
 public:
  // Constructs the base from a null first argument and two default-constructed KernelIds. The
  // recorder needs nothing else, since every answer it gives is computed from the operation name.
  RecordingDevice() : KernelDevice(nullptr, KernelId(), KernelId()) {}

  // Append-only log in call order; nothing in this class clears it. A test that checks a single
  // request should look at the entries added since its own starting size, or clear the vector
  // itself between requests.
  std::vector<RecordedCall> calls;

  // A distinct non-zero answer per operation name.
  static int AnswerFor(std::string_view name) {
    // A 32-bit FNV-1a hash: start from the offset basis, then for each byte XOR it in and multiply
    // by the FNV prime. The multiplication wraps modulo 2^32 because h is uint32_t.
    uint32_t h = 2166136261u;
    // The cast to uint8_t keeps bytes at 128 and above from being sign-extended before the XOR.
    // Worked example for the one-character name "A" (65): 0x811C9DC5 ^ 0x41 = 0x811C9D84, and
    // times 16777619 modulo 2^32 that gives 0xC40BF6CC = 3289118412.
    for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    // Folding into 0..999999 and adding 1 keeps every answer in 1..1000000. An answer is therefore
    // never 0 and cannot overflow int. Continuing the example, 3289118412 % 1000000 = 118412, so
    // the answer is 118413.
    return static_cast<int>(h % 1000000u) + 1;
  }
  // The answer for text-returning operations: the name with "!" appended, so GetOwnerName yields
  // "GetOwnerName!". A test can then see which operation's text ended up in which output field.
  static std::string TextFor(std::string_view name) { return std::string(name) + "!"; }

  // Text operations use AnswerT. Record is evaluated as the argument, so the call is logged before
  // the answer string is built.
  std::string GetVersion() override { return AnswerT(Record("GetVersion", {})); }
  // Void operations only log the call; there is no answer to route back.
  void GetDriverName() override { Record("GetDriverName", {}); }
  // The three arguments are logged as addresses in parameter order: folder, text1, text2. A test
  // can compare them with &field to prove which caller-owned objects the request passed in.
  int ProbeDevice(const KernelId& folder, KernelTextField& text1, KernelTextField& text2) override { return AnswerR(Record("ProbeDevice", {Address(&folder), Address(&text1), Address(&text2)})); }
  // Integer parameters are logged by value through Value, so args[0] holds the flags exactly as
  // received.
  void Connect(int flags) override { Record("Connect", {Value(flags)}); }
  void Disconnect() override { Record("Disconnect", {}); }
  // Integer operations use AnswerR. IsConnected therefore returns a fixed non-zero number rather
  // than any real connection state, whatever Connect or Disconnect did before.
  int IsConnected() override { return AnswerR(Record("IsConnected", {})); }
  void DeviceOp2040() override { Record("DeviceOp2040", {}); }
  std::string GetModelName() override { return AnswerT(Record("GetModelName", {})); }
  std::string GetHardwareVersion() override { return AnswerT(Record("GetHardwareVersion", {})); }
  std::string GetFirmwareVersion() override { return AnswerT(Record("GetFirmwareVersion", {})); }
  std::string GetDriverVersion() override { return AnswerT(Record("GetDriverVersion", {})); }
  std::string GetDeviceId() override { return AnswerT(Record("GetDeviceId", {})); }
  std::string GetOwnerName() override { return AnswerT(Record("GetOwnerName", {})); }
  // Only the string_view's data pointer is logged, not its length or text. A test can check which
  // buffer was handed over but not its contents, and the pointer may refer to storage that no
  // longer exists after the call.
  int SetOwnerName(std::string_view name) override { return AnswerR(Record("SetOwnerName", {Address(name.data())})); }
  int DeviceOp2120() override { return AnswerR(Record("DeviceOp2120", {})); }
  int TryLock(int flags) override { return AnswerR(Record("TryLock", {Value(flags)})); }
  int Unlock() override { return AnswerR(Record("Unlock", {})); }
  int ClearIdBatch() override { return AnswerR(Record("ClearIdBatch", {})); }
  // The id is logged by address, so repeated calls with the same caller-owned KernelId produce
  // equal entries even if its contents changed in between.
  int AddToIdBatch(const KernelId& id) override { return AnswerR(Record("AddToIdBatch", {Address(&id)})); }
  int GetDeviceTime() override { return AnswerR(Record("GetDeviceTime", {})); }
  // The time is logged as its int value widened to int64_t; negative values survive unchanged.
  int SetDeviceTime(int time) override { return AnswerR(Record("SetDeviceTime", {Value(time)})); }
  int SupportsDeviceTime() override { return AnswerR(Record("SupportsDeviceTime", {})); }
  int SaveDatabase() override { return AnswerR(Record("SaveDatabase", {})); }
  int DeviceOp2310() override { return AnswerR(Record("DeviceOp2310", {})); }
  int DeviceOp2320() override { return AnswerR(Record("DeviceOp2320", {})); }
  int Eject() override { return AnswerR(Record("Eject", {})); }
  int DeviceOp2400() override { return AnswerR(Record("DeviceOp2400", {})); }
  int SupportsDatabaseTools() override { return AnswerR(Record("SupportsDatabaseTools", {})); }
  int SupportsReorganize() override { return AnswerR(Record("SupportsReorganize", {})); }
  std::string GetRootPath() override { return AnswerT(Record("GetRootPath", {})); }
  // path, record and newId are logged as three addresses. newId is an output reference, but
  // nothing is written to it, so it keeps whatever the caller put there.
  int ImportTrackFile(std::string_view path, const _AUDIODATA& record, KernelId& newId) override { return AnswerR(Record("ImportTrackFile", {Address(path.data()), Address(&record), Address(&newId)})); }
  int RelocateTrackFile(const KernelId& id, int flag) override { return AnswerR(Record("RelocateTrackFile", {Address(&id), Value(flag)})); }
  int ClearDatabase() override { return AnswerR(Record("ClearDatabase", {})); }
  int GetDeviceChangeCount() override { return AnswerR(Record("GetDeviceChangeCount", {})); }
  int HasMemorySegments() override { return AnswerR(Record("HasMemorySegments", {})); }
  // Output ids for first/next walks are never filled in. A caller that loops until a non-zero
  // result will see a non-zero answer on every call, so tests should drive a walk only a bounded
  // number of times.
  int GetFirstSegment(KernelId& segment) override { return AnswerR(Record("GetFirstSegment", {Address(&segment)})); }
  int GetNextSegment(KernelId& segment) override { return AnswerR(Record("GetNextSegment", {Address(&segment)})); }
  std::string GetSegmentName(const KernelId& segment) override { return AnswerT(Record("GetSegmentName", {Address(&segment)})); }
  int SelectSegment(const KernelId& segment) override { return AnswerR(Record("SelectSegment", {Address(&segment)})); }
  int SegmentCapability3060() override { return AnswerR(Record("SegmentCapability3060", {})); }
  int SegmentOp3070() override { return AnswerR(Record("SegmentOp3070", {})); }
  int SegmentOp3080() override { return AnswerR(Record("SegmentOp3080", {})); }
  int GetStorageTotalKB() override { return AnswerR(Record("GetStorageTotalKB", {})); }
  int GetStorageFreeKB() override { return AnswerR(Record("GetStorageFreeKB", {})); }
  int SupportsTrackOrder() override { return AnswerR(Record("SupportsTrackOrder", {})); }
  // Both integers are logged by value in the order given, so a test can catch swapped arguments.
  int SegmentOp3120(int value1, int value2) override { return AnswerR(Record("SegmentOp3120", {Value(value1), Value(value2)})); }
  int GetSegmentTotalKB(const KernelId& segment) override { return AnswerR(Record("GetSegmentTotalKB", {Address(&segment)})); }
  int GetSegmentFreeKB(const KernelId& segment) override { return AnswerR(Record("GetSegmentFreeKB", {Address(&segment)})); }
  int GetSegmentUsedKB(const KernelId& segment) override { return AnswerR(Record("GetSegmentUsedKB", {Address(&segment)})); }
  int GetSegmentItemCount(const KernelId& segment) override { return AnswerR(Record("GetSegmentItemCount", {Address(&segment)})); }
  int SegmentOp3170() override { return AnswerR(Record("SegmentOp3170", {})); }
  int SupportsTagSearch() override { return AnswerR(Record("SupportsTagSearch", {})); }
  // Four addresses in order: the output id, then the data pointers of artist, album and genre. A
  // test can tell which text buffer was routed into which search slot.
  int FindTracks(KernelId& first, std::string_view artist, std::string_view album, std::string_view genre) override { return AnswerR(Record("FindTracks", {Address(&first), Address(artist.data()), Address(album.data()), Address(genre.data())})); }
  int FindNextTrack(KernelId& next) override { return AnswerR(Record("FindNextTrack", {Address(&next)})); }
  // The record is an output parameter, but it is left untouched; only its address is logged.
  int GetTrackInfo(const KernelId& id, _AUDIODATA& record) override { return AnswerR(Record("GetTrackInfo", {Address(&id), Address(&record)})); }
  int SetTrackInfo(const KernelId& id, const _AUDIODATA& record) override { return AnswerR(Record("SetTrackInfo", {Address(&id), Address(&record)})); }
  int ReadFileTrackInfo(std::string_view path, _AUDIODATA& record) override { return AnswerR(Record("ReadFileTrackInfo", {Address(path.data()), Address(&record)})); }
  int GetTrackSizeKB(const KernelId& id) override { return AnswerR(Record("GetTrackSizeKB", {Address(&id)})); }
  std::string GetTrackArtist(const KernelId& id) override { return AnswerT(Record("GetTrackArtist", {Address(&id)})); }
  std::string GetTrackAlbum(const KernelId& id) override { return AnswerT(Record("GetTrackAlbum", {Address(&id)})); }
  int GetTrackNumber(const KernelId& id) override { return AnswerR(Record("GetTrackNumber", {Address(&id)})); }
  std::string GetTrackTitle(const KernelId& id) override { return AnswerT(Record("GetTrackTitle", {Address(&id)})); }
  int GetTrackCodec(const KernelId& id) override { return AnswerR(Record("GetTrackCodec", {Address(&id)})); }
  int GetTrackLength(const KernelId& id) override { return AnswerR(Record("GetTrackLength", {Address(&id)})); }
  int GetTrackBitrate(const KernelId& id) override { return AnswerR(Record("GetTrackBitrate", {Address(&id)})); }
  int GetTrackValue4140(const KernelId& id) override { return AnswerR(Record("GetTrackValue4140", {Address(&id)})); }
  // Returns "GetTrackText4150!", so the text differs from that of GetTrackText4160 and each can be
  // traced separately.
  std::string GetTrackText4150(const KernelId& id) override { return AnswerT(Record("GetTrackText4150", {Address(&id)})); }
  std::string GetTrackText4160(const KernelId& id) override { return AnswerT(Record("GetTrackText4160", {Address(&id)})); }
  int GetTrackLocked(const KernelId& id) override { return AnswerR(Record("GetTrackLocked", {Address(&id)})); }
  std::string BuildTrackFileName(const KernelId& id) override { return AnswerT(Record("BuildTrackFileName", {Address(&id)})); }
  int SetTrackArtist(const KernelId& id, std::string_view artist) override { return AnswerR(Record("SetTrackArtist", {Address(&id), Address(artist.data())})); }
  int SetTrackAlbum(const KernelId& id, std::string_view album) override { return AnswerR(Record("SetTrackAlbum", {Address(&id), Address(album.data())})); }
  // The id is logged by address, then the track number by value, so args has exactly two entries.
  int SetTrackNumber(const KernelId& id, int number) override { return AnswerR(Record("SetTrackNumber", {Address(&id), Value(number)})); }
  int SetTrackTitle(const KernelId& id, std::string_view title) override { return AnswerR(Record("SetTrackTitle", {Address(&id), Address(title.data())})); }
  // The parameter is named year but is logged under the operation name SetTrackValue4230; tests
  // must match on that name.
  int SetTrackValue4230(const KernelId& id, int year) override { return AnswerR(Record("SetTrackValue4230", {Address(&id), Value(year)})); }
  int SetTrackText4240(const KernelId& id, std::string_view genre) override { return AnswerR(Record("SetTrackText4240", {Address(&id), Address(genre.data())})); }
  int SetTrackText4250(const KernelId& id, std::string_view comment) override { return AnswerR(Record("SetTrackText4250", {Address(&id), Address(comment.data())})); }
  // The text field is an output reference that is never written; only where it lives is recorded.
  int GetFirstArtist(KernelTextField& artist) override { return AnswerR(Record("GetFirstArtist", {Address(&artist)})); }
  int GetNextArtist(KernelTextField& artist) override { return AnswerR(Record("GetNextArtist", {Address(&artist)})); }
  // The output field comes first, then the artist filter's data pointer, matching the parameter
  // order.
  int GetFirstAlbum(KernelTextField& album, std::string_view artist) override { return AnswerR(Record("GetFirstAlbum", {Address(&album), Address(artist.data())})); }
  int GetNextAlbum(KernelTextField& album) override { return AnswerR(Record("GetNextAlbum", {Address(&album)})); }
  int GetFirstGenre(KernelTextField& genre) override { return AnswerR(Record("GetFirstGenre", {Address(&genre)})); }
  int GetNextGenre(KernelTextField& genre) override { return AnswerR(Record("GetNextGenre", {Address(&genre)})); }
  int SupportsQuery() override { return AnswerR(Record("SupportsQuery", {})); }
  // The SQL text is logged only as a data pointer, followed by the address of the output id.
  int RunQuery(std::string_view sql, KernelId& first) override { return AnswerR(Record("RunQuery", {Address(sql.data()), Address(&first)})); }
  // Logs the SQL pointer, then the delivery mode and owner thread by value. The returned integer
  // acts as a ticket that a test can pass back to GetQueryAnswer and then compare against args[0]
  // there.
  int StartQuery(std::string_view sql, int delivery, int ownerThread) override {
    return AnswerR(Record("StartQuery", {Address(sql.data()), Value(delivery), Value(ownerThread)}));
  }
  // The ticket is logged by value, so it can be checked against the answer StartQuery returned
  // earlier.
  int GetQueryAnswer(int ticket, KernelId& first) override { return AnswerR(Record("GetQueryAnswer", {Value(ticket), Address(&first)})); }
  int GetNextQueryResult(KernelId& next) override { return AnswerR(Record("GetNextQueryResult", {Address(&next)})); }
  // A text answer, unlike GetNextQueryResult's integer answer, even though both advance a query.
  std::string GetNextQueryResults() override { return AnswerT(Record("GetNextQueryResults", {})); }
  int FindTrackByHash(std::string_view hash, KernelId& id) override { return AnswerR(Record("FindTrackByHash", {Address(hash.data()), Address(&id)})); }
  int SyncPhotos(int option) override { return AnswerR(Record("SyncPhotos", {Value(option)})); }
  int SupportsFileTransfer() override { return AnswerR(Record("SupportsFileTransfer", {})); }
  // The window identifier is logged through Value, so it is stored as whatever int64_t it converts
  // to.
  int SetProgressWindow(WindowId window) override { return AnswerR(Record("SetProgressWindow", {Value(window)})); }
  int AddNotifyWindow(WindowId window) override { return AnswerR(Record("AddNotifyWindow", {Value(window)})); }
  // Same argument shape as ImportTrackFile, but it is logged under its own name and has its own
  // answer, so the two calls cannot be confused in the log.
  int AddTrackFile(std::string_view path, const _AUDIODATA& record, KernelId& newId) override { return AnswerR(Record("AddTrackFile", {Address(path.data()), Address(&record), Address(&newId)})); }
  int AddDataFile(std::string_view path, const KernelId& folder, KernelId& newId) override { return AnswerR(Record("AddDataFile", {Address(path.data()), Address(&folder), Address(&newId)})); }
  // Logs the id address, the target path's data pointer and the option value, in that order.
  int CopyTrackFromDevice(const KernelId& id, std::string_view targetPath, int option) override { return AnswerR(Record("CopyTrackFromDevice", {Address(&id), Address(targetPath.data()), Value(option)})); }
  int TransferOp5070(const KernelId& id, std::string_view text) override { return AnswerR(Record("TransferOp5070", {Address(&id), Address(text.data())})); }
  int TransferCapability5080() override { return AnswerR(Record("TransferCapability5080", {})); }
  int TransferCapability5090() override { return AnswerR(Record("TransferCapability5090", {})); }
  // Void, so it is logged only; callers cannot observe any answer from it.
  void TransferOp5100() override { Record("TransferOp5100", {}); }
  int SupportsPlayOnComputer() override { return AnswerR(Record("SupportsPlayOnComputer", {})); }
  std::string GetTrackFilePath(const KernelId& id) override { return AnswerT(Record("GetTrackFilePath", {Address(&id)})); }
  // Only the record's address is logged; the record itself is not copied.
  int AddTrackRecord(const _AUDIODATA& record) override { return AnswerR(Record("AddTrackRecord", {Address(&record)})); }
  std::string GetFamilyCode(const KernelId& id) override { return AnswerT(Record("GetFamilyCode", {Address(&id)})); }
  int TransferCapability5120() override { return AnswerR(Record("TransferCapability5120", {})); }
  int SupportsCopyToComputer() override { return AnswerR(Record("SupportsCopyToComputer", {})); }
  int SupportsAudio() override { return AnswerR(Record("SupportsAudio", {})); }
  int GetFirstTrack(KernelId& id) override { return AnswerR(Record("GetFirstTrack", {Address(&id)})); }
  int GetNextTrack(KernelId& id) override { return AnswerR(Record("GetNextTrack", {Address(&id)})); }
  int GetAudioTotalKB() override { return AnswerR(Record("GetAudioTotalKB", {})); }
  int DeleteTrack(const KernelId& id) override { return AnswerR(Record("DeleteTrack", {Address(&id)})); }
  std::string GetTrackItemName(const KernelId& id) override { return AnswerT(Record("GetTrackItemName", {Address(&id)})); }
  int TrackOp6070(const KernelId& id) override { return AnswerR(Record("TrackOp6070", {Address(&id)})); }
  int GetFirstTrackInfo(KernelId& id, _AUDIODATA& record) override { return AnswerR(Record("GetFirstTrackInfo", {Address(&id), Address(&record)})); }
  int GetNextTrackInfo(KernelId& id, _AUDIODATA& record) override { return AnswerR(Record("GetNextTrackInfo", {Address(&id), Address(&record)})); }
  // Logs the two integers by value first, then the addresses of scope and the output area,
  // following parameter order. The area is never filled in.
  int GetTrackRecords(int walk, int start, const KernelId& scope, KdpRecordArea& area) override {
    return AnswerR(Record("GetTrackRecords", {Value(walk), Value(start), Address(&scope), Address(&area)}));
  }
  int SetTrackArtworkState(const KernelId& id, int state) override { return AnswerR(Record("SetTrackArtworkState", {Address(&id), Value(state)})); }
  int ClearArtworkDatabase() override { return AnswerR(Record("ClearArtworkDatabase", {})); }
  int GetTrackArtworkState(const KernelId& id) override { return AnswerR(Record("GetTrackArtworkState", {Address(&id)})); }
  int SupportsDataFiles() override { return AnswerR(Record("SupportsDataFiles", {})); }
  int DataCapability7011() override { return AnswerR(Record("DataCapability7011", {})); }
  int GetDataRoot(KernelId& root) override { return AnswerR(Record("GetDataRoot", {Address(&root)})); }
  // The folder and child are logged by address. The same folder object across first/next calls
  // shows up as an equal args[0].
  int GetFirstDataChild(const KernelId& folder, KernelId& child) override { return AnswerR(Record("GetFirstDataChild", {Address(&folder), Address(&child)})); }
  int GetNextDataChild(const KernelId& folder, KernelId& child) override { return AnswerR(Record("GetNextDataChild", {Address(&folder), Address(&child)})); }
  int GetDataTotalKB() override { return AnswerR(Record("GetDataTotalKB", {})); }
  int DeleteDataItem(const KernelId& id) override { return AnswerR(Record("DeleteDataItem", {Address(&id)})); }
  int GetDataValue7170() override { return AnswerR(Record("GetDataValue7170", {})); }
  std::string GetDataItemName(const KernelId& id) override { return AnswerT(Record("GetDataItemName", {Address(&id)})); }
  int GetDataItemSizeKB(const KernelId& id) override { return AnswerR(Record("GetDataItemSizeKB", {Address(&id)})); }
  int IsDataFolder(const KernelId& id) override { return AnswerR(Record("IsDataFolder", {Address(&id)})); }
  // Name pointer, parent address, output id address. No folder is created, and newId keeps its
  // prior contents.
  int CreateDataFolder(std::string_view name, const KernelId& parent, KernelId& newId) override { return AnswerR(Record("CreateDataFolder", {Address(name.data()), Address(&parent), Address(&newId)})); }
  int GetDataItemValue7100(const KernelId& id) override { return AnswerR(Record("GetDataItemValue7100", {Address(&id)})); }
  int GetDataItemValue7110(const KernelId& id) override { return AnswerR(Record("GetDataItemValue7110", {Address(&id)})); }
  int DataItemOp7120(const KernelId& id) override { return AnswerR(Record("DataItemOp7120", {Address(&id)})); }
  int DataItemOp7130(const KernelId& id, std::string_view text) override { return AnswerR(Record("DataItemOp7130", {Address(&id), Address(text.data())})); }
  int DataItemOp7140(const KernelId& id, std::string_view text) override { return AnswerR(Record("DataItemOp7140", {Address(&id), Address(text.data())})); }
  int DataItemOp7150(const KernelId& id, const KernelId& other) override { return AnswerR(Record("DataItemOp7150", {Address(&id), Address(&other)})); }
  // The second id is a non-const output reference, but like the others it is only logged by
  // address.
  int DataItemOp7160(const KernelId& id, KernelId& other) override { return AnswerR(Record("DataItemOp7160", {Address(&id), Address(&other)})); }
  int SupportsDataFolder() override { return AnswerR(Record("SupportsDataFolder", {})); }
  std::string GetDataFolderPath() override { return AnswerT(Record("GetDataFolderPath", {})); }
  int SupportsPlaylists() override { return AnswerR(Record("SupportsPlaylists", {})); }
  int GetFirstPlaylist(KernelId& playlist) override { return AnswerR(Record("GetFirstPlaylist", {Address(&playlist)})); }
  int GetNextPlaylist(KernelId& playlist) override { return AnswerR(Record("GetNextPlaylist", {Address(&playlist)})); }
  // The name pointer comes first, then the new-id address; the returned number is a fixed answer
  // for the operation, not a real id.
  int CreatePlaylist(std::string_view name, KernelId& newId) override { return AnswerR(Record("CreatePlaylist", {Address(name.data()), Address(&newId)})); }
  int DeletePlaylist(const KernelId& playlist) override { return AnswerR(Record("DeletePlaylist", {Address(&playlist)})); }
  int GetFirstPlaylistItem(const KernelId& playlist, KernelId& item) override { return AnswerR(Record("GetFirstPlaylistItem", {Address(&playlist), Address(&item)})); }
  int GetNextPlaylistItem(const KernelId& playlist, KernelId& item) override { return AnswerR(Record("GetNextPlaylistItem", {Address(&playlist), Address(&item)})); }
  std::string GetPlaylistName(const KernelId& playlist) override { return AnswerT(Record("GetPlaylistName", {Address(&playlist)})); }
  int RenamePlaylist(const KernelId& playlist, std::string_view name) override { return AnswerR(Record("RenamePlaylist", {Address(&playlist), Address(name.data())})); }
  int AddBatchToPlaylist(const KernelId& playlist) override { return AnswerR(Record("AddBatchToPlaylist", {Address(&playlist)})); }
  int RemoveBatchFromPlaylist(const KernelId& playlist) override { return AnswerR(Record("RemoveBatchFromPlaylist", {Address(&playlist)})); }
  // Logs the playlist address followed by three values, for four entries in all, so a test can
  // check the order of all three integers.
  int MovePlaylistItems(const KernelId& playlist, int value1, int value2, int value3) override { return AnswerR(Record("MovePlaylistItems", {Address(&playlist), Value(value1), Value(value2), Value(value3)})); }
  int ShufflePlaylist(const KernelId& playlist) override { return AnswerR(Record("ShufflePlaylist", {Address(&playlist)})); }
  // The sort key is logged by value after the playlist address.
  int SortPlaylist(const KernelId& playlist, int key) override { return AnswerR(Record("SortPlaylist", {Address(&playlist), Value(key)})); }
  // Returns 0 without recording. These four walkers never appear in calls, and 0 can never come
  // from AnswerFor, whose smallest answer is 1.
  int FirstPlaylistEntry(KernelId& /*playlist*/) override { return 0; }
  // Also records nothing and answers 0, so a caller's walk stops here if it treats 0 as the end.
  int NextPlaylistEntry(KernelId& /*playlist*/) override { return 0; }
  // Records nothing and answers 0; both references are left untouched.
  int FirstPlaylistItemEntry(const KernelId& /*playlist*/, KernelId& /*item*/) override { return 0; }
  // Records nothing and answers 0, like the other three entry walkers.
  int NextPlaylistItemEntry(const KernelId& /*playlist*/, KernelId& /*item*/) override { return 0; }
  int GetTrackPlaylistCount(const KernelId& track) override { return AnswerR(Record("GetTrackPlaylistCount", {Address(&track)})); }
  std::string GetTrackPlaylistNames(const KernelId& track) override { return AnswerT(Record("GetTrackPlaylistNames", {Address(&track)})); }
  std::string GetDeviceAppDataPath() override { return AnswerT(Record("GetDeviceAppDataPath", {})); }
  int SupportsDevicePlayback() override { return AnswerR(Record("SupportsDevicePlayback", {})); }
  int GetVolume() override { return AnswerR(Record("GetVolume", {})); }
  // The volume is logged by value, including out-of-range numbers, since nothing here checks it.
  int SetVolume(int volume) override { return AnswerR(Record("SetVolume", {Value(volume)})); }
  int SetMute(int mute) override { return AnswerR(Record("SetMute", {Value(mute)})); }
  int IsMuted() override { return AnswerR(Record("IsMuted", {})); }
  // Void, so it is logged only.
  void SaveVolumeSetting() override { Record("SaveVolumeSetting", {}); }
  int PlayTrack(const KernelId& track) override { return AnswerR(Record("PlayTrack", {Address(&track)})); }
  int StopPlayback() override { return AnswerR(Record("StopPlayback", {})); }
  int IsPaused() override { return AnswerR(Record("IsPaused", {})); }
  int SetPaused(int paused) override { return AnswerR(Record("SetPaused", {Value(paused)})); }
  int GetFirstQueueItem(KernelId& item) override { return AnswerR(Record("GetFirstQueueItem", {Address(&item)})); }
  int GetNextQueueItem(KernelId& item) override { return AnswerR(Record("GetNextQueueItem", {Address(&item)})); }
  int EnqueueTrack(const KernelId& track) override { return AnswerR(Record("EnqueueTrack", {Address(&track)})); }
  int RemoveFromQueue(const KernelId& track) override { return AnswerR(Record("RemoveFromQueue", {Address(&track)})); }
  int ClearQueue() override { return AnswerR(Record("ClearQueue", {})); }
  int ShuffleQueue() override { return AnswerR(Record("ShuffleQueue", {})); }
  // from and to are logged by value in that order.
  int MoveQueueItem(int from, int to) override { return AnswerR(Record("MoveQueueItem", {Value(from), Value(to)})); }
  int GetQueuePosition() override { return AnswerR(Record("GetQueuePosition", {})); }
  int SetQueuePositionToTrack(const KernelId& track) override { return AnswerR(Record("SetQueuePositionToTrack", {Address(&track)})); }
  int SetQueuePosition(int position) override { return AnswerR(Record("SetQueuePosition", {Value(position)})); }
  int PlayCurrentQueueItem() override { return AnswerR(Record("PlayCurrentQueueItem", {})); }
  int PlayNextQueueItem() override { return AnswerR(Record("PlayNextQueueItem", {})); }
  int PlayPreviousQueueItem() override { return AnswerR(Record("PlayPreviousQueueItem", {})); }
  int SupportsFmPresets() override { return AnswerR(Record("SupportsFmPresets", {})); }
  int FmPresetOp10020(const KernelId& preset) override { return AnswerR(Record("FmPresetOp10020", {Address(&preset)})); }
  int FmPresetOp10030(int value) override { return AnswerR(Record("FmPresetOp10030", {Value(value)})); }
  int FmPresetOp10040(const KernelId& preset) override { return AnswerR(Record("FmPresetOp10040", {Address(&preset)})); }
  int GetFirstFmPreset(KernelId& preset) override { return AnswerR(Record("GetFirstFmPreset", {Address(&preset)})); }
  int GetNextFmPreset(KernelId& preset) override { return AnswerR(Record("GetNextFmPreset", {Address(&preset)})); }
  int GetFmPresetFrequency(const KernelId& preset) override { return AnswerR(Record("GetFmPresetFrequency", {Address(&preset)})); }
  // The preset is logged by address, then the frequency by value.
  int SetFmPresetFrequency(const KernelId& preset, int frequency) override { return AnswerR(Record("SetFmPresetFrequency", {Address(&preset), Value(frequency)})); }
  int SupportsNotes() override { return AnswerR(Record("SupportsNotes", {})); }
  int GetNotesRoot(KernelId& root) override { return AnswerR(Record("GetNotesRoot", {Address(&root)})); }
  int GetFirstNoteChild(const KernelId& folder, KernelId& child) override { return AnswerR(Record("GetFirstNoteChild", {Address(&folder), Address(&child)})); }
  int GetNextNoteChild(const KernelId& folder, KernelId& child) override { return AnswerR(Record("GetNextNoteChild", {Address(&folder), Address(&child)})); }
  std::string GetNoteItemName(const KernelId& id) override { return AnswerT(Record("GetNoteItemName", {Address(&id)})); }
  int NoteOp11140(const KernelId& id) override { return AnswerR(Record("NoteOp11140", {Address(&id)})); }
  // Name pointer, folder address, output id address, in parameter order.
  int CreateNote(std::string_view name, const KernelId& folder, KernelId& newId) override { return AnswerR(Record("CreateNote", {Address(name.data()), Address(&folder), Address(&newId)})); }
  int DeleteNote(const KernelId& id) override { return AnswerR(Record("DeleteNote", {Address(&id)})); }
  int RenameNoteItem(const KernelId& id, std::string_view name) override { return AnswerR(Record("RenameNoteItem", {Address(&id), Address(name.data())})); }
  int GetNoteItemKind(const KernelId& id) override { return AnswerR(Record("GetNoteItemKind", {Address(&id)})); }
  int CreateNoteFolder(std::string_view name, const KernelId& parent, KernelId& newId) override { return AnswerR(Record("CreateNoteFolder", {Address(name.data()), Address(&parent), Address(&newId)})); }
  int DeleteNoteFolder(const KernelId& id) override { return AnswerR(Record("DeleteNoteFolder", {Address(&id)})); }
  // Returns "ReadNote!" regardless of which id was asked for; only the id's address shows in the
  // log.
  std::string ReadNote(const KernelId& id) override { return AnswerT(Record("ReadNote", {Address(&id)})); }
  // The note text is logged by data pointer only, so its content is not kept.
  int WriteNote(const KernelId& id, std::string_view text) override { return AnswerR(Record("WriteNote", {Address(&id), Address(text.data())})); }
  int SupportsContacts() override { return AnswerR(Record("SupportsContacts", {})); }
  int GetContactsRoot(KernelId& root) override { return AnswerR(Record("GetContactsRoot", {Address(&root)})); }
  int GetFirstContactChild(const KernelId& folder, KernelId& child) override { return AnswerR(Record("GetFirstContactChild", {Address(&folder), Address(&child)})); }
  int GetNextContactChild(const KernelId& folder, KernelId& child) override { return AnswerR(Record("GetNextContactChild", {Address(&folder), Address(&child)})); }
  std::string GetContactItemName(const KernelId& id) override { return AnswerT(Record("GetContactItemName", {Address(&id)})); }
  int ContactOp12140(const KernelId& id) override { return AnswerR(Record("ContactOp12140", {Address(&id)})); }
  // Four entries: the name's data pointer, then the addresses of contact, folder and the output
  // id.
  int CreateContact(std::string_view name, const KernelContact& contact, const KernelId& folder, KernelId& newId) override { return AnswerR(Record("CreateContact", {Address(name.data()), Address(&contact), Address(&folder), Address(&newId)})); }
  int DeleteContact(const KernelId& id) override { return AnswerR(Record("DeleteContact", {Address(&id)})); }
  int RenameContactItem(const KernelId& id, std::string_view name) override { return AnswerR(Record("RenameContactItem", {Address(&id), Address(name.data())})); }
  int GetContactItemKind(const KernelId& id) override { return AnswerR(Record("GetContactItemKind", {Address(&id)})); }
  int CreateContactFolder(std::string_view name, const KernelId& parent, KernelId& newId) override { return AnswerR(Record("CreateContactFolder", {Address(name.data()), Address(&parent), Address(&newId)})); }
  int DeleteContactFolder(const KernelId& id) override { return AnswerR(Record("DeleteContactFolder", {Address(&id)})); }
  // The contact is an output reference that is never filled in; only its address is logged.
  int ReadContact(const KernelId& id, KernelContact& contact) override { return AnswerR(Record("ReadContact", {Address(&id), Address(&contact)})); }
  int WriteContact(const KernelId& id, const KernelContact& contact) override { return AnswerR(Record("WriteContact", {Address(&id), Address(&contact)})); }
  // Last recorded operation; an integer answer like the other capability queries.
  int Capability13010() override { return AnswerR(Record("Capability13010", {})); }

 private:
  // Turns a pointer into an integer through uintptr_t so addresses fit the same int64_t vector as
  // values. Tests compare these against the addresses of their own objects converted the same way.
  static int64_t Address(const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); }
  // Identity widening that marks an argument as logged by value rather than by address; it exists
  // only so each call site reads uniformly.
  static int64_t Value(int64_t v) { return v; }
  // Takes args by value so the braced list at each call site can be moved into the log without a
  // copy.
  std::string_view Record(std::string_view name, std::vector<int64_t> args) {
    // The name is copied into a std::string because the view may refer to storage that does not
    // outlive the call.
    calls.push_back({std::string(name), std::move(args)});
    // Returns the caller's own view, which points to a string literal at every call site here, so
    // AnswerR/AnswerT can use it right away.
    return name;
  }
  // Non-static wrapper so each override reads AnswerR(Record(...)). Record is evaluated first as
  // the argument, which puts the log entry in place before the answer is computed.
  int AnswerR(std::string_view name) { return AnswerFor(name); }
  // Text counterpart of AnswerR: builds the name-plus-"!" answer from the name just recorded.
  std::string AnswerT(std::string_view name) { return TextFor(name); }
};

}  // namespace hub::test
