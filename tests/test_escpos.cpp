/*
 * Tests the receipt printing path with Qt Test: the ESC/POS encoder's band split, raster bytes and
 * one-bit conversion, the whole receipt job checked through a decoder, the fit of a picture into
 * the print box, the canvas enlargement, the PNG round trip and the USB transfer timeout. Each
 * data-driven slot pairs a _data method that fills columns with a body that fetches them. Pictures
 * come from small helpers that fill one colour or draw seeded random pixels. Decoded output is
 * compared by dot rows or by black share, except for the one raster block checked byte for byte.
 */
#include "printing/escpos/escpos_encoder.h"
#include "printing/escpos/receipt.h"
#include "printing/usb/usb_printer.h"
#include "receipt_oracle.h"
#include "usb_mock/receipt_decoder.h"

#include <QImageReader>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// Pictures of random pixels come from fixed seeds, named in every failure, so that a
// failure can be run again as it was.
constexpr quint32 kEnlargementSeed = 1216;
constexpr quint32 kPngSeed = 2026;

// Each pixel takes one full 32-bit draw as its ARGB value, so alpha varies as freely as colour;
// the same seed and size give the same picture.
QImage random_pixels(int width, int height, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, random.generate());
    }
    return picture;
}

// Every pixel gets the one ARGB value given, alpha included.
QImage filled(int width, int height, QRgb colour)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(colour);
    return picture;
}

} // namespace

class EscPosTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bandHeights_data();
    void bandHeights();
    void bandHeightsAreAlwaysSafe();
    void rasterBlockIsExact();
    void oneBitPicture_data();
    void oneBitPicture();
    void equalColoursPrintEqually();
    void receiptOrder();
    void printBox_data();
    void printBox();
    void enlargementFactor_data();
    void enlargementFactor();
    void enlargementIsExact_data();
    void enlargementIsExact();
    void pngRoundTripKeepsEveryPixel();
    void pngRoundTripTakesTheLongestReceipt();
    void transferTimeout_data();
    void transferTimeout();
};

// Each row pairs a row count with the exact band list expected. Bands are at most 256 rows and
// none is a multiple of 48. A multiple of 48 is split into one less and 1: 48 gives 47 and 1, and
// the 48 rows left after 256 in 304 rows do the same. Zero rows give no bands.
void EscPosTest::bandHeights_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("bands");
    QTest::newRow("none") << 0 << QList<int>();
    QTest::newRow("one") << 1 << QList<int> {1};
    QTest::newRow("48") << 48 << QList<int> {47, 1};
    QTest::newRow("240") << 240 << QList<int> {239, 1};
    QTest::newRow("256") << 256 << QList<int> {256};
    QTest::newRow("257") << 257 << QList<int> {256, 1};
    QTest::newRow("304 leaves 48") << 304 << QList<int> {256, 47, 1};
    QTest::newRow("576, a 64 x 64 canvas") << 576 << QList<int> {256, 256, 64};
}

void EscPosTest::bandHeights()
{
    QFETCH(int, rows);
    QFETCH(QList<int>, bands);
    QCOMPARE(EscPosEncoder::band_heights(rows), bands);
}

// Checks every count from 1 to 5000 rather than chosen ones. Each band must be positive, at most
// 256 and not a multiple of 48, and the bands must add up to the count, so no row is lost or
// printed twice.
void EscPosTest::bandHeightsAreAlwaysSafe()
{
    for (int rows = 1; rows <= 5000; ++rows) {
        int sum = 0;
        for (const int band : EscPosEncoder::band_heights(rows)) {
            QVERIFY2(band > 0 && band <= 256 && band % 48 != 0,
                     qPrintable(QStringLiteral("%1 rows: band of %2").arg(rows).arg(band)));
            sum += band;
        }
        QCOMPARE(sum, rows);
    }
}

