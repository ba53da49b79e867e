#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// An information box whose text and informative text are shown as plain text, never as
// markup: they carry file names and other outside text. The caller shows it.
QMessageBox *plain_information_box(QWidget *parent, const QString &title, const QString &text,
                                   const QString &informative = QString());
