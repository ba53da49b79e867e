#pragma once

#include <QString>

// What the printer says of itself in its replies to DLE EOT n.
struct PrinterStatus
{
    // At least one question got a status reply.
    bool answered = false;
    bool cover_open = false;
    bool paper_out = false;
    bool paper_near_end = false;
    // Reported as offline for an error, whether or not its kind is known.
    bool error = false;
    bool cutter_error = false;
    bool unrecoverable_error = false;
    bool recovers_by_itself = false;

    bool any_error() const
    {
        return error || cutter_error || unrecoverable_error || recovers_by_itself;
    }
    // The kinds of error reported, for a person ("a cutter error"); empty when none is known.
    QString error_kinds() const;
    // Takes in the reply to DLE EOT n. False when byte is not a status reply.
    bool add_reply(int n, unsigned char byte);
};
