#include "window/mainwindow.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Lets the desktop match the window to its entry and show the installed icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("marvek-pixel-editor"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("marvek-pixel-editor")));
    MainWindow window;
    if (!window.editor)
        return 0; // New Canvas was cancelled before there was anything to lose
    window.show();
    return app.exec();
}
