#pragma once

#include <QString>
#include <QtGlobal>

// What a decoding helper is started with. A helper started with other values than the
// current ones is not asked to decode.
struct DecoderLaunch
{
    QString program;
    qint64 budget = 0; // the picture memory budget
    int cpu_seconds = 0;
    int wall_milliseconds = 0; // how long the editor waits for its reply

    bool operator==(const DecoderLaunch &other) const
    {
        return program == other.program && budget == other.budget
            && cpu_seconds == other.cpu_seconds && wall_milliseconds == other.wall_milliseconds;
    }
    bool operator!=(const DecoderLaunch &other) const { return !(*this == other); }
};

// The helper program, budget and time limits in force now.
DecoderLaunch current_decoder_launch();

// The helper program's path: found relative to the running program, in the installed
// layout and in the build tree alike, unless the tuning names another.
QString decoder_program();
