#pragma once

#include "modal_driver.h"

#include <QString>
#include <QStringList>

class QWidget;

// Runs the event loop for a while, so that dialogs settle and timers fire.
void settle(int ms);

// What a file dialog showed when it came up.
struct FileDialogSeen
{
    QString title;
    QString directory;
    QStringList selected;
    QStringList filters;
    QWidget *parent = nullptr;
};

enum class PathCheck {
    // The dialog's own button: it refuses missing files and enters folders.
    ByDialog,
    // The path is handed over as typed, as one that changes after the dialog checked it
    // would be.
    None,
};

// Types the path into the next file dialog and accepts it; an empty path cancels.
ModalDriver::Action choose_file(ModalDriver *driver, const QString &path,
                                FileDialogSeen *seen = nullptr,
                                PathCheck check = PathCheck::ByDialog);
