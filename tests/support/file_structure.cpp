/*
 * Walks PNG chunks and JPEG header segments by their length fields, checking each length against
 * the bytes left before slicing, and inflates zlib streams; any break yields an empty result, with
 * the reason written to error, which is dereferenced without a null check.
 */
#include "file_structure.h"

#include <QtEndian>

#include <zlib.h>

namespace {

quint32 big_endian_32(const QByteArray &bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

} // namespace

QList<PngChunk> png_chunks(const QByteArray &file, QString *error)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!file.startsWith(signature)) {
        *error = QStringLiteral("no PNG signature");
        return {};
    }
    QList<PngChunk> chunks;
    qsizetype at = signature.size();
    while (at < file.size()) {
        // Twelve bytes are the least a chunk takes: length, type and CRC, with empty data.
        if (file.size() - at < 12) {
            *error = QStringLiteral("a chunk breaks off at byte %1").arg(at);
            return {};
        }
        const quint32 length = big_endian_32(file, at);
        // Compared unsigned against the room left after those twelve, so a huge length cannot wrap
        // the offsets: 30 bytes left allow at most 18.
        if (length > quint32(file.size() - at - 12)) {
            *error = QStringLiteral("a chunk at byte %1 claims %2 bytes").arg(at).arg(length);
            return {};
        }
        PngChunk chunk;
        chunk.type = file.mid(at + 4, 4);
        chunk.data = file.mid(at + 8, length);
        const QByteArray covered = file.mid(at + 4, 4 + qsizetype(length));
        const uLong crc
            = crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(covered.constData()),
                      size_t(covered.size()));
        chunk.crc_holds = crc == big_endian_32(file, at + 8 + length);
        chunks.append(chunk);
        at += 12 + qsizetype(length);
    }
    return chunks;
}

QByteArray inflated(const QByteArray &stream)
{
    z_stream z {};
    if (inflateInit(&z) != Z_OK)
        return {};
    QByteArray out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.constData()));
    z.avail_in = uInt(stream.size());
    int result = Z_OK;
    // Z_OK means more may come; the stream's end, an error, or no progress on input that stops
    // short ends the loop.
    while (result == Z_OK) {
        char buffer[4096];
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
    }
    inflateEnd(&z);
    // Only a stream that reached its end counts; a truncated one gives nothing, not its partial
    // output.
    return result == Z_STREAM_END ? out : QByteArray();
}

QList<JpegSegment> jpeg_header_segments(const QByteArray &file, QString *error)
{
    if (!file.startsWith("\xff\xd8")) {
        *error = QStringLiteral("no SOI");
        return {};
    }
    QList<JpegSegment> segments;
    qsizetype at = 2;
    for (;;) {
        // Four bytes are needed for the 0xff, the marker byte and the two-byte length.
        if (file.size() - at < 4 || uchar(file.at(at)) != 0xff) {
            *error = QStringLiteral("no marker at byte %1").arg(at);
            return {};
        }
        JpegSegment segment;
        segment.marker = uchar(file.at(at + 1));
        const int length = qFromBigEndian<quint16>(file.constData() + at + 2);
        // The length counts its own two bytes, so it must fit between byte at + 2 and the end.
        if (length < 2 || length > file.size() - at - 2) {
            *error = QStringLiteral("a segment at byte %1 claims %2 bytes").arg(at).arg(length);
            return {};
        }
        segment.data = file.mid(at + 4, length - 2);
        segments.append(segment);
        if (segment.marker == 0xda)
            return segments;
        at += 2 + length;
    }
}
