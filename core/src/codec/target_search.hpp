#pragma once
// The quality bisection behind a JPEG target size, separate from the encoder so
// it can be driven by any function of the quality.
#include <functional>

#include "quarvel/core/codec.hpp"

namespace quarvel_core::codec {

using EncodeAt = std::function<Result<Bytes>(uint8_t quality)>;

// Encodes at q; if that fits, returns it. Otherwise quality 1 must fit (else
// `unreachable`), and the highest quality in 2..q-1 that fits is found by
// bisection in 8-bit arithmetic; an encoder error ends the search.
Result<Bytes> search_quality(uint8_t q, uint64_t target, const EncodeAt& encode_at, const char* unreachable);

}  // namespace quarvel_core::codec
