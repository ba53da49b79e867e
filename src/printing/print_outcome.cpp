/*
 * Reports how a print ended. Each outcome or progress line is written as UTF-8 to standard output
 * or standard error and flushed at once. An outcome whose kind has advice is also shown in a modal
 * box: the line, a blank line, then the advice. Printed and Canceled have no advice, so
 * show_outcome shows nothing for them.
 */
#include "printing/print_outcome.h"

#include "interaction/plain_message_box.h"

#include <QMessageBox>

#include <cstdio>
#include <memory>

namespace {

void write_line(std::FILE *stream, const QString &line)
{
    // A newline is added so each call writes one whole line, and the flush makes it appear before
    // the work that follows.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

// said and complained differ only in the stream. Each returns the same line it wrote, so the box
// shows what the terminal showed.
PrintOutcome PrintOutcome::said(Kind kind, const QString &line)
{
    write_line(stdout, line);
    return PrintOutcome {kind, line};
}

PrintOutcome PrintOutcome::complained(Kind kind, const QString &line)
{
    write_line(stderr, line);
    return PrintOutcome {kind, line};
}

void say_progress(const QString &line)
{
    write_line(stdout, line);
}

void complain_progress(const QString &line)
{
    write_line(stderr, line);
}

QString PrintOutcome::advice() const
{
    // Every Kind has a case, so the empty return after the switch is reached only for a value
    // outside the enum.
    switch (kind) {
    case Kind::Printed:
    case Kind::Canceled:
        break;
    case Kind::PaperNearlyOut:
        return QStringLiteral("The receipt was printed; put in a new paper roll soon.");
    case Kind::NoPrinter:
        return QStringLiteral("Connect the receipt printer (USB 0416:5011) and switch it on, "
                              "then print again.");
    case Kind::AccessDenied:
        return QStringLiteral("Install the udev rule 60-marvek-pixel-editor-printer.rules as "
                              "the README's section \"Letting a normal user reach the "
                              "printer\" says, plug the printer in again, then print again.");
    case Kind::InterfaceBusy:
        return QStringLiteral("Another program is using the printer: close it, or unplug the "
                              "printer and plug it in again, then print again.");
    case Kind::PaperOut:
        return QStringLiteral("Put in a new paper roll, then print again.");
    case Kind::CoverOpen:
        return QStringLiteral("Close the printer's cover, then print again.");
    case Kind::PrinterError:
        return QStringLiteral("Clear the error on the printer, or switch it off and on, then "
                              "print again.");
    case Kind::RanOutOfPaper:
        return QStringLiteral("The receipt is not complete: put in a new paper roll and print "
                              "again.");
    case Kind::Unprintable:
        return QStringLiteral("Change the canvas's size so that the picture fits on the "
                              "receipt, then print again.");
    case Kind::TransferFailed:
        return QStringLiteral("Check the printer's cable and that it is switched on, then "
                              "print again.");
    case Kind::Failed:
        return QStringLiteral("Unplug the printer and plug it in again, then print again.");
    }
    return QString();
}

void show_outcome(const PrintOutcome &outcome, QWidget *window)
{
    const QString advice = outcome.advice();
    // An outcome without advice needs nothing from the person, so no box is shown.
    if (advice.isEmpty())
        return;
    // The box is owned here and deleted when exec returns.
    const std::unique_ptr<QMessageBox> box(plain_information_box(
        window, QStringLiteral("Print"), outcome.line + QStringLiteral("\n\n") + advice));
    box->exec();
}
