#pragma once

#include <QtGlobal>

class QIODevice;

// Writes all of the bytes, going on after a short write: a file on a device that fills up
// takes what fits and says why only when a write takes nothing. False when the device
// refused; its error string then names the cause.
bool write_all(QIODevice *device, const char *data, qint64 size);
