#include "opening/spare_decoder.h"

#include <cstdio>

namespace {

SpareDecoder *in_use = nullptr;

} // namespace

SpareDecoder::SpareDecoder()
    : outer_(in_use)
{
    in_use = this;
    start_next();
}

SpareDecoder::~SpareDecoder()
{
    waiting_.kill_and_reap();
    in_use = outer_;
}

SpareDecoder *SpareDecoder::current()
{
    return in_use;
}

bool SpareDecoder::take_with_request(int file_fd, int memory_fd, DecoderProcess *taken)
{
    if (waiting_.started() && waiting_.launch() == current_decoder_launch()
        && waiting_.send_request(file_fd, memory_fd)) {
        *taken = std::move(waiting_);
        return true;
    }
    waiting_.kill_and_reap();
    return false;
}

void SpareDecoder::start_next()
{
    QString reason;
    if (!waiting_.start(current_decoder_launch(), &reason))
        std::fprintf(stderr, "No decoding helper could be started ahead of the next open: %s\n",
                     qPrintable(reason));
}
