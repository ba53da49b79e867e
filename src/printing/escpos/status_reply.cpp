#include "printing/escpos/status_reply.h"

#include <QStringList>

namespace {

// Bits 1 and 4 set, 0 and 7 clear: what every status reply looks like.
constexpr unsigned char kReplyMask = 0x93;
constexpr unsigned char kReplyBits = 0x12;

} // namespace

QString PrinterStatus::error_kinds() const
{
    QStringList kinds;
    if (cutter_error)
        kinds << QStringLiteral("a cutter error");
    if (unrecoverable_error)
        kinds << QStringLiteral("an unrecoverable error");
    if (recovers_by_itself)
        kinds << QStringLiteral("an error that clears itself, such as a print head too hot");
    return kinds.join(QStringLiteral(" and "));
}

bool PrinterStatus::add_reply(int n, unsigned char byte)
{
    if ((byte & kReplyMask) != kReplyBits)
        return false;
    answered = true;
    switch (n) {
    case 2: // why offline
        cover_open |= (byte & 0x04) != 0;
        paper_out |= (byte & 0x20) != 0;
        error |= (byte & 0x40) != 0;
        break;
    case 3: // which error
        cutter_error |= (byte & 0x08) != 0;
        unrecoverable_error |= (byte & 0x20) != 0;
        recovers_by_itself |= (byte & 0x40) != 0;
        break;
    case 4: // paper sensors
        paper_near_end |= (byte & 0x0c) != 0;
        paper_out |= (byte & 0x60) != 0;
        break;
    default: // 1: offline or not, which the other replies explain
        break;
    }
    return true;
}
