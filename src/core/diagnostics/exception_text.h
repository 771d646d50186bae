#pragma once

#include <QString>

#include <exception>

namespace corvane {

// What a caught exception says, for a log line or a message; `fallback` for anything that is
// not a std::exception (or no exception at all).
inline QString exceptionText(std::exception_ptr error,
                             const QString& fallback = QStringLiteral("unknown error")) {
  if (!error) return fallback;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return fallback;
  }
}

}  // namespace corvane
