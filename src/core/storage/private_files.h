#pragma once

#include <QString>

namespace corvane {

// The client's files hold share links with their credentials (the cached subscription answer in
// the preference file) and account details (the diagnostic log): files are the owner's only
// (0600), folders too (0700). Symbolic links are neither followed nor changed. Failures are
// ignored: a file system without permissions (FAT, Windows) keeps what it has.

// Creates `dir` with its missing parents; `dir` itself ends up 0700.
bool makePrivateDir(const QString& dir);

// `path` 0600 (a folder 0700), and for a folder everything below it as well.
void tightenPrivateTree(const QString& path);

// Makes sure the file `path` exists (an empty one is created) and is 0600, and that its folder
// is 0700; writers that replace the file whole (QSaveFile, QSettings) keep these permissions.
void ensurePrivateFile(const QString& path);

// At start: the client's own folders under the user's data and cache directories (this
// application's, and the organisation's folder above them), with everything in them.
void tightenClientDirectories();

}  // namespace corvane
