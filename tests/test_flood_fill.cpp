/*
 * Tests span_flood_fill against per_pixel_fill, a plain four-neighbour fill used as the reference,
 * over many QImage formats and three kinds of picture: random colour patches, patches of raw
 * random bits, and a maze of one-pixel corridors. Each fill must give the reference's pixels and
 * return exactly the bounds of the pixels whose colour changed. Indexed and one-bit pictures are
 * compared after conversion to ARGB32, the format span_flood_fill leaves them in once it paints.
 * Other tests cover fills that must change nothing, colours a format cannot store, and large
 * regions whose fill must still end.
 */
#include "canvas/flood_fill.h"

#include <QImage>
#include <QRandomGenerator>
#include <QStack>
#include <QtTest>

#include <vector>

namespace {

// The plain four-neighbour fill, one pixelColor() and setPixelColor() per pixel. The
// visited marks change nothing where that fill ends on its own; they let it end where
// the written colour reads back as the region's.
void per_pixel_fill(QImage &image, int x, int y, const QColor &color)
{
    // A seed outside the picture, including any seed in an empty picture, paints nothing.
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return;
    const QColor target = image.pixelColor(x, y);
    if (target == color)
        return;
    const int w = image.width();
    // One mark per pixel, indexed as y times width plus x.
    std::vector<bool> visited(size_t(w) * size_t(image.height()));
    QStack<QPoint> stack;
    stack.push(QPoint(x, y));
    while (!stack.isEmpty()) {
        const QPoint p = stack.pop();
        // Tested when popped, not when pushed, so a pixel may be pushed several times but is
        // painted once.
        if (visited[size_t(p.y()) * w + p.x()] || image.pixelColor(p) != target)
            continue;
        visited[size_t(p.y()) * w + p.x()] = true;
        image.setPixelColor(p, color);
        if (p.x() > 0)
            stack.push(p - QPoint(1, 0));
        if (p.x() < w - 1)
            stack.push(p + QPoint(1, 0));
        if (p.y() > 0)
            stack.push(p - QPoint(0, 1));
        if (p.y() < image.height() - 1)
            stack.push(p + QPoint(0, 1));
    }
}

// Where two pictures first show different colours, or an empty text.
QString difference(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size())
        return QStringLiteral("size differs");
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixelColor(x, y) != expected.pixelColor(x, y))
                return QStringLiteral("(%1, %2): %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(actual.pixelColor(x, y).name(QColor::HexArgb),
                         expected.pixelColor(x, y).name(QColor::HexArgb));
    return QString();
}

// Bounds of the pixels whose colour differs.
QRect changed_bounds(const QImage &before, const QImage &after)
{
    // Starts as a null rectangle, and uniting with each changed pixel grows it; when nothing
    // changes it stays null, equal to QRect().
    QRect bounds;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (before.pixelColor(x, y) != after.pixelColor(x, y))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// Indexed and one-bit formats, which span_flood_fill converts to ARGB32 and which raw_values does
// not fill.
bool settable(QImage::Format format)
{
    return format != QImage::Format_Indexed8 && format != QImage::Format_Mono
        && format != QImage::Format_MonoLSB;
}

// Patches of a few colours, transparent pixels with different colour bits among them.
QImage patches(int w, int h, QRandomGenerator &random)
{
    // The first two are both fully transparent but differ in red; pixelColor reports them as
    // different colours, so they form separate regions.
    const QRgb colours[] = {qRgba(0, 0, 0, 0), qRgba(90, 0, 0, 0), qRgb(255, 255, 255),
                            qRgba(40, 120, 200, 128), qRgb(40, 120, 200)};
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Mostly the colour of the pixel above or to the left, so that regions grow.
            const int pick = random.bounded(10);
            QRgb c = colours[random.bounded(5)];
            if (pick < 4 && x > 0)
                c = image.pixel(x - 1, y);
            else if (pick < 8 && y > 0)
                c = image.pixel(x, y - 1);
            image.setPixel(x, y, c);
        }
    }
    return image;
}

