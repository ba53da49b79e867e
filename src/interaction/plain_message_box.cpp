/*
 * Builds an information box with a single Ok button, whose main and informative text both stay
 * plain text, so outside text is never read as markup.
 */
#include "interaction/plain_message_box.h"

#include <QLabel>

QMessageBox *plain_information_box(QWidget *parent, const QString &title, const QString &text,
                                   const QString &informative)
{
    auto *box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    // With no informative text that label is left unset, so its format needs no setting.
    if (!informative.isEmpty()) {
        box->setInformativeText(informative);
        // QMessageBox::setTextFormat leaves this label guessing whether it holds markup.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }
    return box;
}
