#pragma once

#include <QImage>
#include <QWidget>

// A receipt shown one dot per pixel, black on white. The paper stays at one bit a dot and
// only the rows exposed are drawn, so the longest receipt costs its 4.7 MB and no pixmap
// taller than the screen's limit is ever made.
class ReceiptPaper : public QWidget
{
    Q_OBJECT

public:
    // paper is Format_Mono with colour 1 black, as the renderer makes it.
    explicit ReceiptPaper(QImage paper, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage paper_;
};
