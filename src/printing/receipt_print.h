#pragma once

#include <QImage>

class QWidget;

// One press of Print: the picture, enlarged factor times first (1: as it is), goes to the
// receipt printer as one job. Progress and expected failures are lines on standard output,
// unexpected USB errors lines on standard error. The window is served meanwhile; a job still
// at work after half a second shows a progress dialog over it that can cancel the job.
void print_receipt(const QImage &picture, int factor, QWidget *window);
