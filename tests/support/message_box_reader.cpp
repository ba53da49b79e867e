/*
 * Returns an action that copies a message box's three texts into seen, which must be non-null,
 * then accepts the box.
 */
#include "message_box_reader.h"

#include <QMessageBox>

ModalDriver::Action read_box(ModalDriver *driver, BoxSeen *seen)
{
    return [driver, seen](QWidget *modal) {
        auto *box = driver->expect<QMessageBox>(modal, "a message box");
        if (!box)
            return;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->informative = box->informativeText();
        box->accept();
    };
}
