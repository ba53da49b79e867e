#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

// Holds back input while long work runs. The filter sees each event on its way to any
// object, however it was sent, so no action needs a check of its own. Windows the work
// brings up (its progress dialog, a question it asks) are modal and get their input.
class InputHold : public QObject
{
public:
    InputHold();

    bool eventFilter(QObject *receiver, QEvent *event) override;

private:
    bool reaches_brought_up(QObject *receiver) const;

    QList<QPointer<QWidget>> brought_up_;
};
