#pragma once

#include "opening/decoder_launch.h"
#include "opening/decoder_process.h"

// The decoding helper for the next open, started ahead of need so that nobody waits while
// it loads. The program makes one before its window and lets it go before it exits; while
// it lives, each open takes its helper and it starts the next. Where there is none, as in
// tests, each open starts a helper of its own. One at a time, on the thread that opens.
class SpareDecoder
{
public:
    SpareDecoder();
    // Ends the helper waiting, and waits for it.
    ~SpareDecoder();
    SpareDecoder(const SpareDecoder &) = delete;
    SpareDecoder &operator=(const SpareDecoder &) = delete;

    // The one in use, or nullptr.
    static SpareDecoder *current();

    // Gives the waiting helper the request, and the helper to *taken, when it was started
    // as a new one would be and is still there to take it; else ends it and returns false.
    bool take_with_request(int file_fd, int memory_fd, DecoderProcess *taken);

    // Starts the helper for the next open. A failure is written to standard error: the
    // open that asked has its answer already, and the next one starts a helper of its own.
    void start_next();

private:
    DecoderProcess waiting_;
    SpareDecoder *outer_;
};
