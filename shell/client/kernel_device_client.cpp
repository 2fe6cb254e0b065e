// The client's connection to the manager and the exchange of one request:
// locks, block preparation, the semaphore handshake with its time-outs, and
// the reply check.
#include "shell/client/kernel_device_client.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "common/kdp_sequence.h"
#include "common/product_profile.h"
#include "common/query_runner.h"
#include "common/settings.h"
#include "common/track_records.h"
#include "common/shell_routines.h"
#include "platform/kernel/clock.h"

namespace hub {
namespace {

using Kind = KdpArg::Kind;

constexpr std::array<uint32_t, kCapabilityCount> kCapabilityOpcodes = {
    3010, 3060, 3110, 4010, 4320, 5010, 5120, 5130, 5140, 6010, 7010, 7011, 8010, 9010, 10010, 11010, 12010, 13010};

constexpr uint32_t kMbIconInformation = 0x40;

std::string TimeoutText(uint32_t seconds) {
  char text[160];
  std::snprintf(text, sizeof text,
                "Your device did not complete an operation within %u seconds.\n"
                "This is not a crash.  Contact Quorral for help with this issue.",
                seconds);
  return text;
}

bool Accepts(KdpField field, Kind kind) {
  switch (field) {
    case KdpField::N1:
    case KdpField::N2:
    case KdpField::N3:
    case KdpField::H:
    case KdpField::Zero:
      return kind == Kind::Int;
    case KdpField::S1:
    case KdpField::S2:
    case KdpField::S3:
      return kind == Kind::Text || kind == Kind::TextFieldOut;
    case KdpField::ID1:
    case KdpField::ID2:
      return kind == Kind::IdIn || kind == Kind::IdOut;
    case KdpField::TR:
      return kind == Kind::TrackIn || kind == Kind::TrackOut;
    case KdpField::CR:
      return kind == Kind::ContactIn || kind == Kind::ContactOut;
    case KdpField::LongText:
      return kind == Kind::Text;
    case KdpField::Records:
      return kind == Kind::Records;
  }
  return false;
}

int32_t* IntField(KdpBlock& b, KdpField f) {
  switch (f) {
    case KdpField::N1: return &b.n1;
    case KdpField::N2: return &b.n2;
    case KdpField::N3: return &b.n3;
    case KdpField::H: return reinterpret_cast<int32_t*>(&b.window);
    default: return nullptr;  // Zero: nothing is sent
  }
}

KernelTextField& TextField(KdpBlock& b, KdpField f) {
  return f == KdpField::S1 ? b.s1 : f == KdpField::S2 ? b.s2 : b.s3;
}

KernelId& IdField(KdpBlock& b, KdpField f) { return f == KdpField::ID1 ? b.id1 : b.id2; }

// Checks the proxy's arguments against the opcode's row before anything is
// sent: a mismatch is a programming error of this library, never sent half-built.
void Validate(const KdpRequestRow* row, uint32_t opcode, std::span<const KdpArg> args) {
  auto fail = [&](const char* why) {
    throw std::logic_error("request " + std::to_string(opcode) + ": " + why);
  };
  if (!row) {
    if (args.size() != 0) fail("opcode outside the table takes no arguments");
    return;
  }
  auto fields = row->Args();
  if (fields.size() != args.size()) fail("argument count differs from the table");
  size_t i = 0;
  for (const KdpArg& arg : args) {
    KdpField f = fields[i++];
    if (!Accepts(f, arg.kind)) fail("argument kind differs from the table");
    bool clearsHere = (row->clears == KdpClear::ID1 && f == KdpField::ID1) ||
                      (row->clears == KdpClear::ID2 && f == KdpField::ID2);
    if (clearsHere && arg.kind != Kind::IdOut) fail("the table clears an input id");
  }
}

std::atomic<uint64_t> requestsSent{0};

}  // namespace

const std::array<uint32_t, kCapabilityCount>& KernelDeviceClient::CapabilityOpcodes() { return kCapabilityOpcodes; }

uint64_t KernelDeviceClient::RequestsSent() { return requestsSent.load(std::memory_order_relaxed); }

KernelDeviceClient::KernelDeviceClient() : KernelDevice(nullptr, KernelId(), KernelId()) {
  uint32_t disable = 0;
  ReadSettingDword("Gen_DisableManagerTimeout", disable);
  if (disable != 0) completionTimeout_ = kKdpNoTimeout;
}

KernelDeviceClient::~KernelDeviceClient() {
  DropBatchesAhead();
  UnmapBlock();
}

void KernelDeviceClient::UnmapBlock() {
  std::lock_guard<std::mutex> viewGuard(viewMutex_);
  block_ = &privateBlock_;
  pre_.reset();
  completion_.reset();
  extension_.reset();
  view_.reset();
}

bool KernelDeviceClient::MapBlock() {
  const ProductProfile& profile = TheProductProfile();
  try {
    auto view = platform::SharedMapping::Open(profile.mappingName);
    if (!view || view->size() < kKdpMappingSize) return false;
    if (!processLock_) {
      processLock_ = platform::NamedMutex::Create("KDPREQ" + profile.objectNameCode);
    }
    std::lock_guard<std::mutex> viewGuard(viewMutex_);
    view_ = std::move(view);
    block_ = static_cast<KdpBlock*>(view_->data());
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

int KernelDeviceClient::Attach(uint32_t deviceNumber, const KernelId& idA, const KernelId& idB,
                               platform::WindowHandle window) {
  platform::CriticalSectionGuard guard(requestLock_);
  SetIdentity(idA, idB);
  deviceNumber_ = deviceNumber;
  UnmapBlock();
  managerWindow_ = window;
  if (!platform::IsWindowAlive(managerWindow_))
    managerWindow_ = platform::FindWindowByClass(TheProductProfile().windowClassName);
  if (!platform::IsWindowAlive(managerWindow_)) return 0;
  if (!MapBlock()) return 0;
  connected_ = 1;
  return 1;
}

int KernelDeviceClient::Reconnect() {
  platform::CriticalSectionGuard guard(requestLock_);
  managerWindow_ = platform::FindWindowByClass(TheProductProfile().windowClassName);
  if (!platform::IsWindowAlive(managerWindow_)) return 0;
  UnmapBlock();
  return MapBlock() ? 1 : 0;
}

void KernelDeviceClient::ThrowNotRunning() const {
  throw KernelDeviceClientException(0, std::string(kDeviceConnectionTitle),
                                    TheProductProfile().managerName + " is not running.");
}

void KernelDeviceClient::ThrowBusy(uint32_t opcode) const {
  throw KernelDeviceClientException(opcode, std::string(kDeviceBusyTitle),
                                    TheProductProfile().managerName +
                                        " is busy with a request of another program, which did not finish in time.\n"
                                        "Please try again.");
}

void KernelDeviceClient::ThrowNotTaken(uint32_t opcode) const {
  throw KernelDeviceClientException(opcode, std::string(kDeviceBusyTitle),
                                    TheProductProfile().managerName +
                                        " is busy and did not take the request in time.\n"
                                        "Please try again.");
}

void KernelDeviceClient::ConnectionCheck() const {
  // A client whose binding failed must not send into its private block,
  // which no manager reads. Whether the manager lives is the post's to find:
  // it looks for the window as it sends.
  if (connected_ != 1 || !view_ || managerWindow_ == 0) ThrowNotRunning();
}

bool KernelDeviceClient::OpenSemaphores() {
  const ProductProfile& profile = TheProductProfile();
  try {
    if (!pre_) pre_ = platform::NamedSemaphore::Open(profile.preSemaphoreName);
    if (!completion_) completion_ = platform::NamedSemaphore::Open(profile.completionSemaphoreName);
    if (!extension_) extension_ = platform::NamedSemaphore::Open(profile.extensionSemaphoreName);
  } catch (const std::exception&) {
    return false;
  }
  return pre_ && completion_;
}

KdpReply KernelDeviceClient::Request(uint32_t opcode, std::span<const KdpArg> args) {
  return Exchange(opcode, args, /*byTable=*/true);
}

KdpReply KernelDeviceClient::Exchange(uint32_t opcode, std::span<const KdpArg> args, bool byTable, uint32_t caller) {
  const KdpRequestRow* row = FindKdpRequest(opcode);
  Validate(row, opcode, args);
  for (size_t i = 0; row && i < args.size(); ++i) {
    if (args[i].kind == Kind::Text && row->Args()[i] == KdpField::LongText && args[i].text.size() >= kKdpLongTextSize) {
      // Cutting would lose the end of the user's note without a word.
      throw KernelDeviceClientException(opcode, "Note Too Long",
                                        "The note is longer than 4,099 bytes and was not written.");
    }
    if (args[i].kind == Kind::Text && KdpTextsMustBeWhole(opcode) &&
        (row->Args()[i] == KdpField::S1 || row->Args()[i] == KdpField::S2 || row->Args()[i] == KdpField::S3) &&
        args[i].text.size() >= sizeof(KernelTextField::text)) {
      // Cut, the statement would be another one, and it would run.
      throw KernelDeviceClientException(opcode, "Query Too Long",
                                        "The query is longer than 255 bytes and was not run.");
    }
  }

  // This process's threads, then the other client processes: the block is
  // handed to them in the order they asked (a client sending back to back
  // never starves another), and a crashed holder frees it.
  platform::CriticalSectionGuard guard(requestLock_);
  ConnectionCheck();
  // Another client stopped inside its request must not freeze this one: the
  // wait for the block has the request's own time-out.
  if (completionTimeout_ == kKdpNoTimeout) processLock_->Lock();
  else if (!processLock_->TryLockFor(completionTimeout_)) ThrowBusy(opcode);
  std::lock_guard<platform::NamedMutex> otherProcesses(*processLock_, std::adopt_lock);
  KdpBlock& b = *block_;

  b.idA = IdA();
  b.idB = IdB();
  b.selector = deviceNumber_;
  // Results start empty, so an answer the manager never wrote (no device, a
  // selector it does not serve) never passes for this request's answer.
  b.result = 0;
  b.text.Set("");
  b.errorCode = 0;
  b.noticeFlag = 0;
  // Cleared before the post, not after "pre": the manager may set it as soon
  // as it has taken the request.
  b.extensionTime = 0;
  if (row && row->result == KdpResult::LongText) b.SetLongText("");

  if (row) {
    auto fields = row->Args();
    size_t i = 0;
    for (const KdpArg& arg : args) {
      KdpField f = fields[i++];
      switch (arg.kind) {
        case Kind::Int:
          if (int32_t* field = IntField(b, f)) *field = arg.value;
          break;
        case Kind::Text:
          if (f == KdpField::LongText) b.SetLongText(arg.text);
          else TextField(b, f).Set(arg.text);
          break;
        case Kind::TextFieldOut: TextField(b, f).Init(); break;
        case Kind::IdIn: IdField(b, f) = *static_cast<const KernelId*>(arg.in); break;
        case Kind::IdOut: IdField(b, f) = KernelId(); break;
        case Kind::TrackIn: b.track = *static_cast<const _AUDIODATA*>(arg.in); break;
        case Kind::TrackOut: b.track.Init(); break;
        case Kind::ContactIn: b.contact = *static_cast<const KernelContact*>(arg.in); break;
        case Kind::ContactOut: b.contact.Init(); break;
        case Kind::Records:
          std::memcpy(b.RecordArea().bytes, static_cast<const KdpRecordArea*>(arg.in)->bytes, kTrackRecordRequestBytes);
          break;
      }
    }
  }
  b.opcode = opcode;
  b.callerThread = caller != 0 ? caller : CallerOf();

  Transact(b);
  {
    // Kept while the block is still this request's: once let go, another
    // client's request writes its own error there.
    std::lock_guard<std::mutex> errorGuard(errorMutex_);
    lastErrorCode_ = b.driverErrorCode;
    lastErrorText_ = b.driverErrorText.str();
  }
  if (byTable && row && row->checked) CheckReply(b);

  KdpReply reply;
  reply.r = b.result;
  if (row && row->result == KdpResult::LongText) reply.text = std::string(b.LongText());
  else reply.text = b.text.str();
  if (row) {
    auto fields = row->Args();
    size_t i = 0;
    for (const KdpArg& arg : args) {
      KdpField f = fields[i++];
      switch (arg.kind) {
        case Kind::IdOut: {
          auto& out = *static_cast<KernelId*>(arg.out);
          out = IdField(b, f);
          out.Terminate();
          break;
        }
        case Kind::TrackOut: {
          auto& out = *static_cast<_AUDIODATA*>(arg.out);
          out = b.track;
          out.Terminate();
          break;
        }
        case Kind::ContactOut: {
          auto& out = *static_cast<KernelContact*>(arg.out);
          out = b.contact;
          out.Terminate();
          break;
        }
        case Kind::TextFieldOut: {
          auto& out = *static_cast<KernelTextField*>(arg.out);
          out = TextField(b, f);
          out.Terminate();
          break;
        }
        case Kind::Records: {
          const KdpRecordArea& answer = b.RecordArea();
          std::memcpy(static_cast<KdpRecordArea*>(arg.out)->bytes, answer.bytes, TrackRecordAnswerBytes(answer));
          break;
        }
        default: break;
      }
    }
  }
  return reply;
}

void KernelDeviceClient::Transact(KdpBlock& b) {
  const uint32_t opcode = b.opcode;
  requestsSent.fetch_add(1, std::memory_order_relaxed);
  if (!OpenSemaphores()) ThrowNotRunning();

  // Counts left by an answer that came after its client gave up belong to no
  // request now; the request number below keeps later ones apart.
  for (auto* sem : {pre_.get(), completion_.get(), extension_.get()}) {
    while (sem && sem->Wait(0) == platform::WaitResult::Signalled) {
    }
  }
  const uint32_t sequence = NextKdpSequence(b);
  WriteKdpSequence(b, sequence);
  // The block is shared memory: the post's system call orders the writes
  // before it, and the manager reads them after it took the post.
  std::atomic_thread_fence(std::memory_order_seq_cst);

  if (!platform::PostWindowMessage(managerWindow_, kKdpRequestMessage, sequence, 0).ok()) ThrowNotRunning();

  // Waits on `sem` for up to `timeoutMs` in short slices, and gives up at once
  // when the manager's window is gone (its process died): a dead manager
  // answers nothing, and the lock must not stay held for the whole time-out.
  bool managerGone = false;
  auto waitAlive = [&](platform::NamedSemaphore* sem, uint32_t timeoutMs) {
    const uint64_t start = platform::TickCount64();
    for (;;) {
      uint32_t slice = kKdpLivenessSliceMs;
      if (timeoutMs != kKdpNoTimeout) {
        uint64_t spent = platform::TickCount64() - start;
        if (spent >= timeoutMs) return false;
        slice = static_cast<uint32_t>(std::min<uint64_t>(slice, timeoutMs - spent));
      }
      if (sem->Wait(slice) == platform::WaitResult::Signalled) return true;
      if (!platform::IsWindowAlive(managerWindow_)) {
        managerGone = true;
        return false;
      }
    }
  };

  // Waits until the manager has answered this request; a unit released for an
  // older request is taken and the wait goes on for the rest of the time.
  auto waitForAnswer = [&](platform::NamedSemaphore* sem, uint32_t timeoutMs, bool acceptExtension) {
    const uint64_t start = platform::TickCount64();
    for (;;) {
      uint32_t left = timeoutMs;
      if (timeoutMs != kKdpNoTimeout) {
        uint64_t spent = platform::TickCount64() - start;
        if (spent >= timeoutMs) return false;
        left = static_cast<uint32_t>(timeoutMs - spent);
      }
      if (!sem || !waitAlive(sem, left)) return false;
      if (IsKdpAnswered(b, sequence)) return true;
      if (acceptExtension && b.extensionTime != 0) return true;
    }
  };

  // The manager releases "pre" as it takes the request and "completion" when
  // it answered: a quick answer is waited for on "completion" alone, and
  // "pre" is looked at only when the answer is late (its unit is drained by
  // the next request), so a request wakes its client once, not twice.
  bool answered = waitForAnswer(completion_.get(), std::min(preTimeout_, completionTimeout_), true);
  if (!answered) {
    if (managerGone) ThrowNotRunning();
    // The manager's window is alive but its thread did not take the request:
    // it is busy (a long request, its own work), not gone.
    if (pre_->Wait(0) != platform::WaitResult::Signalled) ThrowNotTaken(opcode);
    answered = waitForAnswer(completion_.get(), completionTimeout_, true);
  }
  if (!answered) {
    if (managerGone) ThrowNotRunning();
    throw KernelDeviceClientException(opcode, std::string(kDeviceTimeoutTitle), TimeoutText(60));
  }
  const uint32_t extension = b.extensionTime;
  if (extension != 0 && !waitForAnswer(extension_.get(), extension, false)) {
    if (managerGone) ThrowNotRunning();
    throw KernelDeviceClientException(opcode, std::string(kDeviceTimeoutTitle), TimeoutText(extension / 1000));
  }
}

void KernelDeviceClient::CheckReply(const KdpBlock& b) {
  if (b.errorCode != 0) {
    throw KernelDeviceClientException(static_cast<uint32_t>(b.errorCode), b.errorTitle.str(), b.errorText.str());
  }
  if (b.noticeFlag != 0) {
    ShowMessage(b.noticeText.str(), kMbIconInformation);
  }
}

uint32_t KernelDeviceClient::GetLastErrorCode() const {
  std::lock_guard<std::mutex> errorGuard(errorMutex_);
  return lastErrorCode_;
}

std::string KernelDeviceClient::GetLastErrorText() const {
  std::lock_guard<std::mutex> errorGuard(errorMutex_);
  return lastErrorText_;
}

void KernelDeviceClient::ReportDeviceException(std::string_view context, const std::exception& failure) const {
  ShowMessage(FormatDeviceExceptionText(context, failure), kMbIconInformation);
}

int KernelDeviceClient::Capability(size_t index) {
  RefreshCapabilities();
  return static_cast<int>(capabilities_[index]);
}

void KernelDeviceClient::RefreshCapabilities() {
  if (capabilitiesDirty_.load() == 0) return;
  try {
    for (size_t i = 0; i < kCapabilityCount; ++i) {
      capabilities_[i] = static_cast<uint32_t>(Exchange(kCapabilityOpcodes[i], {}, false).r);
    }
    Exchange(kOpcodeCapabilityRefresh, {}, false);
    capabilitiesDirty_ = 0;
  } catch (const std::exception&) {
    // Not running or timed out: the values so far stay and the next
    // capability question starts the refresh again.
  }
}

int KernelDeviceClient::RunQuery(std::string_view sql, KernelId& first) {
  // The statement runs on the manager's query threads and the block is free
  // while it works, so the other clients are served meanwhile; the manager
  // releases this caller's semaphore when the answer is ready, with the
  // answer already in the caller's answer segment: one request a query.
  const uint32_t caller = CallerOf();
  platform::NamedSemaphore* ready = QueryAnswerSemaphore(caller);
  // A caller id given by SetCallerId is shared by processes (kdpcall's
  // session) whose later calls walk the results: they stay in the manager.
  const int delivery = callerId_ == 0 && ready ? kQueryAnswerInSegment : 0;
  // The statement lives with this thread, whatever caller id it runs under.
  const int owner = static_cast<int>(platform::CurrentThreadId());
  {
    std::lock_guard<std::mutex> guard(querySemaphoresMutex_);
    delivered_.erase(caller);  // the results of the caller's last query end here, as on the manager
  }
  if (delivery != 0) {
    if (std::shared_ptr<platform::SharedMapping> home = AnswerHome(caller, false)) ForgetSegmentTicket(*home);
  }
  const uint64_t deadline =
      completionTimeout_ == kKdpNoTimeout ? UINT64_MAX : platform::TickCount64() + completionTimeout_;
  int ticket = StartQuery(sql, delivery, owner);
  while (ticket == kQueryBusy) {
    WaitForQuerySignal(ready, deadline);  // until room is made
    ticket = StartQuery(sql, delivery, owner);
  }
  if (ticket <= 0) return Forward<int>(kOpcodeRunQuery, sql, first);  // a device that runs none apart
  for (;;) {
    WaitForQuerySignal(ready, deadline);
    if (delivery != 0) {
      if (std::optional<int> answer = TakeDeliveredAnswer(caller, ticket, first)) return *answer;
    }
    // A failure, an answer not delivered, or a release left by an earlier
    // query that woke the wait early: asked for.
    const int answer = GetQueryAnswer(ticket, first);
    if (answer != kQueryRunning) return answer;
  }
}

std::shared_ptr<platform::SharedMapping> KernelDeviceClient::AnswerHome(uint32_t caller, bool open) {
  {
    std::lock_guard<std::mutex> guard(querySemaphoresMutex_);
    if (auto it = homes_.find(caller); it != homes_.end()) {
      it->second.lastUse = ++homeUses_;
      return it->second.segment;
    }
  }
  if (!open) return nullptr;
  std::shared_ptr<platform::SharedMapping> home;
  try {
    home = platform::SharedMapping::Open(QueryAnswerSegmentName(caller));
  } catch (const std::exception&) {
    return nullptr;
  }
  if (!home) return nullptr;
  std::shared_ptr<platform::SharedMapping> evicted;  // let go after the lock
  std::lock_guard<std::mutex> guard(querySemaphoresMutex_);
  if (homes_.size() >= kMaxKeptAnswerHomes) {
    auto oldest = std::min_element(homes_.begin(), homes_.end(),
                                   [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
    evicted = std::move(oldest->second.segment);
    homes_.erase(oldest);
  }
  KeptHome& kept = homes_[caller];
  kept.segment = home;
  kept.lastUse = ++homeUses_;
  return home;
}

std::optional<int> KernelDeviceClient::TakeDeliveredAnswer(uint32_t caller, int ticket, KernelId& first) {
  std::optional<std::vector<uint64_t>> ids;
  if (std::shared_ptr<platform::SharedMapping> home = AnswerHome(caller, true)) ids = TakeAnswerFromSegment(*home, ticket);
  if (!ids) {
    // Too large for the home: in a segment of its own, let go once read.
    std::unique_ptr<platform::SharedMapping> own;
    try {
      own = platform::SharedMapping::Open(QueryAnswerOverflowName(caller));
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (own) ids = TakeAnswerFromSegment(*own, ticket);
  }
  if (!ids) return std::nullopt;
  DeliveredResults results;
  results.ids = std::move(*ids);
  const auto count = static_cast<int>(results.ids.size());
  if (count != 0) first = KernelId::FromRecordId(results.ids.front());
  // Walked here to its end: the manager keeps none of them for the caller.
  std::lock_guard<std::mutex> guard(querySemaphoresMutex_);
  delivered_[caller] = std::move(results);
  return count;
}

int KernelDeviceClient::GetNextQueryResult(KernelId& next) {
  {
    std::lock_guard<std::mutex> guard(querySemaphoresMutex_);
    auto it = delivered_.find(CallerOf());
    if (it != delivered_.end()) {
      DeliveredResults& results = it->second;
      const bool more = results.cursor < results.ids.size();
      if (more) next = KernelId::FromRecordId(results.ids[results.cursor++]);
      if (results.cursor >= results.ids.size()) results = DeliveredResults{};  // read: answered as none from here
      return more ? 1 : 0;
    }
  }
  return Forward<int>(kOpcodeGetNextQueryResult, next);
}

std::string KernelDeviceClient::GetNextQueryResults() {
  {
    std::lock_guard<std::mutex> guard(querySemaphoresMutex_);
    auto it = delivered_.find(CallerOf());
    if (it != delivered_.end()) {
      // Here, not in the block: the rest at once.
      DeliveredResults& results = it->second;
      std::string text;
      text.reserve((results.ids.size() - results.cursor) * 8);
      char number[24];
      for (; results.cursor < results.ids.size(); ++results.cursor) {
        auto [end, error] = std::to_chars(number, number + sizeof number, results.ids[results.cursor]);
        text.append(number, end);
        text.push_back('\n');
      }
      results = DeliveredResults{};
      return text;
    }
  }
  return Forward<std::string>(kOpcodeGetNextQueryResults);
}

bool KernelDeviceClient::TakeQueryResultIds(std::vector<uint64_t>& ids) {
  std::lock_guard<std::mutex> guard(querySemaphoresMutex_);
  auto it = delivered_.find(CallerOf());
  if (it == delivered_.end()) return false;
  DeliveredResults& results = it->second;
  ids = std::move(results.ids);
  ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min(results.cursor, ids.size())));
  results = DeliveredResults{};  // read: answered as none from here
  return true;
}

platform::NamedSemaphore* KernelDeviceClient::QueryAnswerSemaphore(uint32_t caller) {
  std::lock_guard<std::mutex> guard(querySemaphoresMutex_);
  std::unique_ptr<platform::NamedSemaphore>& semaphore = querySemaphores_[caller];
  if (!semaphore) {
    try {
      semaphore = platform::NamedSemaphore::Create(QueryAnswerSemaphoreName(caller), 0, 1);
    } catch (const std::exception&) {
      querySemaphores_.erase(caller);
      return nullptr;
    }
  }
  return semaphore.get();
}

void KernelDeviceClient::WaitForQuerySignal(platform::NamedSemaphore* ready, uint64_t deadline) {
  const uint64_t askAgain = platform::TickCount64() + kQueryAskAgainMs;
  for (;;) {
    const uint64_t now = platform::TickCount64();
    if (now >= deadline) throw KernelDeviceClientException(kOpcodeRunQuery, std::string(kDeviceTimeoutTitle), TimeoutText(60));
    if (now >= askAgain) return;
    const uint32_t slice = static_cast<uint32_t>(std::min<uint64_t>(kKdpLivenessSliceMs, std::min(deadline, askAgain) - now));
    if (!ready) platform::SleepMs(slice);
    else if (ready->Wait(slice) == platform::WaitResult::Signalled) return;
    if (!platform::IsWindowAlive(managerWindow_)) ThrowNotRunning();
  }
}

uint32_t KernelDeviceClient::CallerOf() const { return callerId_ != 0 ? callerId_ : platform::CurrentThreadId(); }

namespace {
// Walks that may keep a batch asked ahead at once; one more drops the oldest.
constexpr size_t kMaxBatchesAhead = 8;

[[noreturn]] void ThrowWalkEnded() {
  throw KernelDeviceClientException(kKdpErrorOperationFailed, "GetTrackRecords",
                                    "The walk of the track records was ended by a change of the player; list again.");
}
}  // namespace

std::optional<KernelDeviceClient::BatchAhead> KernelDeviceClient::TakeBatchAhead(uint32_t caller) {
  std::lock_guard<std::mutex> guard(aheadMutex_);
  auto it = ahead_.find(caller);
  if (it == ahead_.end()) return std::nullopt;
  std::optional<BatchAhead> taken(std::move(it->second));
  ahead_.erase(it);
  return taken;
}

int KernelDeviceClient::GetTrackRecords(int walk, int start, const KernelId& scope, KdpRecordArea& area) {
  // A request for ids takes no place in a walk.
  if (walk != kTrackRecordsOfIds) {
    const uint32_t caller = CallerOf();
    bool broken = false;
    {
      std::lock_guard<std::mutex> guard(aheadMutex_);
      broken = brokenWalks_.erase(caller) != 0;
    }
    // The caller's walk went on by a batch asked ahead: going on here would
    // skip its records without a word.
    if (std::optional<BatchAhead> taken = TakeBatchAhead(caller)) {
      taken->result.wait();
      broken = true;
    }
    if (broken && !start) ThrowWalkEnded();
  }
  return Forward<int>(kOpcodeGetTrackRecords, walk, start, scope, area);
}

int KernelDeviceClient::GetTrackRecordsOfWalk(int walk, int start, const KernelId& scope, KdpRecordArea& area) {
  if (walk == kTrackRecordsOfIds) return Forward<int>(kOpcodeGetTrackRecords, walk, start, scope, area);
  const uint32_t caller = CallerOf();
  {
    std::lock_guard<std::mutex> guard(aheadMutex_);
    if (brokenWalks_.erase(caller) != 0 && !start) ThrowWalkEnded();
  }
  std::optional<BatchAhead> taken = TakeBatchAhead(caller);
  int result = 0;
  if (taken && !start && taken->walk == walk && taken->scope == scope) {
    result = taken->result.get();  // its failure is this batch's
    std::memcpy(area.bytes, taken->area->bytes, TrackRecordAnswerBytes(*taken->area));
  } else {
    // A walk begun anew (or another one): the batch ahead is not wanted.
    if (taken) taken->result.wait();
    result = Forward<int>(kOpcodeGetTrackRecords, walk, start, scope, area);
  }
  if (!TrackRecordsEnded(area)) FetchAhead(caller, walk, scope);
  return result;
}

void KernelDeviceClient::FetchAhead(uint32_t caller, int walk, const KernelId& scope) {
  BatchAhead next;
  next.walk = walk;
  next.scope = scope;
  next.area = NewTrackRecordArea();
  auto holding = std::make_shared<std::promise<void>>();
  std::future<void> held = holding->get_future();
  next.result = std::async(std::launch::async, [this, caller, walk, scope, area = next.area.get(), holding] {
    std::unique_lock<platform::CriticalSection> guard(requestLock_, std::defer_lock);
    try {
      guard.lock();
    } catch (...) {
      holding->set_value();  // the caller goes on; this batch fails
      throw;
    }
    holding->set_value();
    int start = 0;
    const std::array<KdpArg, 4> args{MakeKdpArg(walk), MakeKdpArg(start), MakeKdpArg(scope), MakeKdpArg(*area)};
    return Exchange(kOpcodeGetTrackRecords, args, /*byTable=*/true, caller).r;
  });
  held.wait();
  std::lock_guard<std::mutex> guard(aheadMutex_);
  if (ahead_.size() >= kMaxBatchesAhead) {
    auto oldest = std::min_element(ahead_.begin(), ahead_.end(),
                                   [](const auto& a, const auto& b) { return a.second.made < b.second.made; });
    oldest->second.result.wait();
    brokenWalks_.insert(oldest->first);
    ahead_.erase(oldest);
  }
  next.made = ++aheadMade_;
  ahead_[caller] = std::move(next);
}

void KernelDeviceClient::DropBatchesAhead() {
  std::lock_guard<std::mutex> guard(aheadMutex_);
  for (auto& [caller, batch] : ahead_) batch.result.wait();
  ahead_.clear();
}

// The request proxies.
#define HUB_KDP_ARGS(...) __VA_OPT__(, ) __VA_ARGS__
#define HUB_KDP_PROXY(ret, name, params, op, args) \
  ret KernelDeviceClient::name params { return Forward<ret>(op HUB_KDP_ARGS args); }
#define HUB_KDP_PROXY_ZERO(ret, name, params, op, args) \
  ret KernelDeviceClient::name params {                  \
    Forward<void>(op HUB_KDP_ARGS args);                  \
    return 0;                                             \
  }
#define HUB_KDP_PROXY_OWN(ret, name, params, op, args)
#include "shell/client/kernel_device_client_proxies.inc"
#undef HUB_KDP_PROXY
#undef HUB_KDP_PROXY_ZERO
#undef HUB_KDP_PROXY_OWN
#undef HUB_KDP_ARGS

}  // namespace hub
