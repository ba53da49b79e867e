/*
 * Checks a path by name before opening it and again on the open descriptor, so that only a regular
 * file is handed back, and turns each refusal into a short reason.
 */
#include "opening/regular_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int refuse(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return -1;
}

} // namespace

int open_regular_file(const QString &path, QString *reason)
{
    const QFileInfo info(path);
    // exists() follows links, so a link whose target is missing or loops reports false here while
    // isSymLink() still sees the link itself.
    if (!info.exists()) {
        return refuse(reason,
                      info.isSymLink()
                          ? QStringLiteral("The link leads nowhere (its target is missing or it "
                                           "points back at itself).")
                          : QStringLiteral("The file does not exist."));
    }
    const QString target_path = info.canonicalFilePath();
    const QFileInfo target(target_path);
    // canonicalFilePath() is empty when the path cannot be resolved, for example when it vanished
    // after the check above.
    if (target_path.isEmpty() || target.isDir()) {
        return refuse(reason,
                      target.isDir() ? QStringLiteral("It is a folder, not an image file.")
                                     : QStringLiteral("The file does not exist."));
    }
    struct stat status;
    const QByteArray native_path = QFile::encodeName(target_path);
    if (!target.isFile() || ::stat(native_path.constData(), &status) != 0
        || !S_ISREG(status.st_mode))
        return refuse(reason, QStringLiteral("It is not a regular file."));

    // Not blocking, in case the path became a pipe since; checked again on the descriptor.
    const int fd = ::open(native_path.constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return refuse(reason, QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char('.'));
    // The path may have been swapped between stat and open, so the type is checked again on what
    // was actually opened.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return refuse(reason, QStringLiteral("It is not a regular file."));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
