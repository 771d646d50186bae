#pragma once

#include <QString>

namespace corvane {

// The proxy core that ships beside the client: xray.exe on Windows, xray elsewhere.
QString bundledCorePath(const QString& executablePath);

// Checks the core beside `executablePath` against `expectedSha256` (hex, any case). A missing
// core passes (the host then reports it missing); a different or unreadable one fails, and so
// does an empty expected digest when a core is present.
bool verifyCoreIntegrity(const QString& executablePath, const QString& expectedSha256);

// The digest baked into this build.
QString expectedCoreSha256();

}  // namespace corvane
