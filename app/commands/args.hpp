#pragma once
// Reading a command's arguments by key from its JSON object. Each reader gives
// the value or the whole argument error the page is answered with, so a command
// entry stops at its first unreadable argument with that text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarvel/base/result.hpp"
#include "quarvel/core/pipeline.hpp"
#include "watch/folder.hpp"

namespace quarvel::commands {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);
// "Command {name} not found"
std::string not_found_text(std::string_view name);
// The answer when a shared state the command takes has not been registered.
std::string missing_state_text(std::string_view field, std::string_view command);

// The key of the first member of the argument object `args` whose value opens
// more than `levels` arrays and objects at once; nothing when none does. Walks
// with its own stack, so a value nested any deeper is no danger to it.
std::optional<std::string> too_deep_member(const nlohmann::json& args, size_t levels);

class Args {
 public:
  // `args` is the message's argument object; anything else reads as an empty one.
  Args(const nlohmann::json& args, std::string_view command) : args_(args), command_(command) {}

  std::string_view command() const { return command_; }

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<int64_t> i64(std::string_view key) const;
  Result<std::optional<int64_t>> optional_i64(std::string_view key) const;
  Result<uint32_t> u32(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  // Any JSON value, null included; only a missing key fails.
  Result<nlohmann::json> any(std::string_view key) const;
  // The `pipeline` argument: an object with the pipeline's keys or an array of
  // its fields in declared order.
  Result<quarvel_core::Pipeline> pipeline() const;
  Result<std::vector<watch::WatchFolder>> watch_folders(std::string_view key) const;

 private:
  // The member, or nothing when the key is missing (or the arguments are no object).
  const nlohmann::json* find(std::string_view key) const;
  // The member of a required key, or the missing-key error.
  Result<const nlohmann::json*> required(std::string_view key) const;
  std::unexpected<std::string> invalid(std::string_view key, std::string_view reason) const;

  const nlohmann::json& args_;
  std::string_view command_;
};

}  // namespace quarvel::commands
