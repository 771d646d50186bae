// Share links come from the backend, subscription feeds and pasted text: any text must give
// either a configuration or an ArgumentError, never a crash.
#include <QString>

#include <cstddef>
#include <cstdint>

#include "core/v2ray_url/v2ray_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString link =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  try {
    const auto url = corvane::parseV2RayFromURL(link);
    (void)url->getFullConfiguration();
    (void)url->address();
    (void)url->port();
    (void)url->remark();
  } catch (const corvane::ArgumentError&) {
    // An unusable link is an expected answer.
  }
  return 0;
}
