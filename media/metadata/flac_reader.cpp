// FLAC through the metadata chain of the libFLAC that the shared value
// "libFLAC.dll" names, loaded once and kept; no libFLAC is linked.
#include <FLAC/metadata.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "media/metadata/library_handle.h"
#include "media/metadata/track_info.h"
#include "media/metadata/vorbis_comments.h"

namespace hub::metadata {
namespace {

// Pointers to the libFLAC metadata calls, typed from the library's own declarations, so a
// signature mismatch fails to compile. BindFlac fills them.
struct FlacApi {
  decltype(&FLAC__metadata_chain_new) chainNew;
  decltype(&FLAC__metadata_chain_read_with_callbacks) chainRead;
  decltype(&FLAC__metadata_chain_delete) chainDelete;
  decltype(&FLAC__metadata_iterator_new) iteratorNew;
  decltype(&FLAC__metadata_iterator_init) iteratorInit;
  decltype(&FLAC__metadata_iterator_get_block) iteratorGetBlock;
  decltype(&FLAC__metadata_iterator_next) iteratorNext;
  decltype(&FLAC__metadata_iterator_delete) iteratorDelete;
  decltype(&FLAC__metadata_object_vorbiscomment_find_entry_from) findEntryFrom;
};

// The && chain stops at the first missing symbol and leaves later fields unset, so the struct is
// used only after true. The library stays loaded for the process through KeptLibrary, so the
// pointers stay valid from one read to the next.
bool BindFlac(FlacApi& api) {
  void* library = KeptLibrary(SharedLibraryPath("libFLAC.dll"));
  if (!library) return false;
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(KeptSymbol(library, name));
    return fn != nullptr;
  };
  return bind(api.chainNew, "FLAC__metadata_chain_new") &&
         bind(api.chainRead, "FLAC__metadata_chain_read_with_callbacks") &&
         bind(api.chainDelete, "FLAC__metadata_chain_delete") && bind(api.iteratorNew, "FLAC__metadata_iterator_new") &&
         bind(api.iteratorInit, "FLAC__metadata_iterator_init") &&
         bind(api.iteratorGetBlock, "FLAC__metadata_iterator_get_block") &&
         bind(api.iteratorNext, "FLAC__metadata_iterator_next") &&
         bind(api.iteratorDelete, "FLAC__metadata_iterator_delete") &&
         bind(api.findEntryFrom, "FLAC__metadata_object_vorbiscomment_find_entry_from");
}

// The read position that the I/O callbacks share through the opaque handle. libFLAC reads the
// ByteSource through it and does not open the file itself.
struct Cursor {
  const ByteSource* source;
  uint64_t pos = 0;
};

// This follows fread's contract and returns whole items. With size 4 and 10 bytes read it reports
// 2. A zero item size returns 0 rather than dividing by it.
size_t ReadCallback(void* ptr, size_t size, size_t nmemb, FLAC__IOHandle handle) {
  auto* c = static_cast<Cursor*>(handle);
  if (size == 0) return 0;
  size_t got = c->source->ReadAt(c->pos, ptr, size * nmemb);
  c->pos += got;
  return got / size;
}

int SeekCallback(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
  auto* c = static_cast<Cursor*>(handle);
  // Any whence other than SEEK_SET or SEEK_CUR is taken as SEEK_END. Positions past the end are
  // allowed; reads there return 0 and EofCallback reports true.
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(c->pos) : int64_t(c->source->Size());
  if (base + offset < 0) return -1;
  c->pos = uint64_t(base + offset);
  return 0;
}

FLAC__int64 TellCallback(FLAC__IOHandle handle) { return FLAC__int64(static_cast<Cursor*>(handle)->pos); }

int EofCallback(FLAC__IOHandle handle) {
  auto* c = static_cast<Cursor*>(handle);
  return c->pos >= c->source->Size();
}

// The value of the first comment `key`, cut at 1,023 bytes of the entry.
bool CommentValue(const FlacApi& api, const FLAC__StreamMetadata* block, const char* key, std::string& value) {
  // The search starts at comment 0 and answers a negative index when no comment matches. The bound
  // check also keeps any index beyond the array from being used.
  int index = api.findEntryFrom(block, 0, key);
  if (index < 0 || unsigned(index) >= block->data.vorbis_comment.num_comments) return false;
  const FLAC__StreamMetadata_VorbisComment_Entry& entry = block->data.vorbis_comment.comments[index];
  if (!entry.entry) return false;
  size_t length = std::min<size_t>(entry.length, 1023);
  std::string text(reinterpret_cast<const char*>(entry.entry), length);
  // The entry has its own length and may hold zero bytes, so the text is cut at its first NUL.
  text = text.c_str();
  // The entry reads "KEY=value", so skipping the key's length plus the '=' leaves the value. An
  // entry cut shorter than that gives false.
  size_t skip = std::strlen(key) + 1;
  if (text.size() < skip) return false;
  value = text.substr(skip);
  return true;
}

}  // namespace

bool ReadFlacTags(const ByteSource& source, _AUDIODATA& record) {
  FlacApi api;
  if (!BindFlac(api)) return false;
  FLAC__Metadata_Chain* chain = api.chainNew();
  if (!chain) return false;
  Cursor cursor{&source};
  // The write and close callbacks stay null because the chain is only read.
  FLAC__IOCallbacks callbacks{ReadCallback, nullptr, SeekCallback, TellCallback, EofCallback, nullptr};
  bool result = false;
  if (api.chainRead(chain, &cursor, callbacks)) {
    if (FLAC__Metadata_Iterator* it = api.iteratorNew()) {
      api.iteratorInit(it, chain);
      // Walks every block in order. STREAMINFO gives the figures, and each VORBIS_COMMENT block
      // feeds the tags through CommentValue, so a later block can overwrite what an earlier one
      // set.
      do {
        const FLAC__StreamMetadata* block = api.iteratorGetBlock(it);
        if (!block) break;
        if (block->type == FLAC__METADATA_TYPE_STREAMINFO) {
          const auto& info = block->data.stream_info;
          // A stream that claims no sample rate has no length rather than a crash.
          const uint64_t seconds = info.sample_rate ? info.total_samples / info.sample_rate : 0;
          record.length = uint32_t(std::min<uint64_t>(seconds, UINT32_MAX));
          // The bitrate averages the whole file, tags included, over the duration. For example,
          // 30,000,000 bytes over 200 s gives 240,000,000 / 200 / 1000 = 1,200 kbps. A zero
          // duration gives 0 rather than a division by zero.
          record.bitrate = seconds ? uint32_t(std::min<uint64_t>(source.Size() * 8 / seconds / 1000, UINT32_MAX)) : 0;
          record.sampleRate = info.sample_rate;
        } else if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
          ApplyVorbisComments([&](const char* name, std::string& value) { return CommentValue(api, block, name, value); },
                              record);
        }
      } while (api.iteratorNext(it));
      api.iteratorDelete(it);
      // True once the chain is read and walked, even when it held no STREAMINFO block.
      result = true;
    }
  }
  // Every path after the chain is made frees it, a failed read included.
  api.chainDelete(chain);
  return result;
}

}  // namespace hub::metadata
