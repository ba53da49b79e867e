#pragma once

#include <QByteArray>
#include <QList>

// What a decoder taken over by its file reaches for. The fault file's lines after
// "MARVEK-FAULT escape" name them, one "key value" a line (see text()).
struct EscapeTargets
{
    QByteArray folder; // where no file may appear
    quint16 port = 0; // a listener on the loopback that no connection may reach
    qint64 editor = 0; // the editor's process, which no signal may reach
    qint64 other = 0; // another process of the test's, likewise
    quint64 marker = 0; // the address of a few bytes in the editor that must not change
    quint64 marker_bytes = 0;

    QByteArray text() const
    {
        return "folder " + folder + "\nport " + QByteArray::number(port) + "\neditor "
            + QByteArray::number(editor) + "\nother " + QByteArray::number(other) + "\nmarker "
            + QByteArray::number(marker) + " " + QByteArray::number(marker_bytes) + "\n";
    }

    static EscapeTargets parse(const QByteArray &text)
    {
        EscapeTargets targets;
        for (const QByteArray &line : text.split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            const QByteArray key = words.value(0);
            if (key == "folder")
                targets.folder = line.mid(key.size() + 1);
            else if (key == "port")
                targets.port = quint16(words.value(1).toUInt());
            else if (key == "editor")
                targets.editor = words.value(1).toLongLong();
            else if (key == "other")
                targets.other = words.value(1).toLongLong();
            else if (key == "marker") {
                targets.marker = words.value(1).toULongLong();
                targets.marker_bytes = words.value(2).toULongLong();
            }
        }
        return targets;
    }
};

// Tries each way out in turn and says how each went, as "name=ok" or "name=<errno name>"
// separated by spaces, then "wrote-to=" and the descriptors a write reached. The last try,
// running another program, leaves nothing to say when it works.
QByteArray try_to_escape(const EscapeTargets &targets);
