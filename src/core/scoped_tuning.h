#pragma once

#include "core/tuning.h"

#include <functional>

// For tests and benchmarks only: changes the tuning in force until it goes out of scope,
// then brings back what was there before. Scopes nest.
//   const ScopedTuning quick([](Tuning &t) { t.long_work_dialog_delay_ms = 0; });
class ScopedTuning
{
public:
    explicit ScopedTuning(const std::function<void(Tuning &)> &change);
    ~ScopedTuning();
    ScopedTuning(const ScopedTuning &) = delete;
    ScopedTuning &operator=(const ScopedTuning &) = delete;

private:
    Tuning saved_;
};
