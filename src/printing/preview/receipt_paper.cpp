#include "printing/preview/receipt_paper.h"

#include <QPaintEvent>
#include <QPainter>

ReceiptPaper::ReceiptPaper(QImage paper, QWidget *parent)
    : QWidget(parent)
    , paper_(std::move(paper))
{
    setFixedSize(paper_.size());
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ReceiptPaper::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    for (const QRect &exposed : event->region()) {
        const QRect rows = exposed & paper_.rect();
        if (rows.isEmpty())
            continue;
        // Only this part is made into colour: the whole paper at 32 bits would be 151 MB.
        painter.drawImage(rows.topLeft(), paper_.copy(rows).convertToFormat(QImage::Format_RGB32));
    }
}
