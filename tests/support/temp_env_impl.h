/*
 * Lets plain blocking test code run a coroutine task: the caller spins until it finishes, then
 * gets its value, its exception or a timeout error.
 */
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <optional>
#include <stdexcept>

namespace corvane::test {

template <typename T>
T waitFor(QCoro::Task<T>&& task, int timeoutMs) {
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  auto runner = [](QCoro::Task<T> t, std::optional<T>& out, std::exception_ptr& err,
                   bool& flag) -> QCoro::Task<> {
    try {
      out.emplace(co_await std::move(t));
    } catch (...) {
      err = std::current_exception();
    }
    // Reached after a throw too, so a failing task ends the wait without using up the timeout.
    flag = true;
  }(std::move(task), result, error, done);
  if (!spinUntil([&] { return done; }, timeoutMs)) throw std::runtime_error("waitFor: timed out");
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

}  // namespace corvane::test