void EscPosTest::rasterBlockIsExact()
{
    // 557 dots is 69 whole bytes and 5 bits: the 3 padding bits must stay white even
    // though the image's own padding is not cleared.
    QImage picture = filled(557, 13, qRgb(0, 0, 0));
    // 557 x 13 all black, so every dot is set and any stray bit in the padding shows.
    EscPosEncoder encoder;
    encoder.image(picture);
    const QByteArray bytes = encoder.bytes();

    // The fixed bytes ahead of the rows, then 13 rows of 70 bytes each: 69 full bytes of black,
    // then 0xf8, whose five high bits are the last five dots and whose three low bits are the
    // white padding.
    QByteArray expected = QByteArray::fromHex("1d7630004600"
                                              "0d00");
    for (int y = 0; y < 13; ++y)
        expected += QByteArray(69, char(0xff)) + char(0xf8);
    // Size first, so a length mismatch is reported plainly before the byte comparison.
    QCOMPARE(bytes.size(), expected.size());
    QCOMPARE(bytes, expected);

    // An empty picture adds nothing.
    EscPosEncoder empty;
    // A null image must add no bytes at all, not even the fixed ones.
    empty.image(QImage());
    QCOMPARE(empty.bytes(), QByteArray());
}

void EscPosTest::oneBitPicture_data()
{
    // Each colour fills a whole picture, and black is the share of dots expected black after
    // conversion. Transparent pixels count as paper whatever their colour. Half-transparent black
    // is expected near half the dots, like mid grey.
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<double>("black");
    QTest::newRow("black") << qRgb(0, 0, 0) << 1.0;
    QTest::newRow("white") << qRgb(255, 255, 255) << 0.0;
    QTest::newRow("transparent") << qRgba(0, 0, 0, 0) << 0.0;
    QTest::newRow("transparent red stays paper") << qRgba(255, 0, 0, 0) << 0.0;
    QTest::newRow("half-transparent black") << qRgba(0, 0, 0, 128) << 0.5;
    QTest::newRow("mid grey") << qRgb(128, 128, 128) << 0.5;
    QTest::newRow("red, fairly dark") << qRgb(255, 0, 0) << 0.7;
    QTest::newRow("yellow, light") << qRgb(255, 255, 0) << 0.12;
}

void EscPosTest::oneBitPicture()
{
    QFETCH(QRgb, colour);
    QFETCH(double, black);
    // Converted directly, the picture must be one bit a pixel with index 1 as black, which
    // black_share and dot_rows rely on.
    const QImage mono = EscPosEncoder::to_one_bit(filled(64, 64, colour));
    QCOMPARE(mono.format(), QImage::Format_Mono);
    QCOMPARE(mono.color(1), qRgb(0, 0, 0));
    // Allows 0.07 either way, since the dither pattern only approximates the share over a 64 x 64
    // patch.
    QVERIFY(qAbs(black_share(mono, mono.rect()) - black) <= 0.07);

    // What the printer gets says the same.
    EscPosEncoder encoder;
    encoder.image(filled(64, 64, colour));
    // The same picture is encoded and decoded again and must give the dot rows of the direct
    // conversion, so the encoder changes nothing after the one-bit step.
    const DecodedReceipt receipt = decode_receipt(encoder.bytes());
    QVERIFY2(receipt.error.isEmpty(), qPrintable(receipt.error));
    QCOMPARE(dot_rows(receipt.picture()), dot_rows(mono));
}

void EscPosTest::equalColoursPrintEqually()
{
    // Two patches of one colour, apart by a whole number of dither cells, next to other
    // colours: each prints the same texture, unaffected by its neighbours.
    QImage picture = filled(96, 32, qRgb(150, 150, 150));
    // Fills columns 32 to 63 with blue, leaving grey patches at columns 0 to 31 and 64 to 95, 64
    // columns apart.
    for (int y = 0; y < 32; ++y) {
        for (int x = 32; x < 64; ++x)
            picture.setPixel(x, y, qRgb(40, 90, 200));
    }
    const QImage mono = EscPosEncoder::to_one_bit(picture);
    // If the dither carried error across columns, the blue between the patches would change the
    // right patch's dots.
    QCOMPARE(dot_rows(mono.copy(0, 0, 32, 32)), dot_rows(mono.copy(64, 0, 32, 32)));
}

