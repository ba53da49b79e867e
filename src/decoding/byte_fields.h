#pragma once

#include <QByteArray>
#include <QtGlobal>

// Reads the fixed-size fields of an image file's header. Every read is bounds-checked:
// a field past the end of the bytes reads as 0 and marks the reader as short, so a
// truncated header never reads memory it does not own.
class ByteFields
{
public:
    explicit ByteFields(const QByteArray &bytes)
        : data_(reinterpret_cast<const uchar *>(bytes.constData()))
        , size_(bytes.size())
    { }

    qint64 size() const { return size_; }
    bool has(qint64 offset, qint64 length) const
    {
        return offset >= 0 && length >= 0 && offset <= size_ && length <= size_ - offset;
    }
    bool short_read() const { return short_; }

    quint32 u8(qint64 offset) const { return has(offset, 1) ? data_[offset] : fail(); }
    quint32 be16(qint64 offset) const { return (u8(offset) << 8) | u8(offset + 1); }
    quint32 le16(qint64 offset) const { return u8(offset) | (u8(offset + 1) << 8); }
    quint32 be32(qint64 offset) const { return (be16(offset) << 16) | be16(offset + 2); }
    quint32 le32(qint64 offset) const { return le16(offset) | (le16(offset + 2) << 16); }
    bool matches(qint64 offset, const char *text, qint64 length) const;

private:
    quint32 fail() const
    {
        short_ = true;
        return 0;
    }

    const uchar *data_;
    qint64 size_;
    mutable bool short_ = false;
};

inline bool ByteFields::matches(qint64 offset, const char *text, qint64 length) const
{
    if (!has(offset, length))
        return false;
    for (qint64 i = 0; i < length; ++i) {
        if (data_[offset + i] != uchar(text[i]))
            return false;
    }
    return true;
}
