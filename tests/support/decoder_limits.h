#pragma once

#include "core/scoped_tuning.h"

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
