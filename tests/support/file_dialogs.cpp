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
        // arrives some time after the dialog shows: tried again until the name holds, for
        // as long as a busy machine may take to give the focus.
        QElapsedTimer waited;
        waited.start();
        while (dialog->selectedFiles() != QStringList(path)) {
            if (waited.elapsed() > kOnlyAHangMs) {
                driver->fail(QStringLiteral("the file dialog does not take %1").arg(path));
                dialog->reject();
                return;
            }
            if (QWidget *focused = dialog->focusWidget())
                focused->clearFocus();
            dialog->selectFile(path);
            if (dialog->selectedFiles() != QStringList(path))
                settle(10);
        }
        if (check == PathCheck::ByDialog)
            static_cast<QDialog *>(dialog)->accept();
        else
            static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
    };
}
