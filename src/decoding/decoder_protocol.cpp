/*
 * Passes the open image file and the empty memory file from the editor to the helper as one
 * SCM_RIGHTS message on a Unix socket, beside a single 'R' byte. Both sides build the same
 * RequestMessage, so the control buffer has room for exactly two descriptors.
 */
#include "decoding/decoder_protocol.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int request_fds = 2;

// One byte of data, and room for the two descriptors beside it.
struct RequestMessage
{
    char byte = 'R';
    iovec data {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * request_fds)] = {};
    msghdr message {};

    RequestMessage()
    {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    // Not copyable: message points into this object's own byte, data and control, and a copy would
    // still point at the original.
    RequestMessage(const RequestMessage &) = delete;
    RequestMessage &operator=(const RequestMessage &) = delete;
};

} // namespace

bool send_decoder_request(int socket, int file_fd, int pixels_fd)
{
    RequestMessage request;
    msghdr &message = request.message;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * request_fds);
    const int fds[request_fds] = {file_fd, pixels_fd};
    std::memcpy(CMSG_DATA(header), fds, sizeof fds);
    for (;;) {
        // MSG_NOSIGNAL makes a send to a helper that has exited fail instead of raising SIGPIPE in
        // the editor.
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent == 1)
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        return false;
    }
}

bool receive_decoder_request(int socket, int *file_fd, int *pixels_fd)
{
    RequestMessage request;
    // Cleared so that a message that delivers no data byte cannot pass the 'R' check.
    request.byte = 0;
    msghdr &message = request.message;
    ssize_t got;
    do {
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    const cmsghdr *header = CMSG_FIRSTHDR(&message);
    // Anything but one 'R' byte with exactly two descriptors is refused; MSG_CTRUNC means
    // descriptors were cut for want of room.
    if (got != 1 || request.byte != 'R' || (message.msg_flags & MSG_CTRUNC) || !header
        || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS
        || header->cmsg_len != CMSG_LEN(sizeof(int) * request_fds))
        return false;
    int fds[request_fds];
    std::memcpy(fds, CMSG_DATA(header), sizeof fds);
    *file_fd = fds[0];
    *pixels_fd = fds[1];
    return true;
}
