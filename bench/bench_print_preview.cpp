// File > Print Preview of the tallest receipt through the real window, until the preview
// is up and painted: what a person waits for. Reported against composing the same job
// alone, the work no print can do without, in the same run.
#include "canvas/editor.h"
#include "printing/escpos/job_preparation.h"
#include "printing/escpos/receipt.h"
#include "window/dialog.h"
#include "window/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// 10 x 1137 enlarged 20 times scales to 576 x 65491 dots, the tallest receipt there is.
constexpr int kWidth = 10;
constexpr int kHeight = 1137;
constexpr int kRuns = 7;

void accept_new_canvas()
{
    QTimer::singleShot(0, [] {
        auto *dialog = qobject_cast<InputDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            accept_new_canvas();
            return;
        }
        dialog->input1->setText(QString::number(kWidth));
        dialog->input2->setText(QString::number(kHeight));
        dialog->accept();
    });
}

// Closes the preview once it is up and painted; the time it took goes to *ms.
void close_preview_when_shown(const QElapsedTimer *since, double *ms)
{
    QTimer::singleShot(0, [since, ms] {
        QWidget *modal = QApplication::activeModalWidget();
        auto *preview = qobject_cast<QDialog *>(modal);
        if (!preview || !preview->findChild<QScrollArea *>(QStringLiteral("receiptView"))) {
            close_preview_when_shown(since, ms);
            return;
        }
        preview->repaint();
        *ms = double(since->nsecsElapsed()) / 1e6;
        preview->reject();
    });
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QImage diagonal()
{
    QImage picture(kWidth, kHeight, QImage::Format_ARGB32);
    picture.fill(qRgb(255, 255, 255));
    for (int y = 0; y < kHeight; ++y)
        picture.setPixel(y * kWidth / kHeight, y, qRgb(0, 0, 0));
    return picture;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    accept_new_canvas();
    MainWindow window;
    window.resize(1200, 800);
    window.show();
    window.editor->image = diagonal();
    window.editor->refresh_display();
    QCoreApplication::processEvents();

    std::vector<double> preview_ms;
    std::vector<double> compose_ms;
    const int factor = receipt::enlargement_for(window.editor->image.size());
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        double ms = 0;
        timer.start();
        close_preview_when_shown(&timer, &ms);
        window.print_preview_action->trigger();
        preview_ms.push_back(ms);

        timer.restart();
        const receipt::PreparedJob job
            = receipt::prepare_job(window.editor->image, factor, [] { return true; });
        compose_ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (job.outcome != receipt::PreparedJob::Outcome::Ready)
            std::printf("the job was not composed\n");
    }
    const double preview = median(preview_ms);
    const double compose = median(compose_ms);
    std::printf("tallest receipt (576 x 65491 dots): the preview is up in %.1f ms, composing "
                "its job alone takes %.1f ms: %.2f x (median of %d)\n",
                preview, compose, preview / compose, kRuns);
    return 0;
}
