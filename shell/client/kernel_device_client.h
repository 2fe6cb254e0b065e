// KernelDeviceClient: a KernelDevice whose every operation is one request to
// the manager through the shared KDP block. One object per process; any
// thread may call it. Requests of all threads and of all client processes are
// serialised (an in-process lock and a file lock a dying client releases).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <set>
#include <span>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/kdp_block.h"
#include "common/kdp_request_table.h"
#include "common/kernel_device.h"
#include "platform/kernel/critical_section.h"
#include "platform/kernel/named_mutex.h"
#include "platform/kernel/named_semaphore.h"
#include "platform/kernel/shared_mapping.h"
#include "platform/window/window.h"
#include "shell/client/kernel_device_client_exception.h"

namespace hub {

inline constexpr uint32_t kKdpRequestMessage = 0x464;  // WM_USER + 100
inline constexpr uint32_t kKdpPreTimeoutMs = 7000;
inline constexpr uint32_t kKdpCompletionTimeoutMs = 60000;
inline constexpr uint32_t kKdpNoTimeout = 0xFFFFFFFF;
// While waiting for an answer the client looks this often whether the manager still lives.
inline constexpr uint32_t kKdpLivenessSliceMs = 100;
// A query's client is told when its answer is ready; it asks anyway after
// this long, for a manager that tells nothing.
inline constexpr uint32_t kQueryAskAgainMs = 1000;
// The answer segments of this many querying threads stay mapped between
// their queries; a thread beyond them maps its own again.
inline constexpr size_t kMaxKeptAnswerHomes = 16;
inline constexpr size_t kCapabilityCount = 18;

// One argument of a proxied operation, bound to the next field of the
// opcode's row. Inputs are written before the send; outputs are cleared
// before it and copied to the caller after a good reply.
struct KdpArg {
  enum class Kind : uint8_t { Int, Text, IdIn, IdOut, TrackIn, TrackOut, ContactIn, ContactOut, TextFieldOut, Records };
  Kind kind = Kind::Int;
  int value = 0;  // Int
  std::string_view text{};
  const void* in = nullptr;
  void* out = nullptr;
};

inline KdpArg MakeKdpArg(int v) { return {.kind = KdpArg::Kind::Int, .value = v}; }
inline KdpArg MakeKdpArg(WindowId v) { return {.kind = KdpArg::Kind::Int, .value = static_cast<int>(v)}; }
inline KdpArg MakeKdpArg(std::string_view t) { return {.kind = KdpArg::Kind::Text, .text = t}; }
inline KdpArg MakeKdpArg(const KernelId& id) { return {.kind = KdpArg::Kind::IdIn, .in = &id}; }
inline KdpArg MakeKdpArg(KernelId& id) { return {.kind = KdpArg::Kind::IdOut, .out = &id}; }
inline KdpArg MakeKdpArg(const _AUDIODATA& r) { return {.kind = KdpArg::Kind::TrackIn, .in = &r}; }
inline KdpArg MakeKdpArg(_AUDIODATA& r) { return {.kind = KdpArg::Kind::TrackOut, .out = &r}; }
inline KdpArg MakeKdpArg(const KernelContact& c) { return {.kind = KdpArg::Kind::ContactIn, .in = &c}; }
inline KdpArg MakeKdpArg(KernelContact& c) { return {.kind = KdpArg::Kind::ContactOut, .out = &c}; }
inline KdpArg MakeKdpArg(KernelTextField& f) { return {.kind = KdpArg::Kind::TextFieldOut, .out = &f}; }
// The record area goes out as the caller filled it and comes back as answered.
inline KdpArg MakeKdpArg(KdpRecordArea& a) { return {.kind = KdpArg::Kind::Records, .in = &a, .out = &a}; }

struct KdpReply {
  int32_t r = 0;
  std::string text;
};

class KernelDeviceClient : public KernelDevice {
 public:
  // Reads Gen_DisableManagerTimeout once; a non-zero value lifts the
  // completion time-out.
  KernelDeviceClient();
  // Unmaps the block: no request can be inside it once the object dies.
  ~KernelDeviceClient() override;

  // Binds to the manager: stores the number and ids, finds the manager's
  // window (the given one, else by class) and maps its block. 1 on success;
  // 0 leaves the client unable to send until a later Attach or Reconnect.
  int Attach(uint32_t deviceNumber, const KernelId& idA, const KernelId& idB, platform::WindowHandle window);
  // Finds a restarted manager again, keeping number, ids and the connected
  // flag. The replaced view is released at once: it is swapped under the
  // request lock, so no request is inside it.
  int Reconnect();
  uint32_t GetDeviceNumber() const { return deviceNumber_; }
  uint32_t CompletionTimeoutMs() const { return completionTimeout_; }
  // Tests shorten the completion wait instead of waiting a minute.
  void SetCompletionTimeoutForTesting(uint32_t ms) { completionTimeout_ = ms; }
  void SetPreTimeoutForTesting(uint32_t ms) { preTimeout_ = ms; }
  // The caller id written into every request, which keys this client's walks
  // on the device (default: the requesting thread's id). kdpcall gives its
  // session's, so the calls of one terminal session continue one walk.
  void SetCallerId(uint32_t id) { callerId_ = id; }

