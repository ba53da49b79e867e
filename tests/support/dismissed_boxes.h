#pragma once

#include <QString>
#include <QStringList>

class QMessageBox;

// While one lives, a message box with its title that no modal driver waits for is closed
// where it comes up, as by a person who reads it and clicks it away, instead of failing the
// test as an unexpected box does. For suites that press a button whose outcome may say
// something in a box, and check that outcome elsewhere.
class DismissedBoxes
{
public:
    explicit DismissedBoxes(QString title);
    ~DismissedBoxes();
    DismissedBoxes(const DismissedBoxes &) = delete;
    DismissedBoxes &operator=(const DismissedBoxes &) = delete;

    // The boxes it closed so far, and their texts in order.
    int count() const { return count_; }
    QStringList texts() const { return texts_; }

    // Closes the box and returns true when one that lives covers its title.
    static bool dismiss(QMessageBox *box);

private:
    QString title_;
    int count_ = 0;
    QStringList texts_;
};
