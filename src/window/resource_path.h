#pragma once

#include <QString>

// The folder that holds the program's data files: the installed data folder found
// relative to the executable, or else the executable's own folder (the build tree).
QString resource_directory();

// The full path of a data file such as "icons/brush.png".
QString resource_path(const QString &relative_path);
