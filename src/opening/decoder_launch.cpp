/*
 * Gathers the helper program, the picture memory budget and the time limits in force from the
 * tuning, so a new helper can be compared with a running one.
 */
#include "opening/decoder_launch.h"

#include "core/memory_budget.h"
#include "core/tuning.h"

#include <QCoreApplication>
#include <QDir>

DecoderLaunch current_decoder_launch()
{
    DecoderLaunch launch;
    launch.program = decoder_program();
    launch.budget = picture_memory_budget();
    launch.cpu_seconds = tuning().decoder_cpu_seconds;
    launch.wall_milliseconds = tuning().decoder_wall_ms;
    return launch;
}

QString decoder_program()
{
    if (!tuning().decoder_program.isEmpty())
        return tuning().decoder_program;
    // The relative path fixed at build time is joined to the running program's directory and
    // cleaned, so any parent steps in it collapse.
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath())
                               .filePath(QStringLiteral(PIXEL_EDITOR_DECODER_FROM_BIN)));
}
