// The hook through which the device's query operation and the web server's
// search reach the SQL engine, which lives above common/. The program installs
// the engine once at start-up.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace hub {

class KernelDevice;

// What a statement throws when its stop token was set: it ended unfinished.
class QueryStopped : public std::runtime_error {
 public:
  QueryStopped() : std::runtime_error("The query was stopped.") {}
};

class QueryEngine {
 public:
  virtual ~QueryEngine() = default;
  // Runs a SELECT over the device's tables and returns the "id" column text of
  // every non-empty result row, in row order. nullopt when the text is not a
  // SELECT statement or the parser is unavailable; throws on any SQL failure.
  // A join's rows give the "id" column of the first table named. Called with
  // or without the device's lock: the engine takes it for what it reads.
  // Its loops read `stop`: once it is set, it throws QueryStopped within a
  // few milliseconds of work.
  virtual std::optional<std::vector<std::string>> RunSelectIds(KernelDevice& device, std::string_view sql,
                                                               std::stop_token stop) = 0;
  // The same ids as record ids (an id that is no number reads 0), made by
  // RunSelectIds unless the engine keeps them more compactly as it runs.
  // The engine may hand what it made and no longer needs (its result rows)
  // to `leftovers`, for the caller to let go once it answered: a client
  // waits for the statement, not for its frees.
  virtual std::optional<std::vector<uint64_t>> RunSelectRecordIds(KernelDevice& device, std::string_view sql,
                                                                  std::stop_token stop, std::shared_ptr<void>& leftovers);
  // The engine's full text of a failure RunSelectIds threw (its message and
  // where); nullopt for an exception that is not the engine's own.
  virtual std::optional<std::string> DescribeFailure(const std::exception&) const { return std::nullopt; }
};

// Not owned; nullptr uninstalls. Without an engine, RunQuery answers 0.
void SetQueryEngine(QueryEngine* engine);
QueryEngine* GetQueryEngine();

}  // namespace hub
