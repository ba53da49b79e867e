/*
 * Drives PixelArtEditor's zoom through direct zoom_in and zoom_out calls, Alt+wheel turns,
 * QPinchGesture events and native touch-pad gestures, then reads the view transform. Every test
 * builds a fresh shown editor whose scale starts at 10 on both axes. Zoom steps multiply or divide
 * that scale by kStep, and gestures multiply it by their factor. The helpers deliver each event to
 * the widget Qt would give it to: the viewport for wheels and native gestures, and the view itself
 * for gesture events. ScrollPosition records both scroll bars, so a test can tell zooming apart
 * from scrolling.
 */
#include "canvas/editor.h"
#include "hang_limit.h"

#include <QApplication>
#include <QGestureEvent>
#include <QNativeGestureEvent>
#include <QPinchGesture>
#include <QPointingDevice>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

namespace {

// The factor of one zoom step, so every expected scale below is 10 times a power of it.
constexpr qreal kStep = 1.1;

// A shown canvas much larger than its view, so that plain wheel turns can scroll.
std::unique_ptr<PixelArtEditor> make_editor()
{
    // At the starting scale of 10, a 64×64 picture is 640 pixels across, more than twice the
    // 300-pixel widget, so both scroll bars have room to move either way.
    auto editor = std::make_unique<PixelArtEditor>(64, 64);
    editor->resize(300, 300);
    editor->show();
    return editor;
}

QPoint middle_of(QWidget *widget)
{
    // The centre in the widget's own coordinates; callers use it as the local position and map it
    // to global for the screen position.
    return widget->rect().center();
}

// A wheel turn as the window system hands it to the canvas.
void turn_wheel(PixelArtEditor *editor, QPoint angle_delta, Qt::KeyboardModifiers modifiers)
{
    QWidget *viewport = editor->viewport();
    const QPointF pos = middle_of(viewport);
    // No pixel delta, no buttons, no scroll phase and not inverted, so only the angle delta and
    // the modifiers differ between callers.
    QWheelEvent wheel(pos, viewport->mapToGlobal(pos), QPoint(), angle_delta, Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
}

void send_native_gesture(QWidget *receiver, Qt::NativeGestureType type, qreal value)
{
    const QPointF pos = middle_of(receiver);
    // Two points of contact, with the same point as local and scene position. The value is the
    // gesture's amount, which the rows below expect to be added to 1 for a zoom.
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, pos, pos,
                              receiver->mapToGlobal(pos), value, QPointF());
    QApplication::sendEvent(receiver, &event);
}

// The view grabs the pinch, so that is where Qt delivers it.
bool send_pinch(PixelArtEditor *editor, qreal scale_factor, QPinchGesture::ChangeFlags flags)
{
    QPinchGesture pinch;
    pinch.setScaleFactor(scale_factor);
    pinch.setChangeFlags(flags);
    // One pinch wrapped in a gesture event; the return value says whether the view handled it.
    QGestureEvent event(QList<QGesture *> {&pinch});
    return QApplication::sendEvent(editor, &event);
}

// Only operator== is defined, so tests check for a change with !(a == b).
struct ScrollPosition
{
    int horizontal;
    int vertical;
    bool operator==(const ScrollPosition &other) const
    {
        return horizontal == other.horizontal && vertical == other.vertical;
    }
};

ScrollPosition scroll_position(PixelArtEditor *editor)
{
    return {editor->horizontalScrollBar()->value(), editor->verticalScrollBar()->value()};
}

} // namespace

class ZoomTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void zoomStepsMultiplyBothAxes();
    void altWheelZooms_data();
    void altWheelZooms();
    void altWheelUpThenDownIsExactlyTenfold();
    void wheelWithoutAltAloneScrolls_data();
    void wheelWithoutAltAloneScrolls();
    void zoomHasNoLimit();
    void pinch_data();
    void pinch();
    void touchPinchZoomsOnce();
    void nativeZoomGesture_data();
    void nativeZoomGesture();
    void nativePinchSequence();
    void factorsThatWouldCollapseTheViewAreIgnored();
};

