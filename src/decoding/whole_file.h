#pragma once

#include <QByteArray>
#include <QString>

// Reads the whole of the regular file open on fd, from its start, when it fits in the
// memory budget. On failure returns false with a short reason in *reason.
bool read_whole_file(int fd, QByteArray *bytes, QString *reason);
