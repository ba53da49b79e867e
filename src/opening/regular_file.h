#pragma once

#include <QString>

// Opens path for reading only when it is, after following links, a regular file: a named
// pipe or a device could block forever or have side effects. Returns the descriptor
// (close-on-exec), or -1 with a short reason in *reason.
int open_regular_file(const QString &path, QString *reason);
