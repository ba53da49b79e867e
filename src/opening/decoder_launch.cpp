#include "opening/decoder_launch.h"

#include "core/memory_budget.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// A 16384 x 16384 PNG decodes in a few seconds; nothing honest takes this long.
constexpr int default_cpu_seconds = 30;
constexpr int default_wall_milliseconds = 60000;

QString program_override;
int cpu_limit = default_cpu_seconds;
int wall_limit = default_wall_milliseconds;

} // namespace

DecoderLaunch current_decoder_launch()
{
    DecoderLaunch launch;
    launch.program = decoder_program();
    launch.budget = picture_memory_budget();
    launch.cpu_seconds = cpu_limit;
    launch.wall_milliseconds = wall_limit;
    return launch;
}

QString decoder_program()
{
    if (!program_override.isEmpty())
        return program_override;
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath())
                               .filePath(QStringLiteral(PIXEL_EDITOR_DECODER_FROM_BIN)));
}

void set_decoder_program(const QString &path)
{
    program_override = path;
}

void set_decoder_time_limits(int cpu_seconds, int wall_milliseconds)
{
    cpu_limit = cpu_seconds > 0 ? cpu_seconds : default_cpu_seconds;
    wall_limit = wall_milliseconds > 0 ? wall_milliseconds : default_wall_milliseconds;
}
