#pragma once

#include <QString>
#include <QtGlobal>

// Values the tests and the benchmarks turn to reach a limit or to measure a cost on any
// machine. The program itself always runs with these defaults: it has no setting that
// changes them, and only core/scoped_tuning.h, for tests and benchmarks, overrides them.
struct Tuning
{
    // Long work serves the event loop after each unit, which is what brings up its progress
    // dialog and lets it be cancelled; off, it runs through without either, which is what
    // the benchmarks compare it with.
    bool long_work_serves_loop = true;
    // How long long work runs before its progress dialog comes up, at the next serving.
    int long_work_dialog_delay_ms = 500;

    // Bytes one picture or one canvas's history may take; 0: a quarter of physical memory.
    qint64 picture_memory_budget = 0;

    // The decoding helper: its program (empty: the one built or installed beside the
    // editor), the processor time it may take and how long the editor waits for its reply.
    // A 16384 x 16384 PNG decodes in a few seconds; nothing honest takes this long.
    QString decoder_program;
    int decoder_cpu_seconds = 30;
    int decoder_wall_ms = 60000;

    // One bulk transfer of a print job may take this long, plus the job's time at the
    // slowest rate a working printer takes raster data at.
    unsigned print_transfer_base_ms = 5000;
    qint64 print_transfer_bytes_per_second = 8192;
    // The printer's status: each read that drops what waits, and how many at most; sending
    // one question and waiting for its reply; all the questions of one ask together.
    unsigned printer_status_drain_ms = 20;
    int printer_status_drain_reads = 8;
    unsigned printer_status_question_ms = 300;
    unsigned printer_status_reply_ms = 300;
    qint64 printer_status_budget_ms = 600;
};

// The values in force.
const Tuning &tuning();
