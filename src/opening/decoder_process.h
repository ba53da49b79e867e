#pragma once

#include "opening/decoder_launch.h"
#include "opening/descriptor.h"

#include <QString>

#include <sys/types.h>

// A decoding helper started and waiting for its request, in a process group of its own.
// Its standard input is /dev/null, its standard output the pipe its reply comes back on,
// its standard error the editor's (or /dev/null where the editor has none), and descriptor
// 3 the socket its request goes down. Ended and waited for when its owner lets it go.
class DecoderProcess
{
public:
    DecoderProcess() = default;
    ~DecoderProcess() { kill_and_reap(); }
    DecoderProcess(const DecoderProcess &) = delete;
    DecoderProcess &operator=(const DecoderProcess &) = delete;
    DecoderProcess(DecoderProcess &&other) noexcept;
    DecoderProcess &operator=(DecoderProcess &&other) noexcept;

    // Starts the helper; false with the reason where it cannot be.
    bool start(const DecoderLaunch &launch, QString *reason);
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const DecoderLaunch &launch() const { return launch_; }
    int reply_fd() const { return reply_.get(); }

    // Hands it the image file and the memory for its picture, and hangs up: it needs
    // nothing else. False when it is no longer there to take them.
    bool send_request(int file_fd, int memory_fd);

    // Ends its whole process group and waits for it.
    void kill_and_reap();
    // Gives up the process without ending it: the caller ends and reaps it.
    pid_t release();

private:
    pid_t pid_ = -1;
    Descriptor request_;
    Descriptor reply_;
    DecoderLaunch launch_;
};
