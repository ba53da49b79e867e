// Copied beside an installed program (never installed itself): prints the data folder
// the program resolves from there and fails when a tool icon is missing or unreadable, or
// when a picture does not open.
#include "opening/image_loader.h"
#include "window/resource_path.h"

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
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

    // Without its helper the program would say so on standard error.
    QTemporaryDir dir;
    QImage picture(3, 2, QImage::Format_ARGB32);
    picture.fill(qRgba(10, 20, 30, 40));
    const QString path = dir.filePath(QStringLiteral("picture.png"));
    QString reason;
    const bool opens = picture.save(path) && load_canvas_image(path, &reason) == picture;
    out << (opens ? "a picture opens" : "a picture does not open: " + reason) << Qt::endl;
    return missing == 0 && opens ? 0 : 1;
}
