/*
 * Points the descriptor at a temporary file with dup2, keeping a duplicate of the original to put
 * back.
 */
#include "output_capture.h"

#include <cstdio>
#include <unistd.h>

OutputCapture::OutputCapture(int fd)
    : fd_(fd)
{
    // Flushed so stdio output buffered earlier still reaches the old target.
    std::fflush(nullptr);
    if (!file_.open())
        return;
    saved_fd_ = dup(fd_);
    dup2(file_.handle(), fd_);
}

OutputCapture::~OutputCapture()
{
    restore();
}

void OutputCapture::restore()
{
    if (saved_fd_ < 0)
        return;
    std::fflush(nullptr);
    dup2(saved_fd_, fd_);
    close(saved_fd_);
    saved_fd_ = -1;
    file_.seek(0);
    captured_ = file_.readAll();
}

QByteArray OutputCapture::text()
{
    restore();
    return captured_;
}
