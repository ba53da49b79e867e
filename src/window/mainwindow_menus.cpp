/*
 * Builds the File and Edit menus, opens an image file as a new canvas, and rewires the window's
 * controls to the current canvas. open_image asks for a path, loads and builds the canvas pictures
 * under a LongWork, shows the loader's reason on failure and installs a new PixelArtEditor on
 * success. update_buttons replaces each control's connections so every handler reaches the editor
 * in `editor` when it runs. The menu actions connected here to `editor` keep that first editor
 * until update_buttons rebinds them.
 */
#include "window/mainwindow.h"

#include "canvas/canvas_pictures.h"
#include "canvas/editor.h"
#include "interaction/long_work.h"
#include "interaction/plain_message_box.h"
#include "opening/image_loader.h"
#include "window/rebind.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

#include <memory>

void MainWindow::add_menu_buttons()
{
    menu = menuBar();
    file_menu = menu->addMenu(QStringLiteral("&File"));
    open_action = file_menu->addAction(QStringLiteral("Open"));
    connect(open_action, &QAction::triggered, this, &MainWindow::open_image);
    new_action = file_menu->addAction(QStringLiteral("New"));
    connect(new_action, &QAction::triggered, this, &MainWindow::show_dialog);
    export_action = file_menu->addAction(QStringLiteral("Export"));
    // Export and Undo are tied to the editor present now; rebind in update_buttons drops these
    // connections.
    connect(export_action, &QAction::triggered, editor, &PixelArtEditor::open_save_dialog);
    print_preview_action = file_menu->addAction(QStringLiteral("Print Preview"));
    connect(print_preview_action, &QAction::triggered, this, &MainWindow::print_preview);

    edit_menu = menu->addMenu(QStringLiteral("&Edit"));
    undo_btn = edit_menu->addAction(QStringLiteral("Undo"));
    connect(undo_btn, &QAction::triggered, editor, &PixelArtEditor::undo);
}

void MainWindow::open_image()
{
    const QString file_path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open Image"), QString(),
        QStringLiteral("Image Files (*.png *.jpg *.jpeg *.bmp *.gif);;All Files (*)"));
    // An empty path is what the dialog gives on cancel: the canvas stays as it is.
    if (file_path.isEmpty())
        return;

    QString reason;
    CanvasPictures pictures;
    {
        LongWork work(this,
                      QStringLiteral("Opening %1\u2026").arg(QFileInfo(file_path).fileName()));
        // On failure the picture is null and the loader's text is left in reason.
        QImage picture = load_canvas_image(file_path, &reason, &work);
        // Cancelled: what was built goes, the canvas stays, and nothing is said.
        if (work.cancelled()
            || (!picture.isNull() && !build_opened_canvas(std::move(picture), &work, &pictures)))
            return;
    }
    // A null picture skipped building, so pictures.image is still null here and the loader's
    // reason is shown.
    if (pictures.image.isNull()) {
        // The unique_ptr deletes the box once exec returns.
        const std::unique_ptr<QMessageBox> box(
            plain_information_box(this, QStringLiteral("Image Viewer"),
                                  QStringLiteral("Cannot load %1.").arg(file_path), reason));
        box->exec();
        return;
    }

    // pictures is moved into the new editor and not touched after.
    install_editor(new PixelArtEditor(std::move(pictures)));
}

void MainWindow::update_buttons()
{
    // Each editor-bound handler is tied to the current editor as its context, so no
    // connection outlives the canvas it acts on.
    PixelArtEditor *target = editor;
    // rebind drops every earlier connection of the signal, including those made in
    // add_menu_buttons and the add_ functions, so each signal keeps one handler. With the editor
    // as context, Qt drops the connection when that editor is destroyed.
    rebind(export_action, &QAction::triggered, target, [target] { target->open_save_dialog(); });
    // Open and Print do not use the editor, but are rebound with the window as context so that any
    // other connection goes too.
    rebind(open_action, &QAction::triggered, this, [this] { open_image(); });
    rebind(print_btn, &QPushButton::clicked, this, [this] { print_function(); });
    rebind(clear_btn, &QPushButton::clicked, target, [target] { target->clear_canvas(); });
    // Tool buttons look the editor up at click time, through connect_tool_button.
    for (QPushButton *button : std::as_const(tool_buttons))
        connect_tool_button(button);
    rebind(zoom_in_btn, &QPushButton::clicked, target, [target] { target->zoom_in(); });
    rebind(zoom_out_btn, &QPushButton::clicked, target, [target] { target->zoom_out(); });
    rebind(undo_btn, &QAction::triggered, target, [target] { target->undo(); });
    rebind(brush_size, &QSpinBox::valueChanged, this, [this](int value) { update_brush(value); });
}
