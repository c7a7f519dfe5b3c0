#pragma once
// The lines between a driver and its worker process: one request line, then
// control words, on the worker's input; result and finished events on its output.
// Every line is one compact JSON object (members in declared order) or a bare word.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarvel/base/result.hpp"
#include "quarvel/core/pipeline.hpp"
#include "quarvel/core/records.hpp"

namespace quarvel::worker {

struct Request {
  std::vector<std::string> paths;
  quarvel_core::Pipeline pipeline;

  // The request object without its line feed.
  std::string serialize() const;
  // Members in any order, others ignored; both required, neither twice.
  static Result<Request> deserialize(std::string_view line);
};

struct ResultEvent {
  quarvel_core::ResultEntry entry;
  bool operator==(const ResultEvent&) const = default;
};
struct FinishedEvent {
  std::optional<std::string> error;
  bool cancelled = false;
  bool operator==(const FinishedEvent&) const = default;
};

struct Event {
  std::variant<ResultEvent, FinishedEvent> value;

  // The event object without its line feed; `type` first.
  std::string serialize() const;
  // `type` may stand anywhere; result needs `entry`, finished needs `cancelled`
  // (`error` may be missing); other members are ignored; no member twice.
  static Result<Event> deserialize(std::string_view line);

  bool operator==(const Event&) const = default;
};

std::string finished_line(const std::optional<std::string>& error, bool cancelled);
std::string result_line(const quarvel_core::ResultEntry& entry);

enum class ControlWord { pause, resume, cancel };
// Only the exact bytes of a word count; anything else is no word.
std::optional<ControlWord> match_control_word(std::string_view line);

}  // namespace quarvel::worker
