/*
 * Builds the New Canvas dialog as a form of two line edits, each starting at 64, and an OK/Cancel
 * box wired to accept and reject; getInputs returns the raw texts, width first, for the caller to
 * validate.
 */
#include "window/dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

InputDialog::InputDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Create New Canvas"));

    auto *layout = new QFormLayout;
    input1 = new QLineEdit(QStringLiteral("64"));
    input2 = new QLineEdit(QStringLiteral("64"));
    layout->addRow(QStringLiteral("Width: "), input1);
    layout->addRow(QStringLiteral("Height: "), input2);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    layout->addRow(buttons);
    setLayout(layout);
}

QPair<QString, QString> InputDialog::getInputs() const
{
    return {input1->text(), input2->text()};
}