  // Driver error of the last failed low-level copy, as the block held it when
  // this process's last request was answered (another client's request may
  // have written the block since).
  uint32_t GetLastErrorCode() const;
  // The manager's window still exists (call on the thread that makes the requests).
  bool ManagerAlive() const { return managerWindow_ != 0 && platform::IsWindowAlive(managerWindow_); }
  std::string GetLastErrorText() const;

  // Shows a caught failure in an information box with a context sentence.
  void ReportDeviceException(std::string_view context, const std::exception& failure) const;

  // Fills the capability cache when it is out of date; failures keep it dirty.
  void RefreshCapabilities();

  // One request by opcode with raw arguments, as the proxies send it: for
  // tools and tests that name operations by opcode. Throws
  // KernelDeviceClientException.
  KdpReply Request(uint32_t opcode, std::span<const KdpArg> args);

  // --- Operations answered without a request (besides the base's locals). ---
  int FirstPlaylistEntry(KernelId& /*playlist*/) override { return 0; }
  int NextPlaylistEntry(KernelId& /*playlist*/) override { return 0; }
  int FirstPlaylistItemEntry(const KernelId& /*playlist*/, KernelId& /*item*/) override { return 0; }
  int NextPlaylistItemEntry(const KernelId& /*playlist*/, KernelId& /*item*/) override { return 0; }

  int HasMemorySegments() override { return Capability(0); }
  int SegmentCapability3060() override { return Capability(1); }
  int SupportsTrackOrder() override { return Capability(2); }
  int SupportsTagSearch() override { return Capability(3); }
  int SupportsQuery() override { return Capability(4); }
  bool TakeQueryResultIds(std::vector<uint64_t>& ids) override;
  int SupportsFileTransfer() override { return Capability(5); }
  int TransferCapability5120() override { return Capability(6); }
  int SupportsCopyToComputer() override { return Capability(7); }
  int SupportsPlayOnComputer() override { return Capability(8); }
  int SupportsAudio() override { return Capability(9); }
  int SupportsDataFiles() override { return Capability(10); }
  int DataCapability7011() override { return Capability(11); }
  int SupportsPlaylists() override { return Capability(12); }
  int SupportsDevicePlayback() override { return Capability(13); }
  int SupportsFmPresets() override { return Capability(14); }
  int SupportsNotes() override { return Capability(15); }
  int SupportsContacts() override { return Capability(16); }
  int Capability13010() override { return Capability(17); }

  // --- Request proxies: one request each, marshalled by the request table. ---
#define HUB_KDP_PROXY(ret, name, params, op, args) ret name params override;
#define HUB_KDP_PROXY_ZERO HUB_KDP_PROXY
#define HUB_KDP_PROXY_OWN HUB_KDP_PROXY
#include "shell/client/kernel_device_client_proxies.inc"
#undef HUB_KDP_PROXY
#undef HUB_KDP_PROXY_ZERO
#undef HUB_KDP_PROXY_OWN

  // The capability opcodes in the order the refresh asks them.
  static const std::array<uint32_t, kCapabilityCount>& CapabilityOpcodes();
  // Requests this process's clients have sent (tests count them per file sent).
  static uint64_t RequestsSent();

