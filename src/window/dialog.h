#pragma once

#include <QDialog>
#include <QPair>
#include <QString>

class QDialogButtonBox;
class QLineEdit;

// The New Canvas dialog: two text fields for the size, OK and Cancel.
class InputDialog : public QDialog
{
    Q_OBJECT

public:
    explicit InputDialog(QWidget *parent = nullptr);

    QPair<QString, QString> getInputs() const;

    QLineEdit *input1;
    QLineEdit *input2;
    QDialogButtonBox *buttons;
};
