/*
 * One static Tuning backs tuning(); each ScopedTuning saves it, applies its change, and restores
 * it on destruction.
 */
#include "core/tuning.h"

#include "core/scoped_tuning.h"

namespace {

Tuning in_force;

} // namespace

const Tuning &tuning()
{
    return in_force;
}

ScopedTuning::ScopedTuning(const std::function<void(Tuning &)> &change)
    : saved_(in_force)
{
    change(in_force);
}

ScopedTuning::~ScopedTuning()
{
    in_force = saved_;
}