void EscPosTest::receiptOrder()
{
    // 576 columns black for 300 rows: rows of 72 bytes, and more rows than one 256-row band holds.
    const QImage printable = filled(576, 300, qRgb(0, 0, 0));
    // The whole job as the printer would get it, parsed into parts by the decoder.
    const DecodedReceipt receipt = decode_receipt(receipt_oracle::compose_job(printable).bytes);
    QVERIFY2(receipt.error.isEmpty(), qPrintable(receipt.error));

    const QByteArray frame(47, '#');
    const QByteArray thanks = "### Thanks for using Marvek's pixel editor. ###";
    QCOMPARE(thanks.size(), 47);
    // Six parts in order: initialise, top frame with two line feeds, two picture bands, closing
    // frame with the thanks line, and the cut.
    QCOMPARE(receipt.parts.size(), 6);
    QCOMPARE(receipt.parts.at(0).kind, ReceiptPart::Initialise);
    QCOMPARE(receipt.parts.at(1).text, frame + "\n\n");
    // 300 rows split as 256 and 44; 44 is not a multiple of 48, so it is not split further.
    QCOMPARE(receipt.band_heights(), (QList<int> {256, 44}));
    QCOMPARE(receipt.parts.at(4).text, "\n" + frame + "\n" + thanks + "\n");
    QCOMPARE(receipt.parts.at(5).kind, ReceiptPart::Cut);
    QCOMPARE(receipt.parts.at(5).cut_mode, 66);
    QCOMPARE(receipt.parts.at(2).row_bytes, 72);
    // Every dot of the decoded picture is black, as the source was.
    QCOMPARE(black_share(receipt.picture(), QRect(0, 0, 576, 300)), 1.0);
}

void EscPosTest::printBox_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("scaled");
    // Each row gives the picture's size, the box print_box must return, and the size
    // scale_for_print must give (empty for a null result). 200 x 100 is widened to 576 and its
    // height doubled to 288. 300 x 7 gives a box of 576 x 13.44, cut to 13; keeping its shape at
    // 13 rows, the picture is 557 wide. 600 x 1 shrinks to 0 rows and gives nothing. 20 x 3000
    // would need 86400 rows and is refused.
    QTest::newRow("64 x 64 canvas, enlarged")
        << QSize(1280, 1280) << QSize(576, 576) << QSize(576, 576);
    QTest::newRow("200 x 100") << QSize(200, 100) << QSize(576, 288) << QSize(576, 288);
    QTest::newRow("300 x 7 fits narrower") << QSize(300, 7) << QSize(576, 13) << QSize(557, 13);
    QTest::newRow("600 x 1 is empty") << QSize(600, 1) << QSize(576, 0) << QSize();
    QTest::newRow("576 wide as it is") << QSize(576, 100) << QSize(576, 100) << QSize(576, 100);
    QTest::newRow("too long") << QSize(20, 3000) << QSize(576, 86400) << QSize();
}

void EscPosTest::printBox()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, box);
    QFETCH(QSize, scaled);
    QCOMPARE(receipt::print_box(picture), box);
    // Fill value 0 is transparent black; only the size of the result matters here.
    const QImage result = receipt::scale_for_print(filled(picture.width(), picture.height(), 0));
    QCOMPARE(result.isNull() ? QSize() : result.size(), scaled);
}

void EscPosTest::enlargementFactor_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<int>("factor");
    // The factor each canvas gets in these rows: 20 for canvases narrower than 200, 1 at 200 wide,
    // and lower than 20 once the enlargement would pass a memory bound. At factor 20 that bound
    // falls between 199 x 843 and 199 x 844.
    QTest::newRow("64 x 64") << QSize(64, 64) << 20;
    QTest::newRow("199 wide") << QSize(199, 843) << 20;
    QTest::newRow("200 wide is not enlarged") << QSize(200, 10) << 1;
    QTest::newRow("one column, very tall") << QSize(1, 16384) << 20;
    QTest::newRow("past the memory bound") << QSize(199, 844) << 19;
    QTest::newRow("narrow and as tall as allowed") << QSize(199, 16384) << 4;
}

void EscPosTest::enlargementFactor()
{
    QFETCH(QSize, canvas);
    QFETCH(int, factor);
    QCOMPARE(receipt::enlargement_for(canvas), factor);
}

