#pragma once
// Errors are values: every fallible operation returns Result<T>, whose error is the
// system's own display text.
#include <expected>
#include <string>
#include <utility>

namespace quarvel {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace quarvel

// Propagates an error: QV_TRY(x, expr) declares x from a Result or returns its error.
#define QV_CONCAT_(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_(a, b)
#define QV_TRY(var, expr)                                                                                 \
  auto QV_CONCAT(qv_r_, __LINE__) = (expr);                                                               \
  if (!QV_CONCAT(qv_r_, __LINE__)) return ::quarvel::fail(std::move(QV_CONCAT(qv_r_, __LINE__).error())); \
  auto var = std::move(*QV_CONCAT(qv_r_, __LINE__))
#define QV_CHECK(expr)                                            \
  do {                                                            \
    auto qv_s_ = (expr);                                          \
    if (!qv_s_) return ::quarvel::fail(std::move(qv_s_.error())); \
  } while (0)