void ZoomTest::zoomStepsMultiplyBothAxes()
{
    auto editor = make_editor();
    // The starting scale that every expectation in this file builds on.
    QCOMPARE(editor->transform().m11(), 10.0);

    editor->zoom_in();
    QVERIFY(qFuzzyCompare(editor->transform().m11(), 10 * kStep));
    QVERIFY(qFuzzyCompare(editor->transform().m22(), 10 * kStep));
    // After one step in, two steps out leave the scale one step below the start: 10 × 1.1 / 1.1 /
    // 1.1 = 10 / 1.1.
    editor->zoom_out();
    editor->zoom_out();
    QVERIFY(qFuzzyCompare(editor->transform().m11(), 10 / kStep));
    QVERIFY(qFuzzyCompare(editor->transform().m22(), 10 / kStep));
    // Zoom only changes the view: no snapshot, same picture.
    QVERIFY(editor->undo_stack.isEmpty());
    QCOMPARE(editor->image.size(), QSize(64, 64));
}

void ZoomTest::altWheelZooms_data()
{
    QTest::addColumn<QPoint>("angle_delta");
    QTest::addColumn<qreal>("factor");

    QTest::newRow("up") << QPoint(0, 120) << kStep;
    QTest::newRow("down") << QPoint(0, -120) << 1 / kStep;
    // X11 delivers Alt + vertical wheel as a horizontal turn.
    QTest::newRow("horizontal positive") << QPoint(120, 0) << kStep;
    QTest::newRow("horizontal negative") << QPoint(-120, 0) << 1 / kStep;
    // The vertical part 15 is positive, so the turn zooms in even though the horizontal part
    // points the other way.
    QTest::newRow("either component positive") << QPoint(-120, 15) << kStep;
    // Any positive amount counts as a full step, however small: 8 units still give 10 × 1.1 = 11.
    QTest::newRow("small touch-pad step") << QPoint(0, 8) << kStep;
    // Only a positive component zooms in, so a turn of no amount at all counts as a step down.
    QTest::newRow("zero delta zooms out") << QPoint(0, 0) << 1 / kStep;
}

void ZoomTest::altWheelZooms()
{
    QFETCH(QPoint, angle_delta);
    QFETCH(qreal, factor);
    auto editor = make_editor();
    const ScrollPosition before = scroll_position(editor.get());

    turn_wheel(editor.get(), angle_delta, Qt::AltModifier);

    QVERIFY(qFuzzyCompare(editor->transform().m11(), 10 * factor));
    QVERIFY(qFuzzyCompare(editor->transform().m22(), 10 * factor));
    // A zero m12 shows that no rotation or shear crept in.
    QCOMPARE(editor->transform().m12(), 0.0);
    // The anchors are NoAnchor: the view does not scroll to follow the pointer.
    QVERIFY(scroll_position(editor.get()) == before);
}

void ZoomTest::altWheelUpThenDownIsExactlyTenfold()
{
    auto editor = make_editor();
    turn_wheel(editor.get(), QPoint(0, 120), Qt::AltModifier);
    turn_wheel(editor.get(), QPoint(0, -120), Qt::AltModifier);
    QCOMPARE(editor->transform().m11(), 10.0);
    QCOMPARE(editor->transform().m22(), 10.0);

    // Seven steps each way must come back to 10, within rounding.
    for (int i = 0; i < 7; ++i)
        turn_wheel(editor.get(), QPoint(0, 120), Qt::AltModifier);
    for (int i = 0; i < 7; ++i)
        turn_wheel(editor.get(), QPoint(0, -120), Qt::AltModifier);
    QVERIFY(qFuzzyCompare(editor->transform().m11(), 10.0));
}

void ZoomTest::wheelWithoutAltAloneScrolls_data()
{
    QTest::addColumn<int>("modifiers");
    // Only Alt on its own zooms. Alt together with any other modifier, and Control alone, scroll
    // like a plain wheel.
    QTest::newRow("none") << int(Qt::NoModifier);
    QTest::newRow("Alt+Shift") << int(Qt::AltModifier | Qt::ShiftModifier);
    QTest::newRow("Alt+Control") << int(Qt::AltModifier | Qt::ControlModifier);
    QTest::newRow("Alt+Meta") << int(Qt::AltModifier | Qt::MetaModifier);
    QTest::newRow("Control") << int(Qt::ControlModifier);
}

