#pragma once

#include <utility>

#include <qcoro/qcorotask.h>

#include "temp_env.h"

namespace corvane::test {

// waitFor under a name of its own: unqualified calls of waitFor with a QCoro task also find
// QCoro's waitFor through argument lookup, which makes them ambiguous.
template <typename T>
T wait(QCoro::Task<T>&& task) {
  return corvane::test::waitFor(std::move(task));
}
inline void wait(QCoro::Task<>&& task) {
  corvane::test::waitFor(std::move(task));
}

}  // namespace corvane::test
