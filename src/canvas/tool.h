#pragma once

#include <QString>
#include <QStringList>

// The canvas's tools. The editor keeps the current one as its name, which is what
// `state` and `states` hold.
enum class Tool {
    Brush,
    Eraser,
    Fill,
    Grab,
};

inline QString tool_name(Tool tool)
{
    switch (tool) {
    case Tool::Brush:
        return QStringLiteral("draw_mode_on");
    case Tool::Eraser:
        return QStringLiteral("eraser_mode_on");
    case Tool::Fill:
        return QStringLiteral("fill_mode_on");
    case Tool::Grab:
        return QStringLiteral("grab_mode_on");
    }
    return QString();
}

// Every tool's name: brush, eraser, fill, grab.
inline QStringList tool_names()
{
    return {tool_name(Tool::Brush), tool_name(Tool::Eraser), tool_name(Tool::Fill),
            tool_name(Tool::Grab)};
}
