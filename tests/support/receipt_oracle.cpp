/*
 * Builds the reference receipt in one pass from the program's receipt helpers: enlarge, scale to
 * paper, pass through PNG, then encode between the job's start and end.
 */
#include "receipt_oracle.h"

#include "core/enlarge_pixels.h"
#include "printing/escpos/escpos_encoder.h"

namespace receipt_oracle {

QImage enlarge(const QImage &picture, int factor)
{
    return factor <= 1 ? picture : enlarge_pixels(picture, factor);
}

receipt::Job compose_job(const QImage &printable)
{
    EscPosEncoder job;
    receipt::begin_job(job);
    job.image(printable);
    return receipt::end_job(job);
}

receipt::Job job_for_canvas(const QImage &canvas)
{
    const QImage source = enlarge(canvas, receipt::enlargement_for(canvas.size()));
    return compose_job(receipt::through_png(receipt::scale_for_print(source)));
}

} // namespace receipt_oracle
