#include "decoding/whole_file.h"

#include "core/memory_budget.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

bool read_whole_file(int fd, QByteArray *bytes, QString *reason)
{
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        *reason = QStringLiteral("The file could not be read whole.");
        return false;
    }
    // The whole file is held while it is decoded, and the decoding counts it.
    if (status.st_size > picture_memory_budget()) {
        *reason = QStringLiteral("The file is too large to open.");
        return false;
    }
    // One byte more than the size, to notice a file that grows meanwhile.
    const qint64 expected = status.st_size;
    bytes->resize(qsizetype(expected + 1));
    qint64 done = 0;
    while (done < expected + 1) {
        const ssize_t got = ::pread(fd, bytes->data() + done, size_t(expected + 1 - done), done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    if (done != expected) { // a read error, or the file changed meanwhile
        bytes->clear();
        *reason = QStringLiteral("The file could not be read whole.");
        return false;
    }
    bytes->resize(qsizetype(expected));
    return true;
}
