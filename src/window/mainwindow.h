#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QPixmap>

#include <functional>

class PixelArtEditor;
class QAction;
class QMenu;
class QMenuBar;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QToolBar;

// The one window: a scroll area with the canvas between two tool bars.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);

    // Frame and canvas replacement.
    void show_dialog();
    void open_image();
    void update_buttons();

    // Controls.
    void add_grab_tool();
    void add_brush_tool();
    void add_eraser_tool();
    void add_fill_tool();
    void add_color_buttons();
    void add_brushsize_slider();
    void add_clear_button();
    void add_zoom_button();
    void add_menu_buttons();
    void add_print_button();

    void set_toolbarRight_styles();
    void set_toolbarLeft_styles();
    void set_scrollarea_styles();

    void activate_tool(QPushButton *button, const std::function<void()> &action);
    void setColor(const QColor &color);
    void update_brush(int value);
    // The Print button's handler. The job itself, from the enlargement of a narrow canvas
    // to the printer's last byte, lives in printing/, which the window builds on.
    void print_function();
    // File > Print Preview: the receipt shown before any paper is spent, printed from there.
    void print_preview();

    int dialog_counter;
    QList<QPushButton *> tool_buttons;
    QScrollArea *scroll_area;
    QToolBar *toolbarLeft;
    QToolBar *toolbarRight;
    PixelArtEditor *editor;

    QPushButton *grab_btn;
    QPushButton *brush_btn;
    QPushButton *eraser_btn;
    QPushButton *fill_btn;
    QSpinBox *brush_size;
    QPushButton *clear_btn;
    QPushButton *zoom_out_btn;
    QPushButton *zoom_in_btn;
    QPushButton *print_btn;

    QMenuBar *menu;
    QMenu *file_menu;
    QAction *open_action;
    QAction *new_action;
    QAction *export_action;
    QAction *print_preview_action;
    QMenu *edit_menu;
    QAction *undo_btn;

private:
    using ToolSwitch = void (PixelArtEditor::*)();

    QPushButton *add_tool_button(const QString &icon_file, bool checked, ToolSwitch tool_switch);
    // Connects the tool button to its switch on whichever canvas is there when it is
    // clicked, and to nothing else.
    void connect_tool_button(QPushButton *button);
    // Puts the canvas in the scroll area with the area's style, and gives it the controls:
    // connected to it, and what they show applied to it.
    void install_editor(PixelArtEditor *new_editor);
    void apply_controls();
    void mark_picked_color();

    // Each tool button's switch, paired where the button is made.
    QHash<QPushButton *, ToolSwitch> tool_switches;
    // The palette's colour that the canvas paints with, kept for the canvases to come.
    QColor picked_color;
    QList<QPair<QPushButton *, QColor>> color_buttons;
};
