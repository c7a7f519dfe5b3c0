#pragma once
// Poisons a lock the way a failing task does: an exception leaves a section
// that holds it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "quarvel/base/poison_mutex.hpp"

namespace quarvel::jobs {

template <class T>
void poison(PoisonMutex<T>& m) {
  try {
    (void)m.with([](T&) { throw std::runtime_error("inside"); });
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(m.poisoned());
}

}  // namespace quarvel::jobs
