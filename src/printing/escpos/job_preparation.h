#pragma once

#include "printing/escpos/receipt.h"

#include <QImage>

#include <functional>

namespace receipt {

// The picture made into a job in short steps, so that the window can be served between
// them: the hard-edged enlargement a band of rows at a time, the smooth scaling to the
// paper, then for each raster block its rows through PNG and down to one bit.
struct PreparedJob
{
    enum class Outcome {
        Ready,
        Cancelled, // keep_going said no between two steps
        NoMemoryToEnlarge,
        NotPrepared, // the scaling or the PNG round trip failed
    };
    Outcome outcome = Outcome::NotPrepared;
    Job job;
};

// Called between the steps; false stops the preparation.
using KeepGoing = std::function<bool()>;

// The job for picture enlarged factor times (1: as it is), byte for byte the job that
// compose_job(through_png(scale_for_print(enlarge(picture, factor)))) gives. The caller has
// checked that the enlarged picture's print box is printable.
PreparedJob prepare_job(const QImage &picture, int factor, const KeepGoing &keep_going);

} // namespace receipt
