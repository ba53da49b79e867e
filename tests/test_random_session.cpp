// Seeded sessions of brush, eraser and fill strokes, double clicks, Clear and Undo fed
// through the editor's mouse handlers, checked after every operation against a plain
// model that keeps a whole copy of the picture at every press and every Clear.
#include "canvas/editor.h"
#include "output_capture.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 70; // tiles of the history are cut at the right and bottom edges
constexpr int kHeight = 45;
constexpr int kOperations = 3000;
// Small enough that the oldest entries go every few strokes.
constexpr qint64 kBudget = 40000;

const QColor kColours[] = {QColor(0, 0, 0),     QColor(255, 255, 255), QColor(200, 30, 40),
                           QColor(20, 160, 60), QColor(30, 60, 220),   QColor(250, 220, 10)};
const int kBrushSizes[] = {1, 1, 1, 2, 3, 5, 8, 13, 20};

enum class Tool { Brush, Eraser, Fill };

// The picture and history as the editor's documentation describes them: a whole copy
// of the picture at every press and Clear, straightforward painting and a pixel-by-pixel
// fill.
struct Model
{
    struct Entry
    {
        QImage before;
        qint64 bytes = -1; // what the editor's history reports holding for it
    };

    QImage picture;
    std::vector<Entry> history;
    Tool tool = Tool::Brush;
    QColor colour = QColor(0, 0, 0);
    int brush = 1;

    void press() { history.push_back({picture.copy(), -1}); }