 private:
  // The next batch of a walk of track records, asked for as soon as the one
  // before it is answered, so the manager fills it while the caller reads
  // that one. By caller: each keeps its own walk.
  struct BatchAhead {
    int walk = 0;
    KernelId scope;
    uint64_t made = 0;
    std::unique_ptr<KdpRecordArea> area;
    std::future<int> result;  // the request's answer or its failure
  };
  int Capability(size_t index);
  int GetTrackRecordsOfWalk(int walk, int start, const KernelId& scope, KdpRecordArea& area) override;
  // Takes the caller's batch asked ahead, if any, out of the list.
  std::optional<BatchAhead> TakeBatchAhead(uint32_t caller);
  // One request; `byTable` applies the row's reply check (the capability
  // refresh checks nothing). `caller`: the caller id to write, when not the
  // one SetCallerId gave or the requesting thread's.
  KdpReply Exchange(uint32_t opcode, std::span<const KdpArg> args, bool byTable, uint32_t caller = 0);
  // The caller id a request of this thread carries.
  uint32_t CallerOf() const;
  // Asks for the next batch of `caller`'s walk of track records on a thread
  // of its own, and returns once that request holds the request lock: it is
  // this client's next request, so nothing the caller asks meanwhile moves
  // the walk under it.
  void FetchAhead(uint32_t caller, int walk, const KernelId& scope);
  // Waits for every batch asked ahead (before the block goes).
  void DropBatchesAhead();
  // The ids of a delivered answer, walked here by the caller that ran it
  // until its next query (none left once read: the manager keeps none).
  struct DeliveredResults {
    std::vector<uint64_t> ids;
    size_t cursor = 1;  // the first went with the answer
  };
  // Reads the answer of `ticket` from `caller`'s home segment (or, for one
  // too large for it, from its own) and marks it taken: the count (its first
  // id into `first`, the rest the caller's to walk here), or nullopt when it
  // is not there (not done, not delivered, or not readable: the answer is
  // then asked for).
  std::optional<int> TakeDeliveredAnswer(uint32_t caller, int ticket, KernelId& first);
  // `caller`'s home segment, kept mapped from one query to the next (opened
  // when `open` and not kept yet); null when there is none.
  std::shared_ptr<platform::SharedMapping> AnswerHome(uint32_t caller, bool open);
  // The semaphore the manager releases when a query of `caller` is answered
  // (or room is made for one), made before the caller's first StartQuery;
  // null when it cannot be made (the answer is then asked for after each
  // liveness slice).
  platform::NamedSemaphore* QueryAnswerSemaphore(uint32_t caller);
  // Waits, without the request lock, until `ready` is released or
  // kQueryAskAgainMs passed; throws when `deadline` (a tick count) passed or
  // the manager is gone.
  void WaitForQuerySignal(platform::NamedSemaphore* ready, uint64_t deadline);
  template <class Ret, class... A>
  Ret Forward(uint32_t opcode, A&&... args) {
    const std::array<KdpArg, sizeof...(A)> marshalled{MakeKdpArg(args)...};
    KdpReply reply = Request(opcode, marshalled);
    if constexpr (std::is_void_v<Ret>) {
      return;
    } else if constexpr (std::is_same_v<Ret, std::string>) {
      return std::move(reply.text);
    } else {
      return reply.r;
    }
  }
  // One exchange of the filled block with the manager (locks held).
  void Transact(KdpBlock& block);
  // Throws the manager's error; shows its notice.
  void CheckReply(const KdpBlock& block);
  [[noreturn]] void ThrowNotRunning() const;
  [[noreturn]] void ThrowBusy(uint32_t opcode) const;
  // The manager is alive but did not take the posted request in time.
  [[noreturn]] void ThrowNotTaken(uint32_t opcode) const;
  void ConnectionCheck() const;
  bool MapBlock();
  void UnmapBlock();
  // The three semaphores, opened once per binding and kept between requests.
  bool OpenSemaphores();

  platform::WindowHandle managerWindow_ = 0;
  int connected_ = 0;
  std::unique_ptr<platform::SharedMapping> view_;
  std::atomic<int> capabilitiesDirty_{1};  // tested without the lock
  mutable platform::CriticalSection requestLock_;
  std::array<uint32_t, kCapabilityCount> capabilities_{};
  uint32_t completionTimeout_ = kKdpCompletionTimeoutMs;
  uint32_t preTimeout_ = kKdpPreTimeoutMs;

  uint32_t deviceNumber_ = 0;
  uint32_t callerId_ = 0;  // 0: the requesting thread's id
  KdpBlock privateBlock_;
  KdpBlock* block_ = &privateBlock_;
  // Guards the view against a swap.
  mutable std::mutex viewMutex_;
  // The driver error of this process's last answered request.
  mutable std::mutex errorMutex_;
  uint32_t lastErrorCode_ = 0;
  std::string lastErrorText_;
  std::unique_ptr<platform::NamedSemaphore> pre_;
  std::unique_ptr<platform::NamedSemaphore> completion_;
  std::unique_ptr<platform::NamedSemaphore> extension_;
  std::unique_ptr<platform::NamedMutex> processLock_;

  std::mutex querySemaphoresMutex_;
  std::map<uint32_t, std::unique_ptr<platform::NamedSemaphore>> querySemaphores_;  // under querySemaphoresMutex_
  std::map<uint32_t, DeliveredResults> delivered_;  // under querySemaphoresMutex_, by caller
  // The callers' home segments, for the callers that queried last.
  struct KeptHome {
    std::shared_ptr<platform::SharedMapping> segment;
    uint64_t lastUse = 0;
  };
  std::map<uint32_t, KeptHome> homes_;  // under querySemaphoresMutex_, by caller
  uint64_t homeUses_ = 0;               // under querySemaphoresMutex_

  std::mutex aheadMutex_;
  std::map<uint32_t, BatchAhead> ahead_;
  uint64_t aheadMade_ = 0;
  // Callers whose batch ahead had to be dropped: their walk's next batch
  // fails as a walk ended by a change would, instead of skipping records.
  std::set<uint32_t> brokenWalks_;
};

}  // namespace hub
