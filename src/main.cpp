#include "opening/spare_decoder.h"
#include "window/mainwindow.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Lets the desktop match the window to its entry and show the installed icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("marvek-pixel-editor"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("marvek-pixel-editor")));
    // Its helpers load while the New Canvas dialog is up, so that the first open does not
    // wait for one; they are ended when main returns, before the application object.
    SpareDecoder spare_decoder;
    MainWindow window;
    if (!window.editor)
        return 0; // New Canvas was cancelled before there was anything to lose
    window.show();
    return app.exec();
}