void ZoomTest::wheelWithoutAltAloneScrolls()
{
    QFETCH(int, modifiers);
    auto editor = make_editor();
    const ScrollPosition before = scroll_position(editor.get());

    turn_wheel(editor.get(), QPoint(0, -120), Qt::KeyboardModifiers(modifiers));

    QCOMPARE(editor->transform().m11(), 10.0);
    QCOMPARE(editor->transform().m22(), 10.0);
    // The scale is unchanged and the scroll position moved, so the turn went to scrolling alone.
    QVERIFY2(!(scroll_position(editor.get()) == before), "the wheel should have scrolled");
}

void ZoomTest::zoomHasNoLimit()
{
    auto editor = make_editor();
    // There is no clamp at either end. Eighty steps out and then 160 in reach 10 × 1.1^80, about
    // 20,480.
    for (int i = 0; i < 80; ++i)
        editor->zoom_out();
    QVERIFY(qFuzzyCompare(editor->transform().m11(), 10 * std::pow(1 / kStep, 80)));
    for (int i = 0; i < 160; ++i)
        editor->zoom_in();
    QVERIFY(qFuzzyCompare(editor->transform().m11(), 10 * std::pow(kStep, 80)));
}

void ZoomTest::pinch_data()
{
    QTest::addColumn<qreal>("scale_factor");
    QTest::addColumn<int>("flags");
    QTest::addColumn<qreal>("expected");

    // Only rows with ScaleFactorChanged set zoom, multiplying 10 by the factor: 1.5 gives 15 and
    // 0.5 gives 5. Rotation or centre changes alone leave 10.
    QTest::newRow("grow") << 1.5 << int(QPinchGesture::ScaleFactorChanged) << 15.0;
    QTest::newRow("shrink with rotation")
        << 0.5 << int(QPinchGesture::ScaleFactorChanged | QPinchGesture::RotationAngleChanged)
        << 5.0;
    QTest::newRow("rotation only") << 1.5 << int(QPinchGesture::RotationAngleChanged) << 10.0;
    QTest::newRow("centre only") << 1.5 << int(QPinchGesture::CenterPointChanged) << 10.0;
    QTest::newRow("no flags") << 1.5 << 0 << 10.0;
}

void ZoomTest::pinch()
{
    QFETCH(qreal, scale_factor);
    QFETCH(int, flags);
    QFETCH(qreal, expected);
    auto editor = make_editor();

    send_pinch(editor.get(), scale_factor, QPinchGesture::ChangeFlags(flags));

    QVERIFY(qFuzzyCompare(editor->transform().m11(), expected));
    QVERIFY(qFuzzyCompare(editor->transform().m22(), expected));
}

// Two fingers spreading on a touch screen: Qt's recogniser turns the touches on the
// viewport into QPinchGesture updates for the view, which must zoom exactly once each.
void ZoomTest::touchPinchZoomsOnce()
{
    auto editor = make_editor();
    QWidget *viewport = editor->viewport();
    // Touch events reach only a window that is shown on screen, so wait for it, at most the hang
    // limit.
    QVERIFY(QTest::qWaitForWindowExposed(editor.get(), kOnlyAHangMs));
    // Ours to delete, which also takes it off the window system's list.
    const std::unique_ptr<QPointingDevice> device(QTest::createTouchDevice());
    QPointingDevice *screen = device.get();

    const QPoint centre = middle_of(viewport);
    // The fingers start 40 pixels apart (±20) and move out 2 pixels at a time until they are 80
    // apart (±40).
    QTest::touchEvent(viewport, screen)
        .press(0, centre - QPoint(20, 0))
        .press(1, centre + QPoint(20, 0));
    for (int spread = 22; spread <= 40; spread += 2) {
        QTest::touchEvent(viewport, screen)
            .move(0, centre - QPoint(spread, 0))
            .move(1, centre + QPoint(spread, 0));
    }
    QTest::touchEvent(viewport, screen)
        .release(0, centre - QPoint(40, 0))
        .release(1, centre + QPoint(40, 0));
    // Lets queued gesture events reach the view before the transform is read.
    QCoreApplication::processEvents();

    // The fingers went from 40 to 80 pixels apart: the canvas doubles, give or take the
    // steps the recogniser needs to start, and is never squared by a second delivery.
    const qreal scale = editor->transform().m11() / 10;
    QVERIFY2(scale > 1.5 && scale < 2.05, qPrintable(QString::number(scale)));
}