    void stamp(const QPoint &at)
    {
        if (tool == Tool::Fill) {
            fill(at);
            return;
        }
        if (picture.format() == QImage::Format_Indexed8)
            return; // the painter cannot draw on indexed pictures
        QPainter painter(&picture);
        if (tool == Tool::Eraser) {
            painter.setPen(
                QPen(Qt::transparent, brush, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
        } else {
            painter.setPen(QPen(colour, brush, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        }
        painter.drawPoint(at);
    }

    void line(QPoint from, const QPoint &to)
    {
        const int dx = std::abs(to.x() - from.x());
        const int dy = std::abs(to.y() - from.y());
        const int sx = from.x() < to.x() ? 1 : -1;
        const int sy = from.y() < to.y() ? 1 : -1;
        int err = dx - dy;
        for (;;) {
            if (picture.rect().contains(from))
                stamp(from);
            if (from == to)
                break;
            const int e2 = 2 * err;
            if (e2 > -dy) {
                err -= dy;
                from.rx() += sx;
            }
            if (e2 < dx) {
                err += dx;
                from.ry() += sy;
            }
        }
    }

    void fill(const QPoint &seed)
    {
        if (!picture.rect().contains(seed))
            return;
        const QColor target = picture.pixelColor(seed);
        if (target == colour)
            return;
        if (picture.format() == QImage::Format_Indexed8)
            picture.convertTo(QImage::Format_ARGB32); // indexed pixels cannot take a colour
        std::vector<QPoint> stack {seed};
        while (!stack.empty()) {
            const QPoint p = stack.back();
            stack.pop_back();
            if (picture.pixelColor(p) != target)
                continue;
            picture.setPixelColor(p, colour);
            if (p.x() > 0)
                stack.emplace_back(p.x() - 1, p.y());
            if (p.x() < picture.width() - 1)
                stack.emplace_back(p.x() + 1, p.y());
            if (p.y() > 0)
                stack.emplace_back(p.x(), p.y() - 1);
            if (p.y() < picture.height() - 1)
                stack.emplace_back(p.x(), p.y() + 1);
        }
    }

    void clear()
    {
        history.push_back({picture.copy(), -1});
        picture = QImage(picture.size(), QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
    }

    bool undo()
    {
        if (history.empty())
            return false;
        picture = history.back().before;
        history.pop_back();
        return true;
    }

    // The history's rule: the oldest go while the bytes held exceed the budget. The bytes
    // of an entry change only while it is the newest, so those of older ones are known.
    int expected_size(int reported, bool newest_may_be_gone) const
    {
        if (reported == 0 && newest_may_be_gone)
            return 0;
        qint64 held = 0;
        int kept = 0;
        for (auto entry = history.crbegin(); entry != history.crend(); ++entry) {
            held += entry->bytes;
            if (held > kBudget)
                break;
            ++kept;
        }
        return kept;
    }
};

QImage blocks(QImage::Format format)
{
    // Blocks of a few colours, so that fills have regions to find and walls to stop at.
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            picture.setPixelColor(x, y, kColours[((x / 9) * 7 + (y / 6) * 3) % 3 + 2]);
    return format == QImage::Format_Indexed8
        ? picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither)
        : picture;
}

class Session
{
public:
    Session(quint32 seed, const QImage &start)
        : random(seed)
        , editor(std::make_unique<PixelArtEditor>(kWidth, kHeight))
    {
        if (!start.isNull()) {
            editor->image = start; // as the window opens a picture
            editor->refresh_display();
        }
        editor->undo_budget_bytes = kBudget;
        editor->resize(900, 700);
        editor->centerOn(kWidth / 2.0, kHeight / 2.0);
        model.picture = editor->image.copy();
    }

    // Runs one random operation; returns what it was, for the failure message.
    QString step()
    {
        const int kind = int(random.bounded(20));
        pushed = false;
        cleared = false;
        if (kind < 13)
            return stroke(kind < 7 ? Tool::Brush : kind < 10 ? Tool::Eraser : Tool::Fill);
        if (kind < 15)
            return double_click();
        if (kind < 16) {
            editor->clear_canvas();
            model.clear();
            cleared = true;
            return QStringLiteral("clear");
        }
        editor->undo();
        if (model.undo())
            ++undos;
        return QStringLiteral("undo");
    }

    // Empty when the editor agrees with the model.
    QString mismatch()
    {
        if (editor->image != model.picture)
            return QStringLiteral("picture differs");
        const QImage shown
            = editor->pixmap_item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        if (shown != model.picture.convertToFormat(QImage::Format_ARGB32))
            return QStringLiteral("shown pixels differ");
        const int reported = editor->undo_stack.size();
        if (reported > int(model.history.size()))
            return QStringLiteral("history has %1 entries, more than %2")
                .arg(reported)
                .arg(model.history.size());
        const size_t first = model.history.size() - size_t(reported);
        for (int i = 0; i < reported; ++i)
            model.history[first + size_t(i)].bytes = editor->undo_stack.entry_bytes(i);
        const int expected = model.expected_size(reported, pushed || cleared);
        if (reported != expected)
            return QStringLiteral("history keeps %1 entries, the budget %2")
                .arg(reported)
                .arg(expected);
        model.history.erase(model.history.begin(), model.history.begin() + qsizetype(first));
        return QString();
    }

    int undos = 0;

private:
    QPoint random_position()
    {
        // Anywhere in the canvas and a few pixels around it, at any point of a pixel.
        const double x = random.bounded(kWidth + 12.0) - 6.0;
        const double y = random.bounded(kHeight + 12.0) - 6.0;
        return editor->mapFromScene(QPointF(x, y));
    }

    QPoint pixel_of(const QPoint &pos) const
    {
        const QPointF scene = editor->mapToScene(pos);
        return QPoint(int(scene.x()), int(scene.y()));
    }

    void choose(Tool tool)
    {
        model.tool = tool;
        model.colour = kColours[random.bounded(int(std::size(kColours)))];
        model.brush = kBrushSizes[random.bounded(int(std::size(kBrushSizes)))];
        if (tool == Tool::Brush)
            editor->draw_switch();
        else if (tool == Tool::Eraser)
            editor->eraser_switch();
        else
            editor->fill_switch();
        editor->current_color = model.colour;
        editor->set_brush_size(model.brush);
    }

    void press(const QPoint &at)
    {
        send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        model.press();
        pushed = true;
        model.stamp(pixel_of(at));
        last = at;
    }

    void drag(int moves)
    {
        for (int i = 0; i < moves; ++i) {
            const QPoint to = random_position();
            send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
            if (model.tool == Tool::Fill)
                model.stamp(pixel_of(to));
            else
                model.line(pixel_of(last), pixel_of(to));
            last = to;
        }
    }

    QString stroke(Tool tool)
    {
        choose(tool);
        press(random_position());
        drag(int(random.bounded(tool == Tool::Fill ? 3 : 5)));
        send(QEvent::MouseButtonRelease, last, Qt::LeftButton, Qt::NoButton);
        return QStringLiteral("%1 stroke, size %2")
            .arg(tool == Tool::Brush        ? "brush"
                     : tool == Tool::Eraser ? "eraser"
                                            : "fill")
            .arg(model.brush);
    }

    QString double_click()
    {
        choose(random.bounded(2) ? Tool::Brush : Tool::Fill);
        const QPoint at = random_position();
        press(at);
        send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        // The second press of a double click reaches only the view's default handling.
        send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
        drag(int(random.bounded(3)));
        send(QEvent::MouseButtonRelease, last, Qt::LeftButton, Qt::NoButton);
        return QStringLiteral("double click");
    }

    void send(QEvent::Type type, const QPoint &pos, Qt::MouseButton button,
              Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, QPointF(pos), QPointF(editor->viewport()->mapToGlobal(pos)), button,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(editor->viewport(), &event);
    }

    QRandomGenerator random;
    std::unique_ptr<PixelArtEditor> editor;
    Model model;
    QPoint last;
    bool pushed = false;
    bool cleared = false;
};

} // namespace

class RandomSessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sessionMatchesModel_data();
    void sessionMatchesModel();
};

void RandomSessionTest::sessionMatchesModel_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<QImage>("start");

    const QList<std::pair<const char *, QImage>> starts = {
        {"fresh canvas", QImage()},
        {"opened RGB32", blocks(QImage::Format_RGB32)},
        {"opened Indexed8", blocks(QImage::Format_Indexed8)},
    };
    for (quint32 seed : {1u, 2u}) {
        for (const auto &[name, start] : starts)
            QTest::addRow("%s, seed %u", name, seed) << seed << start;
    }
}

void RandomSessionTest::sessionMatchesModel()
{
    QFETCH(quint32, seed);
    QFETCH(QImage, start);
    QVERIFY(start.isNull() || start.size() == QSize(kWidth, kHeight));

    Session session(seed, start);
    OutputCapture out;
    QStringList recent;
    for (int i = 0; i < kOperations; ++i) {
        recent.append(session.step());
        if (recent.size() > 5)
            recent.removeFirst();
        const QString wrong = session.mismatch();
        if (!wrong.isEmpty()) {
            out.text();
            QFAIL(qPrintable(QStringLiteral("seed %1, operation %2: %3 after %4")
                                 .arg(seed)
                                 .arg(i)
                                 .arg(wrong, recent.join(QStringLiteral(", ")))));
        }
    }
    QCOMPARE(out.text(), QByteArray("you pressed undo\n").repeated(session.undos));
}

QTEST_MAIN(RandomSessionTest)
#include "test_random_session.moc"
