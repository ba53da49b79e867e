#pragma once

#include "opening/decoder_launch.h"
#include "opening/decoder_process.h"

#include <deque>

// The decoding helpers for the next opens, started ahead of need so that nobody waits while
// one loads. The program makes one before its window and lets it go before it exits; while
// it lives, each open takes the helper that has waited longest and starts another at once.
// Two wait, so that the helper an open starts serves the open after next: an open right
// after another never waits for the helper that one started. Where there is none, as in
// tests, each open starts a helper of its own. One at a time, on the thread that opens.
class SpareDecoder
{
public:
    SpareDecoder();
    // Ends the helpers waiting, and waits for them.
    ~SpareDecoder();
    SpareDecoder(const SpareDecoder &) = delete;
    SpareDecoder &operator=(const SpareDecoder &) = delete;

    // The one in use, or nullptr.
    static SpareDecoder *current();

    // Gives the request to the helper that has waited longest, and that helper to *taken,
    // when it was started as a new one would be and is still there to take it; else false.
    bool take_with_request(int file_fd, int memory_fd, DecoderProcess *taken);

    // Starts helpers until two wait. Called by each open once its request is on its way, so
    // that they load while it decodes. A failure is written to standard error: the open
    // under way has its helper, and the next one tries again.
    void start_helpers();

private:
    static constexpr size_t helpers_waiting = 2;

    std::deque<DecoderProcess> waiting_; // the longest waiting first
    SpareDecoder *outer_;
};
