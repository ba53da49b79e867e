/*
 * Keeps every living DismissedBoxes in one static list, so the static dismiss() can match a box's
 * title against each of them and click the first match away.
 */
#include "dismissed_boxes.h"

#include <QList>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

namespace {

QList<DismissedBoxes *> &living()
{
    static QList<DismissedBoxes *> boxes;
    return boxes;
}

} // namespace

DismissedBoxes::DismissedBoxes(QString title)
    : title_(std::move(title))
{
    living().append(this);
}

DismissedBoxes::~DismissedBoxes()
{
    living().removeOne(this);
}

bool DismissedBoxes::dismiss(QMessageBox *box)
{
    // Only the first match by exact title counts the box; later ones with the same title are left
    // untouched.
    for (DismissedBoxes *dismissed : living()) {
        if (dismissed->title_ == box->windowTitle()) {
            ++dismissed->count_;
            dismissed->texts_.append(box->text());
            // The button a person's Enter would press.
            if (QPushButton *button = box->defaultButton())
                button->click();
            else
                box->accept();
            return true;
        }
    }
    return false;
}
