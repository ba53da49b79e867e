#pragma once

#include <QByteArray>

#include <sys/stat.h>

// Which file a descriptor or path is, as "<kind>:<device>:<inode>": the same words in the
// fault reader's "streams" report and in the test that reads it.
inline QByteArray file_identity(const struct stat &status)
{
    const QByteArray kind = S_ISFIFO(status.st_mode) ? QByteArray("fifo")
        : S_ISCHR(status.st_mode)                    ? QByteArray("chr")
        : S_ISSOCK(status.st_mode)                   ? QByteArray("sock")
        : S_ISREG(status.st_mode)                    ? QByteArray("reg")
                                                     : QByteArray("other");
    return kind + ':' + QByteArray::number(quint64(status.st_dev)) + ':'
        + QByteArray::number(quint64(status.st_ino));
}
