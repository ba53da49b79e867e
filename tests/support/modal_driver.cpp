#include "modal_driver.h"

#include "interaction/long_work.h"
#include "window/dialog.h"
#include "window/mainwindow.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

#include <algorithm>

namespace {
constexpr int kPollMs = 20;

QList<const ModalDriver *> &live_drivers()
{
    static QList<const ModalDriver *> drivers;
    return drivers;
}
} // namespace

ModalDriver::ModalDriver(int timeout_ms)
    : timeout_ms_(timeout_ms)
{
    timer_.setInterval(kPollMs);
    connect(&timer_, &QTimer::timeout, this, &ModalDriver::poll);
    live_drivers().append(this);
}

ModalDriver::~ModalDriver()
{
    live_drivers().removeOne(this);
}

bool ModalDriver::dialogs_awaited()
{
    const QList<const ModalDriver *> &drivers = live_drivers();
    return std::any_of(drivers.cbegin(), drivers.cend(),
                       [](const ModalDriver *driver) { return !driver->actions_.empty(); });
}

QString ModalDriver::describe(QWidget *modal)
{
    QString text = QLatin1String(modal->metaObject()->className());
    if (const auto *box = qobject_cast<QMessageBox *>(modal))
        text += QStringLiteral(" \"%1\": %2 %3")
                    .arg(box->windowTitle(), box->text(), box->informativeText());
    return text;
}

ModalDriver &ModalDriver::then(Action action)
{
    actions_.push(std::move(action));
    waited_ms_ = 0;
    timer_.start();
    return *this;
}

void ModalDriver::poll()
{
    // An action that runs the event loop itself is not interrupted, nor is its time idle.
    if (acting_)
        return;
    if (last_handled_ && !last_handled_->isVisible())
        last_handled_.clear();
    QWidget *modal = QApplication::activeModalWidget();
    // Long work's progress is waited out, as a person would; the dialog after it is the
    // one an action is for.
    if (qobject_cast<QProgressDialog *>(modal))
        modal = nullptr;
    if (modal && modal != last_handled_ && !actions_.empty()) {
        Action action = std::move(actions_.front());
        actions_.pop();
        last_handled_ = modal;
        waited_ms_ = 0;
        acting_ = true;
        action(modal);
        acting_ = false;
    } else if (long_work_counts().running == 0) {
        // However long the work takes, the dialog after it is still to come.
        waited_ms_ += kPollMs;
    }
    if (actions_.empty()) {
        timer_.stop();
    } else if (waited_ms_ > timeout_ms_) {
        timer_.stop();
        failures_.append(QStringLiteral("no modal dialog came up for a queued action"));
        // Given up: a box that comes later is nobody's.
        actions_ = {};
        // Leave no dialog open, or the test would hang in its modal loop.
        if (QWidget *stuck = QApplication::activeModalWidget())
            stuck->close();
    }
}

ModalDriver::Action fill_new_canvas(const QString &width, const QString &height)
{
    return [width, height](QWidget *modal) {
        auto *dialog = qobject_cast<InputDialog *>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        dialog->input1->setText(width);
        dialog->input2->setText(height);
        dialog->buttons->button(QDialogButtonBox::Ok)->click();
    };
}

ModalDriver::Action reject_dialog()
{
    return [](QWidget *modal) {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    };
}

ModalDriver::Action accept_message(QString *text_seen, QString *title_seen)
{
    return [text_seen, title_seen](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (box) {
            if (text_seen)
                *text_seen = box->text();
            if (title_seen)
                *title_seen = box->windowTitle();
            box->accept();
        } else {
            modal->close();
        }
    };
}

std::unique_ptr<MainWindow> make_window(const QString &width, const QString &height)
{
    ModalDriver driver;
    driver.then(fill_new_canvas(width, height));
    auto window = std::make_unique<MainWindow>();
    return window;
}
