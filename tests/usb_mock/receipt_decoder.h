#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

// Reads an ESC/POS job back the way the printer would, for checking what was sent.
struct ReceiptPart
{
    enum Kind { Initialise, Text, Raster, Cut };
    Kind kind;
    QByteArray text; // Text: the bytes; runs of text are merged
    QImage raster; // Raster: the block as printed, one pixel per dot, black = 1
    int row_bytes = 0; // Raster: bytes per row as announced
    int cut_mode = 0; // Cut: m of GS V m (n)
    int cut_feed = 0; // Cut: n for m 65/66
};

struct DecodedReceipt
{
    QList<ReceiptPart> parts;
    QString error; // empty when the whole job parsed
    int raster_blocks() const;
    QList<int> band_heights() const;
    // All raster blocks stacked, as wide as the widest.
    QImage picture() const;
};

DecodedReceipt decode_receipt(const QByteArray &job);

// Black dots of a printed picture (any format) as 0/1 values, for comparing.
QList<QByteArray> dot_rows(const QImage &picture, int width = -1);
// Share of black dots in a rectangle of a decoded picture.
double black_share(const QImage &picture, const QRect &area);
