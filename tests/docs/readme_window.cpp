// Draws the README's picture in the real window and then stays on screen, so that
// scripts/make-readme-pictures.sh can photograph it.

#include "modal_driver.h"
#include "readme_drawing.h"
#include "window/mainwindow.h"

#include <QApplication>
#include <QTimer>
#include <QtTest>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    auto window = make_window(QStringLiteral("32"), QStringLiteral("24"));
    if (!window->editor)
        return 1;
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return 1;
    draw_readme_picture(*window);
    QTimer::singleShot(500, [] {
        std::puts("ready");
        std::fflush(stdout);
    });
    QTimer::singleShot(30000, &app, &QApplication::quit);
    return app.exec();
}
