#pragma once

// Exported files taken apart byte by byte, to read what they say besides their pixels.

#include <QByteArray>
#include <QList>
#include <QString>

struct PngChunk
{
    QByteArray type;
    QByteArray data;
    bool crc_holds = false; // the stored CRC is zlib's of the type and data
};

// Every chunk after the signature; empty, with the reason, when the file breaks off.
QList<PngChunk> png_chunks(const QByteArray &file, QString *error);

// The zlib stream inflated; empty when it is broken or does not end.
QByteArray inflated(const QByteArray &stream);

struct JpegSegment
{
    int marker = 0; // the byte after 0xff
    QByteArray data; // without the length field
};

// The segments from the one after SOI up to and including SOS; empty, with the reason,
// when the file breaks off or does not start with SOI.
QList<JpegSegment> jpeg_header_segments(const QByteArray &file, QString *error);
