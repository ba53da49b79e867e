#pragma once

#include <QImage>
#include <QString>
#include <QtGlobal>

class LongWork;
class QIODevice;

// Writers of a picture enlarged so that every pixel becomes an exact factor x factor
// block. Rows are enlarged and handed to the encoder a band at a time as the file is
// written: the enlargement is never held whole. Given long work, they report the rows
// written to it as they go and stop when it is cancelled.

struct EnlargedWrite
{
    enum Outcome { Written, DeviceFailed, OutOfMemory, EncoderFailed, Cancelled };
    Outcome outcome = Written;
    QString reason; // the encoder's words when it failed
};

// PNG as the toolkit's writer makes it: 8-bit RGBA for a picture with an alpha channel,
// 8-bit RGB otherwise; its colour space and resolution come along.
EnlargedWrite write_enlarged_png(const QImage &picture, int factor, QIODevice *device,
                                 LongWork *work = nullptr);

// JPEG over opaque white at the toolkit's settings: quality 75, its default subsampling,
// baseline; decodes to the same pixels as the toolkit's writer's file.
EnlargedWrite write_enlarged_jpeg(const QImage &picture, int factor, QIODevice *device,
                                  LongWork *work = nullptr);

// Bytes a writer holds at most besides the picture, for an enlargement this wide: twelve
// rows of 4 bytes a pixel and 4 MiB for the encoder. The height and the factor do not
// count.
qint64 enlarged_writer_bytes(qint64 out_width);
