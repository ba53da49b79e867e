#pragma once

#include "hang_limit.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <queue>

class MainWindow;

// Answers modal dialogs the way a person would: each queued action runs on the next
// modal widget that comes up. Arm it before the call that opens the dialog. It gives up
// once the event loop has gone idle for the time-out without a dialog to act on: time
// counted in its own polls, and not while long work runs, so a busy machine only makes
// it wait longer.
class ModalDriver : public QObject
{
    Q_OBJECT

public:
    using Action = std::function<void(QWidget *)>;

    explicit ModalDriver(int timeout_ms = 5000);
    ~ModalDriver() override;

    ModalDriver &then(Action action);

    // True when every action ran; otherwise failures() says what went wrong.
    bool done() const { return actions_.empty() && failures_.isEmpty(); }
    // True once nothing is left to do: every action ran, or the driver gave up.
    bool finished() const { return actions_.empty() && !acting_; }
    // True while some driver still has an action queued for a dialog to come.
    static bool dialogs_awaited();
    QStringList failures() const { return failures_; }
    void fail(const QString &why) { failures_.append(why); }

    // The modal widget as a T; otherwise the mismatch is a failure and the widget is
    // closed, so that the test does not hang in its modal loop.
    template<typename T>
    T *expect(QWidget *modal, const char *what)
    {
        if (auto *widget = qobject_cast<T *>(modal))
            return widget;
        fail(QStringLiteral("expected %1, got %2").arg(QLatin1String(what), describe(modal)));
        modal->close();
        return nullptr;
    }

private:
    void poll();
    // The widget's class, and a message box's words.
    static QString describe(QWidget *modal);

    std::queue<Action> actions_;
    QPointer<QWidget> last_handled_;
    QTimer timer_;
    int waited_ms_ = 0; // idle polls, counted at their interval
    bool acting_ = false;
    int timeout_ms_;
    QStringList failures_;
};

// Actions for common dialogs.
ModalDriver::Action fill_new_canvas(const QString &width, const QString &height);
ModalDriver::Action reject_dialog();
ModalDriver::Action accept_message(QString *text_seen = nullptr, QString *title_seen = nullptr);

// Waits until the driver has finished, for as long as only a hang could take, and then
// fails the test with what went wrong if not every action ran.
#define VERIFY_DIALOGS_DONE(driver) \
    do { \
        QTRY_VERIFY_WITH_TIMEOUT((driver).finished(), kOnlyAHangMs); \
        QVERIFY2((driver).done(), qPrintable((driver).failures().join(u'\n'))); \
    } while (false)

// A window whose first New Canvas dialog is answered with the given size.
std::unique_ptr<MainWindow> make_window(const QString &width = QStringLiteral("64"),
                                        const QString &height = QStringLiteral("64"));
