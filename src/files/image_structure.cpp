/*
 * Sorts image bytes by their leading signature and hands them to the reader for that format; bytes
 * matching no known signature come back as a structure with no format and only a refusal.
 */
#include "files/image_structure.h"

#include "files/byte_fields.h"

ImageStructure damaged_structure(const QByteArray &format, const QString &why)
{
    ImageStructure structure;
    structure.format = format;
    structure.refusal = why;
    return structure;
}

ImageStructure read_image_structure(const QByteArray &bytes)
{
    const ByteFields fields(bytes);
    if (fields.matches(0, "\x89PNG\r\n\x1a\n", 8))
        return read_png_structure(bytes);
    if (fields.matches(0, "\xff\xd8\xff", 3))
        return read_jpeg_structure(bytes);
    // Both GIF signatures go to the same reader.
    if (fields.matches(0, "GIF87a", 6) || fields.matches(0, "GIF89a", 6))
        return read_gif_structure(bytes);
    if (fields.matches(0, "BM", 2))
        return read_bmp_structure(bytes);
    ImageStructure unknown;
    // An empty input gets its own reason, so it is not reported as an unknown format.
    unknown.refusal = bytes.isEmpty()
        ? QStringLiteral("The file is empty.")
        : QStringLiteral("It is not a PNG, JPEG, BMP or GIF picture.");
    return unknown;
}