void ZoomTest::nativeZoomGesture_data()
{
    QTest::addColumn<bool>("to_viewport");
    QTest::addColumn<int>("type");
    QTest::addColumn<qreal>("value");
    QTest::addColumn<qreal>("expected");

    // A touch pad sends it to the widget under the pointer: the viewport.
    QTest::newRow("spread, viewport") << true << int(Qt::ZoomNativeGesture) << 0.25 << 12.5;
    QTest::newRow("pinch, viewport") << true << int(Qt::ZoomNativeGesture) << -0.2 << 8.0;
    QTest::newRow("spread, view") << false << int(Qt::ZoomNativeGesture) << 0.25 << 12.5;
    QTest::newRow("rotate") << true << int(Qt::RotateNativeGesture) << 15.0 << 10.0;
    QTest::newRow("smart zoom") << true << int(Qt::SmartZoomNativeGesture) << 1.0 << 10.0;
    QTest::newRow("begin") << true << int(Qt::BeginNativeGesture) << 0.0 << 10.0;
}

void ZoomTest::nativeZoomGesture()
{
    QFETCH(bool, to_viewport);
    QFETCH(int, type);
    QFETCH(qreal, value);
    QFETCH(qreal, expected);
    auto editor = make_editor();
    // The view itself, as a plain QWidget, for the rows that skip the viewport.
    QWidget *receiver = to_viewport ? editor->viewport() : static_cast<QWidget *>(editor.get());

    send_native_gesture(receiver, Qt::NativeGestureType(type), value);

    QVERIFY2(qFuzzyCompare(editor->transform().m11(), expected),
             qPrintable(QString::number(editor->transform().m11())));
    QVERIFY(qFuzzyCompare(editor->transform().m22(), expected));
}

void ZoomTest::nativePinchSequence()
{
    auto editor = make_editor();
    QWidget *viewport = editor->viewport();
    // Zoom amounts compound: 10 × 1.1 × 1.1 × 0.5 = 6.05. Begin and End change nothing.
    send_native_gesture(viewport, Qt::BeginNativeGesture, 0);
    send_native_gesture(viewport, Qt::ZoomNativeGesture, 0.1);
    send_native_gesture(viewport, Qt::ZoomNativeGesture, 0.1);
    send_native_gesture(viewport, Qt::ZoomNativeGesture, -0.5);
    send_native_gesture(viewport, Qt::EndNativeGesture, 0);
    QVERIFY(qFuzzyCompare(editor->transform().m11(), 10 * 1.1 * 1.1 * 0.5));
}

void ZoomTest::factorsThatWouldCollapseTheViewAreIgnored()
{
    auto editor = make_editor();
    // These factors would scale by zero or below. Pinch factors are 0 and −2; native amounts of −1
    // and −3 give 1 + value = 0 and −2. All four must leave 10 and an invertible transform.
    send_pinch(editor.get(), 0, QPinchGesture::ScaleFactorChanged);
    send_pinch(editor.get(), -2, QPinchGesture::ScaleFactorChanged);
    send_native_gesture(editor->viewport(), Qt::ZoomNativeGesture, -1);
    send_native_gesture(editor->viewport(), Qt::ZoomNativeGesture, -3);
    QCOMPARE(editor->transform().m11(), 10.0);
    QVERIFY(editor->transform().isInvertible());

    // Normal zooming still works after the ignored factors.
    editor->zoom_in();
    QVERIFY(qFuzzyCompare(editor->transform().m11(), 10 * kStep));
}

QTEST_MAIN(ZoomTest)
#include "test_zoom.moc"
