#include "mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    MainWindow window;
    if (!window.editor)
        return 0; // New Canvas was cancelled before there was anything to lose
    window.show();
    return app.exec();
}