// A picture in patches of a few raw values of random bits: bits that are not part of
// the colour, premultiplied values out of range and so on. One patch mixes two raw
// values that differ only in the top bit of their last byte.
QImage raw_values(int w, int h, QImage::Format format, QRandomGenerator &random)
{
    QImage image(w, h, format);
    // Bytes per pixel; every format given here has a depth that is a multiple of 8.
    const int bytes = image.depth() / 8;
    QList<QByteArray> values;
    for (int i = 0; i < 3; ++i) {
        QByteArray value(bytes, Qt::Uninitialized);
        for (char &b : value)
            b = char(random.bounded(256));
        values << value;
    }
    QByteArray twin = values.first();
    twin[bytes - 1] = char(twin[bytes - 1] ^ 0x80); // often a bit no colour uses

    // The patch index of each pixel, so neighbours can copy it.
    std::vector<int> patch(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int pick = random.bounded(10);
            int &here = patch[size_t(y) * w + x];
            // A random patch, replaced below by the left or upper neighbour's as in patches.
            here = random.bounded(3);
            if (pick < 4 && x > 0)
                here = patch[size_t(y) * w + x - 1];
            else if (pick < 8 && y > 0)
                here = patch[size_t(y - 1) * w + x];
            // Patch 0 holds both the first value and its twin at random, so one region mixes two
            // raw values, which the format may or may not read as one colour.
            const QByteArray &value = here == 0 && random.bounded(2) ? twin : values.at(here);
            // Written with memcpy so the raw bits reach the pixel without any conversion.
            memcpy(line + qsizetype(x) * bytes, value.constData(), bytes);
        }
    }
    return image;
}

// A perfect maze: one-pixel corridors between one-pixel walls, and (1, 1) in a corridor.
QImage maze(int cells_x, int cells_y, QRandomGenerator &random)
{
    // Cells sit at odd coordinates and walls at even ones: cell (cx, cy) is pixel (2cx+1, 2cy+1).
    QImage image(2 * cells_x + 1, 2 * cells_y + 1, QImage::Format_ARGB32);
    image.fill(qRgb(0, 0, 0));
    std::vector<bool> seen(size_t(cells_x) * cells_y);
    QStack<QPoint> path;
    path.push(QPoint(0, 0));
    seen[0] = true;
    image.setPixel(1, 1, qRgb(255, 255, 255));
    // A depth-first walk that carves into a random unseen neighbour and backs up when none is
    // left, so each cell is reached once and no loops form.
    while (!path.isEmpty()) {
        const QPoint cell = path.top();
        QList<QPoint> next;
        for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
            const QPoint n = cell + step;
            if (n.x() >= 0 && n.y() >= 0 && n.x() < cells_x && n.y() < cells_y
                && !seen[size_t(n.y()) * cells_x + n.x()])
                next << n;
        }
        if (next.isEmpty()) {
            path.pop();
            continue;
        }
        const QPoint n = next.at(random.bounded(next.size()));
        seen[size_t(n.y()) * cells_x + n.x()] = true;
        // The wall between two neighbouring cells: from cell (0, 0) to (1, 0) it is pixel (2, 1),
        // between pixels (1, 1) and (3, 1).
        image.setPixel(cell.x() + n.x() + 1, cell.y() + n.y() + 1, qRgb(255, 255, 255));
        image.setPixel(2 * n.x() + 1, 2 * n.y() + 1, qRgb(255, 255, 255));
        path.push(n);
    }
    return image;
}

} // namespace

class FloodFillTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matchesPerPixelFill_data();
    void matchesPerPixelFill();
    void changesNothing_data();
    void changesNothing();
    void newColourTheFormatCannotTell();
    void indexedPictureIsConverted();
    void largeRegionsEnd_data();
    void largeRegionsEnd();
};

void FloodFillTest::matchesPerPixelFill_data()
{
    QTest::addColumn<QImage>("picture");

    const QList<QPair<QImage::Format, const char *>> formats {
        {QImage::Format_ARGB32, "ARGB32"},
        {QImage::Format_RGB32, "RGB32"},
        {QImage::Format_ARGB32_Premultiplied, "ARGB32_Premultiplied"},
        {QImage::Format_RGBX8888, "RGBX8888"},
        {QImage::Format_RGBA8888, "RGBA8888"},
        {QImage::Format_RGBA8888_Premultiplied, "RGBA8888_Premultiplied"},
        {QImage::Format_RGB888, "RGB888"},
        {QImage::Format_BGR888, "BGR888"},
        {QImage::Format_RGB16, "RGB16"},
        {QImage::Format_RGB555, "RGB555"},
        {QImage::Format_RGB444, "RGB444"},
        {QImage::Format_ARGB4444_Premultiplied, "ARGB4444_Premultiplied"},
        {QImage::Format_ARGB8565_Premultiplied, "ARGB8565_Premultiplied"},
        {QImage::Format_RGB30, "RGB30"},
        {QImage::Format_A2BGR30_Premultiplied, "A2BGR30_Premultiplied"},
        {QImage::Format_Alpha8, "Alpha8"},
        {QImage::Format_Grayscale8, "Grayscale8"},
        {QImage::Format_Grayscale16, "Grayscale16"},
        {QImage::Format_RGBX64, "RGBX64"},
        {QImage::Format_RGBA64, "RGBA64"},
        {QImage::Format_RGBA64_Premultiplied, "RGBA64_Premultiplied"},
        {QImage::Format_RGBA16FPx4, "RGBA16FPx4"},
        {QImage::Format_RGBA32FPx4_Premultiplied, "RGBA32FPx4_Premultiplied"},
        {QImage::Format_Indexed8, "Indexed8"},
        {QImage::Format_Mono, "Mono"},
        {QImage::Format_MonoLSB, "MonoLSB"},
    };
    // A fixed seed makes every row the same on each run.
    QRandomGenerator random(2024);
    const QImage labyrinth = maze(20, 15, random);
    for (const auto &[format, name] : formats) {
        QTest::addRow("%s, patches", name)
            << patches(40, 30, random).convertToFormat(format, Qt::ThresholdDither);
        QTest::addRow("%s, maze", name) << labyrinth.convertToFormat(format, Qt::ThresholdDither);
        // Float formats would read random bits as NaNs; the others take any bits.
        if (settable(format) && format != QImage::Format_RGBA16FPx4
            && format != QImage::Format_RGBA32FPx4_Premultiplied)
            QTest::addRow("%s, raw values", name) << raw_values(40, 30, format, random);
    }
}

