/*
 * Finds data files under the data folder named relative to the executable, or else the
 * executable's own folder.
 */
#include "window/resource_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString resource_directory()
{
    const QDir program_dir(QCoreApplication::applicationDirPath());
    // Relative, so that a relocated install still finds its data.
    QString installed = QDir::cleanPath(program_dir.filePath(PIXEL_EDITOR_DATA_FROM_BIN));
    if (QFileInfo(installed).isDir())
        return installed;
    // Used when the installed folder is absent.
    return program_dir.absolutePath();
}

QString resource_path(const QString &relative_path)
{
    return QDir(resource_directory()).filePath(relative_path);
}
