/*
 * Keeps a queue of started helpers behind one process-wide pointer. Nested instances chain through
 * outer_, so the newest is current until it is destroyed. Opens take helpers from the front and
 * refill the queue at the back.
 */
#include "opening/spare_decoder.h"

#include <cstdio>

namespace {

SpareDecoder *in_use = nullptr;

} // namespace

SpareDecoder::SpareDecoder()
    : outer_(in_use)
{
    in_use = this;
    start_helpers();
}

SpareDecoder::~SpareDecoder()
{
    // Clearing destroys each waiting DecoderProcess, whose destructor ends and reaps it.
    waiting_.clear();
    in_use = outer_;
}

SpareDecoder *SpareDecoder::current()
{
    return in_use;
}

bool SpareDecoder::take_with_request(int file_fd, int memory_fd, DecoderProcess *taken)
{
    // Helpers started with other limits or another program are of no use to any open now.
    const DecoderLaunch launch = current_decoder_launch();
    for (auto helper = waiting_.begin(); helper != waiting_.end();)
        helper = helper->launch() == launch ? helper + 1 : waiting_.erase(helper);
    bool sent = false;
    if (!waiting_.empty()) {
        sent = waiting_.front().send_request(file_fd, memory_fd);
        if (sent)
            *taken = std::move(waiting_.front());
        // Popped whether or not the send worked: a helper that could not take the request is
        // dropped instead of being offered again.
        waiting_.pop_front();
    }
    return sent;
}

void SpareDecoder::start_helpers()
{
    while (waiting_.size() < helpers_waiting) {
        DecoderProcess helper;
        QString reason;
        if (!helper.start(current_decoder_launch(), &reason)) {
            std::fprintf(stderr, "No decoding helper could be started ahead of the next open: %s\n",
                         qPrintable(reason));
            return;
        }
        waiting_.push_back(std::move(helper));
    }
}
