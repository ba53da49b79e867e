// Copied beside an installed program (never installed itself): prints the data folder
// the program resolves from there and fails when a tool icon is missing or unreadable.
#include "window/resource_path.h"

#include <QCoreApplication>
#include <QImage>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    out << resource_directory() << Qt::endl;

    int missing = 0;
    for (const char *icon :
         {"icons/grab.png", "icons/brush.png", "icons/eraser.png", "icons/paint-bucket.png"}) {
        const QString path = resource_path(QString::fromLatin1(icon));
        const bool readable = !QImage(path).isNull();
        out << path << (readable ? "" : " (missing or unreadable)") << Qt::endl;
        missing += readable ? 0 : 1;
    }
    return missing == 0 ? 0 : 1;
}
