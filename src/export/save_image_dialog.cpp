#include "export/save_image_dialog.h"

#include <QFileDialog>

namespace {

// The extension a filter gives a name typed without one: its first pattern's, none for "*".
QString extension_of(const QString &filter)
{
    const qsizetype open = filter.lastIndexOf(u'(');
    const QString first = filter.mid(open + 1).section(u' ', 0, 0).remove(u')');
    return first.startsWith(QLatin1String("*.")) ? first.mid(2) : QString();
}

class SaveImageDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        // Before the dialog looks at the name: it asks about replacing the file the name
        // with its extension names.
        setDefaultSuffix(extension_of(selectedNameFilter()));
        QFileDialog::accept();
        // Still open, on a folder or a file not to be replaced: the name is again as typed.
        if (result() != QDialog::Accepted)
            setDefaultSuffix(QString());
    }
};

} // namespace

QString ask_save_image_path(QWidget *parent, const QString &proposed)
{
    SaveImageDialog dialog(
        parent, QStringLiteral("Save Image"), proposed,
        QStringLiteral("PNG Files (*.png);;JPEG Files (*.jpg *.jpeg);;All Files (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}
