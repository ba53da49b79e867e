#pragma once

#include "canvas/canvas_pictures.h"
#include "canvas/tool.h"
#include "canvas/undo_history.h"

#include <QColor>
#include <QGraphicsView>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

class DotStamper;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QPinchGesture;
class QNativeGestureEvent;

// The canvas: owns the picture, shows it enlarged over a checkerboard and carries
// the tool state. Its fields are plain and public; the window reads and writes them.
class PixelArtEditor : public QGraphicsView
{
    Q_OBJECT

public:
    PixelArtEditor(int width, int height, QWidget *parent = nullptr);
    // A canvas of pictures built beforehand, which long work builds a band at a time.
    explicit PixelArtEditor(CanvasPictures pictures, QWidget *parent = nullptr);

    static QPixmap create_checkerboard_pattern(int width, int height);

    void set_brush_size(int size);

    // Painting, called from the mouse handlers.
    void setPixel(QMouseEvent *event);
    void draw_line(const QPoint &start, const QPoint &end, bool erasing);
    void flood_fill(int x, int y, const QColor &new_color);

    // Export and print are the editor's operations, but their bodies live with their
    // features in export/ and printing/, libraries above the canvas: the canvas never
    // calls them, so it links without them.
    void open_save_dialog();
    void export_canvas(const QString &file_path, int scale_factor);
    void print_pic(PixelArtEditor *source);

    // Gestures.
    bool gesture_event(QEvent *event);
    void pinchTriggered(QPinchGesture *gesture);

    // Gives pixmap_item the whole picture again, or only the parts that changed.
    void refresh_display();
    void refresh_display(const QRect &changed);
    void refresh_display(const QList<QRect> &changed);

    // Starts an undo entry: Undo brings back the picture as it is now.
    void push_undo_snapshot();

    // Whether `state` names this tool.
    bool tool_is(Tool tool) const;

    // The event handlers are public so that a caller can feed events straight in.
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

public Q_SLOTS:
    void draw_switch();
    void eraser_switch();
    void fill_switch();
    void grab_switch();
    void clear_canvas();
    void undo();
    void zoom_in();
    void zoom_out();

public:
    // Canvas size in pixels; named apart from QWidget::width()/height().
    int canvas_width;
    int canvas_height;
    // The scene this view shows; named apart from QGraphicsView::scene().
    QGraphicsScene *canvas_scene;
    QImage image;
    QColor current_color;
    QString last_directory;
    // One entry per press of a painting tool and per Clear, newest last; a stroke's entry
    // keeps what it changed, not a copy of the picture.
    UndoHistory undo_stack;
    int brush_size;
    QStringList states;
    QString state;
    QPixmap backgroundPixmap;
    QGraphicsPixmapItem *background_item;
    QGraphicsPixmapItem *pixmap_item;
    bool is_dragging;
    QPoint last_mouse_pos;
    // The undo history of one canvas stays within this many bytes; the oldest go first.
    qint64 undo_budget_bytes;

private:
    bool native_gesture_event(QNativeGestureEvent *event);
    // The brush's dots in the current colour, or the eraser's, at the brush size.
    DotStamper dot_stamper(bool erasing);
    void record_change(const QRect &area);
    // The shown pixmap taken off its item to be patched in place; null when it has to be
    // built anew from the picture.
    QPixmap take_display();

    // What the shown pixmap was built from and the format it holds.
    qint64 shown_source_serial;
    QImage::Format shown_source_format;
    QImage::Format shown_format;
};
