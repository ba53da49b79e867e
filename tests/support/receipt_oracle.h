#pragma once

#include "printing/escpos/receipt.h"

#include <QImage>

// The receipt composed the plain way, in one piece and without serving anything: what the
// program's composing in steps must give, byte for byte.
namespace receipt_oracle {

// Each pixel repeated factor x factor times (1: as it is).
QImage enlarge(const QImage &picture, int factor);
// The frame, the picture as one image, the thanks and the cut.
receipt::Job compose_job(const QImage &printable);
// What Print sends for a canvas: enlarged when narrow, scaled to the paper, through PNG.
receipt::Job job_for_canvas(const QImage &canvas);

} // namespace receipt_oracle
