// The installed SQL engine, if any.
#include "common/query_engine.h"

#include <atomic>
#include <cstdlib>

namespace hub {
namespace {
// Atomic, so threads may set and read the engine without a lock; the pointer is not owned.
std::atomic<QueryEngine*> g_engine{nullptr};
}  // namespace

void SetQueryEngine(QueryEngine* engine) { g_engine.store(engine); }
QueryEngine* GetQueryEngine() { return g_engine.load(); }

std::optional<std::vector<uint64_t>> QueryEngine::RunSelectRecordIds(KernelDevice& device, std::string_view sql,
                                                                     std::stop_token stop, std::shared_ptr<void>&) {
  std::optional<std::vector<std::string>> texts = RunSelectIds(device, sql, std::move(stop));
  if (!texts) return std::nullopt;
  std::vector<uint64_t> ids;
  ids.reserve(texts->size());
  // Base 10 with no end check: "42" reads 42, "12x" reads 12, "abc" reads 0. The default leaves
  // `leftovers` untouched.
  for (const std::string& text : *texts) ids.push_back(std::strtoull(text.c_str(), nullptr, 10));
  return ids;
}

}  // namespace hub
