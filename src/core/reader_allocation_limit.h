#pragma once

#include <QImageReader>

#include <algorithm>
#include <limits>

// Qt's image readers refuse pictures above a global allocation limit (128 MB unless
// changed), less than pictures the program must read. Raised to at least `bytes` while
// one read runs, and given back after it.
class ReaderAllocationLimit
{
public:
    explicit ReaderAllocationLimit(qint64 bytes)
        : saved_(QImageReader::allocationLimit())
    {
        const qint64 megabytes = (bytes + (1 << 20) - 1) >> 20;
        // 0 means no limit at all.
        if (saved_ != 0 && megabytes > saved_)
            QImageReader::setAllocationLimit(
                int(std::min<qint64>(megabytes, std::numeric_limits<int>::max())));
    }
    ~ReaderAllocationLimit() { QImageReader::setAllocationLimit(saved_); }
    ReaderAllocationLimit(const ReaderAllocationLimit &) = delete;
    ReaderAllocationLimit &operator=(const ReaderAllocationLimit &) = delete;

private:
    int saved_;
};
