#pragma once

#include "core/scoped_tuning.h"

// The memory one picture or one canvas's history may take, for as long as one lives.
class BudgetSetter
{
public:
    explicit BudgetSetter(qint64 bytes)
        : tuned_([bytes](Tuning &t) { t.picture_memory_budget = bytes; })
    { }

private:
    ScopedTuning tuned_;
};

// The decoding helper's processor time and the editor's wait for it, for as long as one
// lives.
class DecoderTimeLimits
{
public:
    DecoderTimeLimits(int cpu_seconds, int wall_ms)
        : tuned_([=](Tuning &t) {
            t.decoder_cpu_seconds = cpu_seconds;
            t.decoder_wall_ms = wall_ms;
        })
    { }

private:
    ScopedTuning tuned_;
};