void EscPosTest::enlargementIsExact_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<int>("factor");
    // One seeded picture serves every row, so the rows differ only in how the same pixels are
    // stored; factor 7 checks a size other than 20.
    const QImage mixed = random_pixels(13, 7, kEnlargementSeed);
    QTest::newRow("ARGB32, any alpha") << mixed << 20;
    QTest::newRow("ARGB32, factor 7") << mixed << 7;
    QTest::newRow("RGB32") << mixed.convertToFormat(QImage::Format_RGB32) << 20;
    QTest::newRow("indexed") << mixed.convertToFormat(QImage::Format_Indexed8) << 20;
}

void EscPosTest::enlargementIsExact()
{
    QFETCH(QImage, picture);
    QFETCH(int, factor);
    const QImage big = receipt_oracle::enlarge(picture, factor);
    // Each dot of the result must be the pixel at its position divided by the factor, rounded
    // down: at factor 20, dots 0 to 19 come from pixel 0.
    QCOMPARE(big.size(), picture.size() * factor);
    for (int y = 0; y < big.height(); ++y) {
        for (int x = 0; x < big.width(); ++x) {
            if (big.pixel(x, y) != picture.pixel(x / factor, y / factor))
                QFAIL(qPrintable(QStringLiteral("dot (%1, %2) differs (pixels of seed %3)")
                                     .arg(x)
                                     .arg(y)
                                     .arg(kEnlargementSeed)));
        }
    }
}

void EscPosTest::pngRoundTripKeepsEveryPixel()
{
    // Nearly transparent pixels lose their colour in premultiplied form: kept out.
    QImage picture = random_pixels(37, 23, kPngSeed);
    // Pixels with alpha below 20 are set to 0, fully transparent black, which the trip keeps
    // unchanged.
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (qAlpha(picture.pixel(x, y)) < 20)
                picture.setPixel(x, y, 0u);
        }
    }
    const QImage back = receipt::through_png(picture);
    // The result may come back in another format, so it is converted to ARGB32 before the exact
    // comparison.
    QVERIFY2(back.convertToFormat(QImage::Format_ARGB32) == picture,
             qPrintable(QStringLiteral("pixels of seed %1 changed").arg(kPngSeed)));
}

// Qt's readers refuse more than 128 MB by default; the longest receipt is more. The
// limit is raised for the round trip only.
void EscPosTest::pngRoundTripTakesTheLongestReceipt()
{
    // The limit is saved and then set to 128, so the test can see whether through_png puts back
    // the value it found.
    const int saved = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(128);
    // The longest receipt: printer_width columns by max_print_rows rows, all black.
    const QImage longest = filled(receipt::printer_width, receipt::max_print_rows, qRgb(0, 0, 0));
    const QImage back = receipt::through_png(longest);
    // Read before the saved value is restored: through_png must have left 128 in place.
    const int after = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(saved);
    QCOMPARE(back.size(), longest.size());
    // The last dot, (575, 65534), reads back black, so no row was dropped.
    QCOMPARE(back.pixel(575, 65534), qRgb(0, 0, 0));
    QCOMPARE(after, 128);
}

void EscPosTest::transferTimeout_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<unsigned>("ms");
    // Each row gives a byte count and the timeout for_bytes must return: 5000 ms for nothing, 6000
    // for 8 KiB, 10111 for a 576 x 576 picture's job, and 581040 for the longest receipt (72 bytes
    // a row for 65535 rows, plus 400).
    QTest::newRow("nothing") << qint64(0) << 5000u;
    QTest::newRow("8 KiB") << qint64(8192) << 6000u;
    QTest::newRow("576 x 576 picture") << qint64(41872) << 10111u;
    QTest::newRow("longest receipt") << qint64(72) * 65535 + 400 << 581040u;
}

void EscPosTest::transferTimeout()
{
    QFETCH(qint64, bytes);
    QFETCH(unsigned, ms);
    QCOMPARE(usb::print_transfer_timeout().for_bytes(bytes), ms);
}

QTEST_MAIN(EscPosTest)
#include "test_escpos.moc"
