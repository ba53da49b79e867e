#pragma once

// Values the tests and the benchmarks turn to reach a limit or to measure a cost on any
// machine. The program itself always runs with these defaults: it has no setting that
// changes them, and only core/scoped_tuning.h, for tests and benchmarks, overrides them.
struct Tuning
{
    // Long work serves the event loop and shows its progress; off, it runs through as it
    // did without, which is what the benchmarks compare it with.
    bool long_work_progress_shown = true;
    // How long long work runs before its progress dialog comes up.
    int long_work_dialog_delay_ms = 500;
};

// The values in force.
const Tuning &tuning();