void FloodFillTest::matchesPerPixelFill()
{
    QFETCH(QImage, picture);

    // (1, 1) lies in a maze corridor, and the corners test the edges; four seeds are random.
    QRandomGenerator random(99);
    QList<QPoint> seeds {QPoint(1, 1), QPoint(0, 0),
                         QPoint(picture.width() - 1, picture.height() - 1)};
    for (int i = 0; i < 4; ++i)
        seeds << QPoint(random.bounded(picture.width()), random.bounded(picture.height()));
    // Includes a half-transparent colour and fully transparent black, a colour some patch pixels
    // already have.
    const QList<QColor> colours {QColor(220, 20, 60), QColor(10, 200, 30, 77), QColor(0, 0, 0, 0),
                                 QColor(255, 255, 255)};

    for (const QPoint &seed : seeds) {
        for (const QColor &colour : colours) {
            QImage filled = picture;
            const QRect painted = span_flood_fill(filled, seed.x(), seed.y(), colour);

            // Indexed and one-bit pictures are filled as 32-bit ARGB.
            const QImage before = settable(picture.format())
                ? picture
                : picture.convertToFormat(QImage::Format_ARGB32);
            QImage expected = before;
            per_pixel_fill(expected, seed.x(), seed.y(), colour);

            const QString where = QStringLiteral(" seed (%1, %2), colour %3")
                                      .arg(seed.x())
                                      .arg(seed.y())
                                      .arg(colour.name(QColor::HexArgb));
            const QString wrong = difference(filled, expected);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong + where));
            // Every painted pixel changes colour, so the bounds are exact.
            QVERIFY2(painted == changed_bounds(before, filled), qPrintable(where));
        }
    }
}

void FloodFillTest::changesNothing_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QPoint>("seed");
    QTest::addColumn<QColor>("colour");

    QImage picture(5, 4, QImage::Format_ARGB32);
    picture.fill(qRgba(10, 20, 30, 40));
    QTest::newRow("left of the picture") << picture << QPoint(-1, 0) << QColor(Qt::red);
    QTest::newRow("above the picture") << picture << QPoint(0, -1) << QColor(Qt::red);
    QTest::newRow("right of the picture") << picture << QPoint(5, 0) << QColor(Qt::red);
    QTest::newRow("below the picture") << picture << QPoint(0, 4) << QColor(Qt::red);
    // An empty picture has no pixel for any seed.
    QTest::newRow("empty picture") << QImage() << QPoint(0, 0) << QColor(Qt::red);
    QTest::newRow("seed already in the colour")
        << picture << QPoint(2, 2) << QColor(10, 20, 30, 40);
    QTest::newRow("invalid colour") << picture << QPoint(2, 2) << QColor();
    QImage indexed = picture.convertToFormat(QImage::Format_Indexed8);
    // Filling an indexed picture with its own colour must not convert it, which the format check
    // below confirms.
    QTest::newRow("indexed, seed already in the colour")
        << indexed << QPoint(1, 1) << indexed.pixelColor(1, 1);
}

void FloodFillTest::changesNothing()
{
    QFETCH(QImage, picture);
    QFETCH(QPoint, seed);
    QFETCH(QColor, colour);

    QImage filled = picture;
    QCOMPARE(span_flood_fill(filled, seed.x(), seed.y(), colour), QRect());
    QCOMPARE(filled, picture);
    QCOMPARE(filled.format(), picture.format());
}

