// Kept pages and what makes them current.
#include "webserver/page_cache.h"

#include <algorithm>

#include "webserver/web_settings.h"

namespace hub {

// Loads through SkinTemplateSource and records every read: the name, whether it was found, and the
// text or else the detail. Find replays these reads later to test whether a kept page is still
// current.
bool RecordingSkinSource::Load(std::string_view name, std::string& text, std::string& detail) {
  bool found = SkinTemplateSource::Load(name, text, detail);
  reads_.push_back({std::string(name), found, found ? text : detail});
  return found;
}

std::vector<std::string> PageSettings() { return CurrentWebSettings()->pageSettings; }

std::shared_ptr<const std::string> PageCache::Find(const PageState& state) {
  // The include files are read again without the lock, so pages being
  // looked up or kept side by side never wait on another's disk reads.
  std::vector<IncludeRead> includes;
  std::shared_ptr<const std::string> page;
  {
    std::lock_guard lock(mutex_);
    // The first entry with an equal state wins. Its page and include list are copied under the
    // lock, so the re-reads below run without it.
    for (Entry& e : entries_) {
      if (!(e.state == state)) continue;
      includes = e.includes;
      page = e.page;
      break;
    }
  }
  if (!page) return nullptr;
  SkinTemplateSource source;
  for (const IncludeRead& read : includes) {
    std::string text, detail;
    bool found = false;
    try {
      found = source.Load(read.name, text, detail);
    } catch (const TemplateError&) {
      // A template error on a re-read counts as a miss, as does any read whose result differs from
      // the recorded one.
      return nullptr;
    }
    if (!(IncludeRead{read.name, found, found ? text : detail} == read)) return nullptr;
  }
  std::lock_guard lock(mutex_);
  for (Entry& e : entries_) {
    // Every entry holding the same page pointer gets the new use stamp, not just the one that was
    // found.
    if (e.page == page) e.lastUse = ++uses_;
  }
  return page;
}

void PageCache::Store(PageState state, std::vector<IncludeRead> includes, std::shared_ptr<const std::string> page) {
  if (!page || page->size() > kMaxBytes) return;
  std::lock_guard lock(mutex_);
  // A store at a new changeCount drops every entry from other counts. An entry with the same file
  // and variables is replaced, so each state has at most one entry.
  std::erase_if(entries_, [&](const Entry& e) {
    return e.state.changeCount != state.changeCount || (e.state.file == state.file && e.state.variables == state.variables);
  });
  entries_.push_back({std::move(state), std::move(includes), std::move(page), ++uses_});
  auto bytes = [&] {
    size_t total = 0;
    for (const Entry& e : entries_) total += e.page->size();
    return total;
  };
  // Evicts the least recently used entry until both limits hold. The new entry has the highest
  // stamp, so it is the last to go.
  while (entries_.size() > kMaxPages || bytes() > kMaxBytes) {
    entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                    [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; }));
  }
}

size_t PageCache::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace hub
