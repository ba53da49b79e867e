#pragma once

#include <QString>

class QWidget;

// How one print ended. Each ending is a line on standard output or standard error, as a
// program started from a terminal reports it; an ending that needs the person is shown in
// the window too, since one started from the desktop has no terminal to read.
struct PrintOutcome
{
    enum class Kind {
        Printed,
        Canceled,
        PaperNearlyOut, // printed, but the roll is nearly done
        NoPrinter,
        AccessDenied,
        InterfaceBusy,
        PaperOut,
        CoverOpen,
        PrinterError,
        RanOutOfPaper,
        Unprintable,
        TransferFailed,
        Failed, // any other USB error
    };
    Kind kind = Kind::Failed;
    QString line;

    // Writes the line to standard output, or for failures the program did not expect, to
    // standard error.
    static PrintOutcome said(Kind kind, const QString &line);
    static PrintOutcome complained(Kind kind, const QString &line);

    // What the person can do, in a sentence; empty when the print needs nothing of them.
    QString advice() const;
};

// A line about the job under way that is not how it ended.
void say_progress(const QString &line);
void complain_progress(const QString &line);

// The "Print" box over the window, for an outcome that has advice.
void show_outcome(const PrintOutcome &outcome, QWidget *window);