void FloodFillTest::newColourTheFormatCannotTell()
{
    // Red stored as grey reads back as the region's grey; the per-pixel fill would go
    // round for ever there. Nothing can change.
    QImage grey(6, 3, QImage::Format_Grayscale8);
    grey.fill(qGray(qRgb(255, 0, 0)));
    QImage filled = grey;
    QCOMPARE(span_flood_fill(filled, 2, 1, QColor(255, 0, 0)), QRect());
    QCOMPARE(filled, grey);

    // A 16-bit colour a channel of 8 bits rounds to the seed's.
    QImage argb(6, 3, QImage::Format_ARGB32);
    argb.fill(qRgb(10, 20, 30));
    filled = argb;
    // 10 * 257 is 8-bit 10 spread over 16 bits; 2571 still rounds to 10, so the written colour
    // reads back as the region's.
    QCOMPARE(span_flood_fill(filled, 0, 0, QColor::fromRgba64(10 * 257 + 1, 20 * 257, 30 * 257)),
             QRect());
    QCOMPARE(filled, argb);
}

void FloodFillTest::indexedPictureIsConverted()
{
    QImage indexed(4, 3, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    indexed.fill(1);
    indexed.setPixel(2, 0, 0);
    indexed.setPixel(2, 1, 0);
    indexed.setPixel(2, 2, 0);

    QImage filled = indexed;
    // The black column at x = 2 stops the fill, so only columns 0 and 1 change: a 2 x 3 rectangle.
    QCOMPARE(span_flood_fill(filled, 0, 0, QColor(200, 0, 0)), QRect(0, 0, 2, 3));
    QCOMPARE(filled.format(), QImage::Format_ARGB32);
    QCOMPARE(filled.pixel(1, 2), qRgb(200, 0, 0));
    QCOMPARE(filled.pixel(2, 2), qRgb(0, 0, 0));
    // Beyond the black column the white stays, as it is not connected to the seed.
    QCOMPARE(filled.pixel(3, 2), qRgb(255, 255, 255));
}

void FloodFillTest::largeRegionsEnd_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QPoint>("seed");

    // 2048 x 1536 pixels, over three million, all one region.
    QImage fresh(2048, 1536, QImage::Format_ARGB32);
    fresh.fill(Qt::transparent);
    QTest::newRow("fresh canvas") << fresh << QPoint(700, 900);

    // One corridor winding through every row: the region is one long path.
    QImage winding(601, 401, QImage::Format_ARGB32);
    winding.fill(qRgb(0, 0, 0));
    for (int y = 0; y < winding.height(); y += 2) {
        for (int x = 0; x < winding.width(); ++x)
            winding.setPixel(x, y, qRgb(255, 255, 255));
        // Odd rows are black except one pixel, at the right end after rows 0, 4, 8 and at the left
        // end after rows 2, 6, 10; the last row, 400, needs none.
        if (y + 1 < winding.height())
            winding.setPixel((y / 2) % 2 ? 0 : winding.width() - 1, y + 1, qRgb(255, 255, 255));
    }
    QTest::newRow("winding corridor") << winding << QPoint(300, 200);

    // Teeth one pixel wide hanging from the top row: thousands of short spans.
    QImage comb(1001, 801, QImage::Format_RGB32);
    comb.fill(qRgb(0, 0, 0));
    for (int x = 0; x < comb.width(); ++x)
        comb.setPixel(x, 0, qRgb(255, 255, 255));
    // Every even column is white from the top row down, giving 501 teeth joined only through row
    // 0.
    for (int x = 0; x < comb.width(); x += 2)
        for (int y = 1; y < comb.height(); ++y)
            comb.setPixel(x, y, qRgb(255, 255, 255));
    // The seed is halfway down the first tooth, so the fill must climb to the top row to reach the
    // others.
    QTest::newRow("comb") << comb << QPoint(0, 400);
}

void FloodFillTest::largeRegionsEnd()
{
    QFETCH(QImage, picture);
    QFETCH(QPoint, seed);

    QImage filled = picture;
    const QRect painted = span_flood_fill(filled, seed.x(), seed.y(), QColor(0, 128, 255));
    QImage expected = picture;
    // The reference pays one mark and one pixel read per push, yet ends on these pictures as well.
    per_pixel_fill(expected, seed.x(), seed.y(), QColor(0, 128, 255));
    QCOMPARE(filled, expected);
    QCOMPARE(painted, changed_bounds(picture, filled));
}

QTEST_MAIN(FloodFillTest)
#include "test_flood_fill.moc"
