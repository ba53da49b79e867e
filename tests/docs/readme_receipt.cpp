// Prints the README's picture through the Print button to the emulated printer and
// renders the job it received as the paper would show it:
//   readme_receipt <output.png>

#include "modal_driver.h"
#include "readme_drawing.h"
#include "usb_mock/mock_printer.h"
#include "usb_mock/receipt_decoder.h"
#include "window/mainwindow.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The printer's font A: 12 x 24 dots, 48 characters across 576 dots.
constexpr int kLineDots = 24;
constexpr int kMarginDots = 32;

// The emulation only works when its preload library is there from the process's start.
// (umockdev's own check remembers its first answer, so it is asked only once the bus
// exists.)
void run_under_emulation(char *argv[])
{
    const char *preload = std::getenv("LD_PRELOAD");
    if ((preload && std::strstr(preload, "umockdev-preload"))
        || std::getenv("README_RECEIPT_REEXEC"))
        return;
    setenv("README_RECEIPT_REEXEC", "1", 1);
    setenv("LD_PRELOAD", UMOCKDEV_PRELOAD, 1);
    execv("/proc/self/exe", argv);
    std::perror("readme_receipt: could not restart under umockdev");
    std::exit(1);
}

QList<QByteArray> text_lines(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    // Every line feed ends a line; what follows the last one is still unprinted.
    lines.removeLast();
    return lines;
}

QImage render(const DecodedReceipt &receipt)
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(20); // 12 dots a character
    font.setBold(true);

    int height = kMarginDots;
    for (const ReceiptPart &part : receipt.parts) {
        if (part.kind == ReceiptPart::Text)
            height += int(text_lines(part.text).size()) * kLineDots;
        else if (part.kind == ReceiptPart::Raster)
            height += part.raster.height();
    }
    height += kMarginDots;

    QImage paper(576 + 2 * kMarginDots, height, QImage::Format_RGB32);
    paper.fill(QColor(252, 251, 247));
    QPainter painter(&paper);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    int y = kMarginDots;
    for (const ReceiptPart &part : receipt.parts) {
        if (part.kind == ReceiptPart::Text) {
            for (const QByteArray &line : text_lines(part.text)) {
                painter.drawText(QRect(kMarginDots, y, 576, kLineDots), Qt::AlignVCenter,
                                 QString::fromLatin1(line));
                y += kLineDots;
            }
        } else if (part.kind == ReceiptPart::Raster) {
            // White dots are bare paper.
            painter.setCompositionMode(QPainter::CompositionMode_Multiply);
            painter.drawImage(kMarginDots, y, part.raster);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            y += part.raster.height();
        } else if (part.kind == ReceiptPart::Cut) {
            painter.setPen(QPen(QColor(150, 150, 150), 2, Qt::DashLine));
            painter.drawLine(0, height - 2, paper.width(), height - 2);
        }
    }
    return paper;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
        return 2;
    }
    run_under_emulation(argv);

    QApplication app(argc, argv);
    MockUsbBus bus;
    if (!MockUsbBus::emulation_active()) {
        std::fputs("readme_receipt: the emulated printer is not seen\n", stderr);
        return 1;
    }
    bus.add_printer();

    auto window = make_window(QStringLiteral("32"), QStringLiteral("24"));
    if (!window->editor)
        return 1;
    window->show();
    draw_readme_picture(*window);
    QTest::mouseClick(window->print_btn, Qt::LeftButton);

    const DecodedReceipt receipt = decode_receipt(bus.received());
    if (!receipt.error.isEmpty() || receipt.raster_blocks() == 0) {
        std::fprintf(stderr, "readme_receipt: the job did not decode: %s\n",
                     qPrintable(receipt.error));
        return 1;
    }
    if (!render(receipt).save(QString::fromLocal8Bit(argv[1])))
        return 1;
    return 0;
}
