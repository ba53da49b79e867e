/*
 * Builds the dialog that shows a rendered receipt before it is printed. The paper image goes to a
 * ReceiptPaper inside a scroll area that scrolls only up and down and is sized to the paper's
 * width. A label under it gives the paper's size in millimetres, and an optional plain-text
 * problem line follows. Print accepts the dialog and Close rejects it, so the caller learns the
 * choice from exec().
 */
#include "printing/preview/print_preview_dialog.h"

#include "printing/preview/receipt_paper.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
constexpr double kDotsPerMillimetre = 8.0;
// The dialog's height before it meets the screen: enough to see a receipt's top.
constexpr int kViewHeight = 640;
} // namespace

PrintPreviewDialog::PrintPreviewDialog(QImage paper, const QString &problem, QWidget *parent)
    : QDialog(parent)
    , view_(new QScrollArea(this))
    , size_(new QLabel(this))
    , buttons_(new QDialogButtonBox(this))
{
    setWindowTitle(QStringLiteral("Print Preview"));
    // Read before paper is moved into the widget; the view's width, its height and the size label
    // all use it.
    const QSize dots = paper.size();

    view_->setObjectName(QStringLiteral("receiptView"));
    view_->setWidget(new ReceiptPaper(std::move(paper)));
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // frameWidth is one side, so it is doubled to cover both sides of the viewport.
    const int frame = 2 * view_->frameWidth();
    // A receipt shorter than kViewHeight is shown whole, a longer one from its top.
    int height = std::min(dots.height(), kViewHeight);
    // On a small screen the view takes at most two thirds of the available height: 900 pixels
    // available gives 600.
    if (const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        height = std::min(height, screen->availableGeometry().height() * 2 / 3);
    // Wide enough for the paper, the frame and the scroll bar that is always on, so no sideways
    // scrolling is ever needed.
    view_->setFixedWidth(dots.width() + frame + view_->verticalScrollBar()->sizeHint().width());
    // At least one row, so even a paper with no height gets a visible view.
    view_->setMinimumHeight(std::max(height, 1) + frame);

    size_->setText(paper_used(dots));
    size_->setTextFormat(Qt::PlainText);

    QPushButton *print = buttons_->addButton(QStringLiteral("Print"), QDialogButtonBox::AcceptRole);
    buttons_->addButton(QDialogButtonBox::Close);
    print->setDefault(true);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addWidget(size_);
    if (!problem.isEmpty()) {
        auto *said = new QLabel(problem, this);
        said->setTextFormat(Qt::PlainText);
        said->setWordWrap(true);
        layout->addWidget(said);
    }
    layout->addWidget(buttons_);
}

QString PrintPreviewDialog::paper_used(const QSize &dots)
{
    // Each side is rounded to the nearest millimetre: 576 x 744 dots gives 72 × 93 mm.
    return QStringLiteral("%1 \u00d7 %2 mm")
        .arg(std::lround(dots.width() / kDotsPerMillimetre))
        .arg(std::lround(dots.height() / kDotsPerMillimetre));
}
