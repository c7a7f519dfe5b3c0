#pragma once
// One image analysis or cache clearing at a time in the whole application. A
// fault inside poisons it for the rest of the process.
#include <variant>

#include "quarvel/base/poison_mutex.hpp"

namespace quarvel::maintenance {

inline PoisonMutex<std::monostate>& analysis_gate() {
  static PoisonMutex<std::monostate> gate;
  return gate;
}

}  // namespace quarvel::maintenance
