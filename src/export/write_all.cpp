/*
 * Keeps writing until every byte is taken, stopping at the first write that takes nothing.
 */
#include "export/write_all.h"

#include <QIODevice>

bool write_all(QIODevice *device, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 written = device->write(data, size);
        // Zero counts as refusal too, since a write that takes nothing would otherwise repeat
        // forever.
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}
