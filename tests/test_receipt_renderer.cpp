// The receipt renderer against the encoder: each command the encoder emits lands on the
// paper where a printer would put it, and bytes it does not know stop it with a reason.
#include "printing/escpos/escpos_encoder.h"
#include "printing/escpos/receipt_renderer.h"
#include "receipt_oracle.h"
#include "usb_mock/receipt_decoder.h"

#include <QtTest>

namespace {

constexpr int kPaper = 576;

bool black(const QImage &paper, int x, int y)
{
    return paper.pixelIndex(x, y) == 1;
}

// Whether any dot inside the rectangle is black.
bool any_black(const QImage &paper, const QRect &area)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (black(paper, x, y))
                return true;
        }
    }
    return false;
}

RenderedReceipt render(const QByteArray &job)
{
    return ReceiptRenderer(kPaper).render(job, [] { return true; });
}

// A mono picture whose dot (x, y) is black when x * y + x is odd.
QImage pattern(int width, int height)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, (x * y + x) % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
    return picture;
}

} // namespace

class ReceiptRendererTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textGoesInCellsOfTwelveByTwentyFour();
    void rasterIsDotForDot_data();
    void rasterIsDotForDot();
    void cutIsDashedAfterItsFeed();
    void unknownBytesStopWithAReason_data();
    void unknownBytesStopWithAReason();
    void stopsWhenToldTo();
};

void ReceiptRendererTest::textGoesInCellsOfTwelveByTwentyFour()
{
    // Three characters, a feed, then 50: the 49th and 50th wrap to a line of their own.
    const QByteArray job = "\x1b@ABC\n" + QByteArray(50, 'W') + "\n";
    const RenderedReceipt rendered = render(job);
    QVERIFY2(rendered.error.isEmpty(), qPrintable(rendered.error));
    const QImage &paper = rendered.paper;
    QCOMPARE(paper.format(), QImage::Format_Mono);
    QCOMPARE(paper.size(), QSize(kPaper, 3 * 30));

    QVERIFY(any_black(paper, QRect(0, 0, 12, 24)));
    QVERIFY(any_black(paper, QRect(24, 0, 12, 24)));
    QVERIFY(!any_black(paper, QRect(36, 0, kPaper - 36, 30)));
    QVERIFY(!any_black(paper, QRect(0, 24, kPaper, 6)));
    QVERIFY(any_black(paper, QRect(47 * 12, 30, 12, 24)));
    QVERIFY(any_black(paper, QRect(0, 60, 24, 24)));
    QVERIFY(!any_black(paper, QRect(24, 60, kPaper - 24, 30)));
}

void ReceiptRendererTest::rasterIsDotForDot_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("the paper's width") << kPaper << 300;
    QTest::newRow("not a whole byte wide") << 301 << 7;
    // Wider than the paper: what is past its edge is not shown.
    QTest::newRow("wider than the paper") << 640 << 5;
}

void ReceiptRendererTest::rasterIsDotForDot()
{
    QFETCH(int, width);
    QFETCH(int, height);
    const QImage picture = pattern(width, height);
    EscPosEncoder encoder;
    encoder.text("\n").image(picture).text("X\n");
    const RenderedReceipt rendered = render(encoder.bytes());
    QVERIFY2(rendered.error.isEmpty(), qPrintable(rendered.error));
    const QImage &paper = rendered.paper;
    QCOMPARE(paper.height(), 30 + height + 30);

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < kPaper; ++x) {
            const bool expected = x < width && (x * y + x) % 2;
            if (black(paper, x, 30 + y) != expected)
                QFAIL(qPrintable(QStringLiteral("dot (%1, %2) differs").arg(x).arg(y)));
        }
    }
    // The text after the picture starts on the row after its last.
    QVERIFY(any_black(paper, QRect(0, 30 + height, 12, 24)));
}

void ReceiptRendererTest::cutIsDashedAfterItsFeed()
{
    EscPosEncoder encoder;
    encoder.text("A\n").cut(40);
    const RenderedReceipt rendered = render(encoder.bytes());
    QVERIFY2(rendered.error.isEmpty(), qPrintable(rendered.error));
    const QImage &paper = rendered.paper;
    // The line, 40 dots of feed, the cutter's own distance, then the dashes.
    const int cut_row = 30 + 40 + ReceiptRenderer::cut_feed;
    QCOMPARE(paper.height(), cut_row + ReceiptRenderer::cut_rows);
    QVERIFY(!any_black(paper, QRect(0, 30, kPaper, cut_row - 30)));
    for (int y = cut_row; y < paper.height(); ++y) {
        int black_dots = 0;
        for (int x = 0; x < kPaper; ++x)
            black_dots += black(paper, x, y);
        QVERIFY2(black_dots > kPaper / 2 && black_dots < kPaper,
                 qPrintable(QString::number(black_dots)));
    }

    // The whole receipt the program composes reads to its end.
    const RenderedReceipt whole = render(receipt_oracle::compose_job(pattern(200, 30)).bytes);
    QVERIFY2(whole.error.isEmpty(), qPrintable(whole.error));
}

void ReceiptRendererTest::unknownBytesStopWithAReason_data()
{
    QTest::addColumn<QByteArray>("job");
    QTest::addColumn<QString>("said");
    QTest::newRow("a control byte") << QByteArray("A\n\x07", 3) << QStringLiteral("0x07 at byte 2");
    QTest::newRow("an ESC it does not know") << QByteArray("\x1b"
                                                           "E\x01",
                                                           3)
                                             << QStringLiteral("0x1b at byte 0");
    QTest::newRow("a raster block cut short") << QByteArray("\x1dv0\x00\x02\x00\x02\x00\xff", 9)
                                              << QStringLiteral("ends inside a command at byte 0");
    QTest::newRow("a cut without its feed")
        << QByteArray("\x1dVB", 3) << QStringLiteral("ends inside a command at byte 0");
}

void ReceiptRendererTest::unknownBytesStopWithAReason()
{
    QFETCH(QByteArray, job);
    QFETCH(QString, said);
    const RenderedReceipt rendered = render(job);
    QVERIFY2(rendered.error.contains(said), qPrintable(rendered.error));
    // What came before is still shown.
    QVERIFY(!rendered.paper.isNull());
}

void ReceiptRendererTest::stopsWhenToldTo()
{
    EscPosEncoder encoder;
    encoder.image(pattern(kPaper, 600));
    int asked = 0;
    const RenderedReceipt rendered = ReceiptRenderer(kPaper).render(encoder.bytes(), [&asked] {
        ++asked;
        return false;
    });
    QVERIFY(rendered.stopped);
    QVERIFY(rendered.paper.isNull());
    QCOMPARE(asked, 1);
}

QTEST_MAIN(ReceiptRendererTest)
#include "test_receipt_renderer.moc"
