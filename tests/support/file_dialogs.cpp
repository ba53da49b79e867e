#include "file_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

ModalDriver::Action choose_file(ModalDriver *driver, const QString &path, FileDialogSeen *seen,
                                PathCheck check)
{
    return [driver, path, seen, check](QWidget *modal) {
        auto *dialog = driver->expect<QFileDialog>(modal, "a file dialog");
        if (!dialog)
            return;
        if (seen) {
            seen->title = dialog->windowTitle();
            seen->directory = dialog->directory().absolutePath();
            seen->selected = dialog->selectedFiles();
            seen->filters = dialog->nameFilters();
            seen->parent = dialog->parentWidget();
        }
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // selectFile() leaves the name field alone while it has the focus, and the focus
        // arrives some time after the dialog shows.
        for (int tries = 0; tries < 50 && dialog->selectedFiles() != QStringList(path); ++tries) {
            if (QWidget *focused = dialog->focusWidget())
                focused->clearFocus();
            dialog->selectFile(path);
            settle(10);
        }
        if (check == PathCheck::ByDialog)
            static_cast<QDialog *>(dialog)->accept();
        else
            static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
    };
}
