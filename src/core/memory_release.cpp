/*
 * Each call hands its picture or descriptor to a detached thread that drops it, so the caller
 * never waits.
 */
#include "core/memory_release.h"

#include <thread>
#include <unistd.h>

void release_later(QImage picture)
{
    if (picture.isNull())
        return;
    std::thread([picture = std::move(picture)]() mutable { picture = QImage(); }).detach();
}

void close_later(int fd)
{
    if (fd < 0)
        return;
    std::thread([fd] { ::close(fd); }).detach();
}
