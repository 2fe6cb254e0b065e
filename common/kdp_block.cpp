// Initialisation and hardening of the KDP request block.
#include "common/kdp_block.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace hub {

void* KdpBlock::operator new(size_t size) {
  // The allocation is rounded up to the whole mapping, so RecordArea() of a block made by new
  // stays inside its own memory; the zeroing matches what a fresh mapping holds.
  size = std::max(size, kKdpMappingSize);
  void* p = ::operator new(size);
  std::memset(p, 0, size);
  return p;
}

void KdpBlock::operator delete(void* p) noexcept { ::operator delete(p); }

KdpBlock::KdpBlock() {
  // Every byte is zeroed, integers included, before Init sets the ids, texts and records to their
  // empty state.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  Init();
}

void KdpBlock::Init() {
  for (KernelId* id : {&idA, &idB, &id1, &id2, &id3}) *id = KernelId();
  for (KernelTextField* f : {&text, &s1, &s2, &s3, &errorTitle, &errorText, &noticeText, &driverErrorText}) f->Init();
  track.Init();
  contact.Init();
}

void KdpBlock::TerminateTexts() {
  for (KernelId* id : {&idA, &idB, &id1, &id2, &id3}) id->Terminate();
  for (KernelTextField* f : {&text, &s1, &s2, &s3, &errorTitle, &errorText, &noticeText, &driverErrorText}) f->Terminate();
  track.Terminate();
  contact.Terminate();
  // longText is a plain char array, so forcing its last byte to NUL is its only bound.
  longText[kKdpLongTextSize - 1] = 0;
}

void KdpBlock::SetLongText(std::string_view value) {
  // At most 4,099 bytes are copied, which leaves the last byte for the terminator written next.
  CopyBoundedText(longText, kKdpLongTextSize - 1, value);
  longText[kKdpLongTextSize - 1] = 0;
}

}  // namespace hub
