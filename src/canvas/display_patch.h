#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

class QPixmap;

// Copies changed parts of the picture into the pixmap that shows it, in place. The
// pixmap must be alone with its data while this lives; it is complete once this ends.
class DisplayPatch
{
public:
    // shown_format: what the pixmap's pixels were converted to when it was built.
    DisplayPatch(const QImage &picture, QPixmap &shown, QImage::Format shown_format);
    ~DisplayPatch();
    DisplayPatch(const DisplayPatch &) = delete;
    DisplayPatch &operator=(const DisplayPatch &) = delete;

    void add(const QRect &changed);

private:
    void write_straight(const QRect &area);
    void draw_converted(const QRect &area);

    const QImage &picture_;
    QImage::Format format_;
    QPainter painter_;
    // The pixmap's own pixels, when the picture's can be copied there without converting.
    uchar *target_ = nullptr;
    qsizetype target_stride_ = 0;
    bool premultiply_ = false;
    // Areas kept for one converted copy: many tiny ones would each cost a copy of their own.
    QRect pending_;
    qint64 pending_pixels_ = 0;
};
