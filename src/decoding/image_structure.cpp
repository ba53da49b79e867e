/*
 * Chooses a structure reader from the file's leading signature bytes and returns what it reports.
 * Content with no known signature gets an empty structure, which is refused only when the file has
 * no bytes.
 */
#include "decoding/image_structure.h"

#include "decoding/byte_fields.h"

ImageStructure damaged_structure(const QByteArray &format, const QString &why)
{
    ImageStructure structure;
    structure.format = format;
    structure.refusal = why;
    return structure;
}

QByteArray checked_format_of(const QByteArray &bytes)
{
    const ByteFields fields(bytes);
    // A file shorter than a signature does not match it, so its bytes fall through to the later
    // checks.
    if (fields.matches(0, "\x89PNG\r\n\x1a\n", 8))
        return QByteArrayLiteral("png");
    if (fields.matches(0, "\xff\xd8\xff", 3))
        return QByteArrayLiteral("jpeg");
    if (fields.matches(0, "GIF87a", 6) || fields.matches(0, "GIF89a", 6))
        return QByteArrayLiteral("gif");
    if (fields.matches(0, "BM", 2))
        return QByteArrayLiteral("bmp");
    return QByteArray();
}

ImageStructure read_image_structure(const QByteArray &bytes)
{
    const QByteArray format = checked_format_of(bytes);
    if (format == "png")
        return read_png_structure(bytes);
    if (format == "jpeg")
        return read_jpeg_structure(bytes);
    if (format == "gif")
        return read_gif_structure(bytes);
    if (format == "bmp")
        return read_bmp_structure(bytes);
    // Another format: its reader is the only check.
    ImageStructure unknown;
    if (bytes.isEmpty())
        unknown.refusal = QStringLiteral("The file is empty.");
    return unknown;
}
