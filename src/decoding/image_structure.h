#pragma once

#include <QByteArray>
#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>

// What an image file's own structure says about the picture inside it, read before any
// decoder sees the bytes. Decoders allocate from these fields, so they are checked
// against the canvas limits, the memory budget and the amount of data actually present.
struct ImageStructure
{
    QByteArray format; // the Qt reader to use: "png", "jpeg", "bmp", "gif", or empty
    QSize size;
    int decoded_bytes_per_pixel = 4; // in the format the reader gives, at most
    qint64 decoder_extra_bytes = 0; // what the decoder holds beside the picture
    QString refusal; // not empty: do not decode, this is why
    // Not null: the decoder leaves the picture outside this area undefined, and the
    // opening code paints it in `background`.
    QRect defined_area;
    QColor background;

    bool refused() const { return !refusal.isEmpty(); }
};

// Recognises PNG, JPEG, BMP and GIF from the content and checks the file's structure;
// other content comes back with an empty format and no refusal unless the file is empty.
// Does not check the size against the limits.
ImageStructure read_image_structure(const QByteArray &bytes);

// The reader for PNG, JPEG, BMP and GIF content, whose structure is checked; empty for any
// other content.
QByteArray checked_format_of(const QByteArray &bytes);

ImageStructure read_png_structure(const QByteArray &bytes);
ImageStructure read_jpeg_structure(const QByteArray &bytes);
ImageStructure read_bmp_structure(const QByteArray &bytes);
ImageStructure read_gif_structure(const QByteArray &bytes);

// A refusal for a file whose fields cannot belong to a real picture.
ImageStructure damaged_structure(const QByteArray &format, const QString &why);
