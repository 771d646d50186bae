// The single-instance socket accepts bytes from any local process of the user. A message is
// either an argument list or nothing; an argument list survives a round trip unchanged.
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using corvane::SingleInstanceGuard;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto args = SingleInstanceGuard::decodeMessage(bytes);
  if (!args) return 0;
  const auto again = SingleInstanceGuard::decodeMessage(SingleInstanceGuard::encodeMessage(*args));
  if (!again || *again != *args) std::abort();
  return 0;
}
