#pragma once

#include <QString>

class QWidget;

// Runs the "Save Image" dialog over parent, in the folder of `proposed` and with its name
// proposed; returns the chosen path, or an empty one when cancelled. A name typed without
// an extension takes the one of the filter selected: ".png" for PNG, ".jpg" for JPEG, none
// for All Files. The dialog asks about replacing a file by that name, as it would have
// been typed in full.
QString ask_save_image_path(QWidget *parent, const QString &proposed);
