#pragma once

#include <QByteArray>
#include <QTemporaryFile>

// Catches what the code under test writes to a standard stream (1 or 2), at the
// file-descriptor level, so that stdio and iostreams are both seen.
class OutputCapture
{
public:
    explicit OutputCapture(int fd = 1);
    ~OutputCapture();
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    // Stops capturing (once) and returns everything written meanwhile.
    QByteArray text();

private:
    void restore();

    int fd_;
    int saved_fd_ = -1;
    QTemporaryFile file_;
    QByteArray captured_;
};
