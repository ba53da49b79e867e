#pragma once

#include "core/keep_going.h"
#include "printing/escpos/receipt.h"

#include <QImage>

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

// The job for picture enlarged factor times (1: as it is): the whole picture enlarged,
// scaled for print, sent through PNG and encoded as an image between begin_job and end_job
// would give the same bytes. The caller has checked that the enlarged picture's print box
// fits. keep_going is called between the steps; false stops the preparation.
PreparedJob prepare_job(const QImage &picture, int factor, const KeepGoing &keep_going);

} // namespace receipt
