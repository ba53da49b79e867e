#pragma once

#include <QDialog>
#include <QImage>

class QDialogButtonBox;
class QLabel;
class QScrollArea;

// The receipt as the printer would make it, before any paper is spent. Accepted: print it.
class PrintPreviewDialog : public QDialog
{
    Q_OBJECT

public:
    // paper as the receipt renderer makes it; problem, if not empty, is said under it.
    PrintPreviewDialog(QImage paper, const QString &problem, QWidget *parent = nullptr);

    // The paper's size at the printer's 8 dots a millimetre: "72 × 93 mm".
    static QString paper_used(const QSize &dots);

private:
    QScrollArea *view_;
    QLabel *size_;
    QDialogButtonBox *buttons_;
};
