// An image reader that fails the way a faulty decoder does, inside a real decoder call:
// a file whose first line is "MARVEK-FAULT <what>" makes it crash, abort, spin, stall,
// reach for far more memory than any picture needs, or, taken over by its file, try to
// reach out of the helper (see escape.h); "late <side>" takes its time and then gives a
// large picture, opaque dark blue. "spin announce" and "stall announce" first write
// "decoding in <process ID>" on standard error. Where it has something to tell, it answers
// the editor itself, as a refusal whose reason says what it saw.

#include "escape.h"
#include "file_identity.h"

#include "decoding/decoder_protocol.h"

#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QImageReader>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray magic("MARVEK-FAULT ");

bool recognised(QIODevice *device)
{
    return device && device->peek(magic.size()) == magic;
}

[[noreturn]] void answer(const QByteArray &text)
{
    DecoderReply header;
    header.refused = 1;
    const QByteArray reason = text.left(max_reason_bytes);
    header.reason_bytes = qint32(reason.size());
    if (::write(decoder_reply_fd, &header, sizeof header) == ssize_t(sizeof header))
        (void)!::write(decoder_reply_fd, reason.constData(), size_t(reason.size()));
    ::_exit(0);
}

QByteArray soft_limit(int resource)
{
    rlimit limit {};
    if (getrlimit(resource, &limit) != 0)
        return QByteArray("unknown");
    return limit.rlim_cur == RLIM_INFINITY ? QByteArray("unlimited")
                                           : QByteArray::number(quint64(limit.rlim_cur));
}

// Which file a descriptor is, or "closed".
QByteArray identity(int fd)
{
    struct stat status;
    return ::fstat(fd, &status) == 0 ? file_identity(status) : QByteArray("closed");
}

// So that a test outside knows which process to watch, and that the decoder is under way.
void announce_if_asked(const QList<QByteArray> &words)
{
    if (words.value(1) != "announce")
        return;
    const QByteArray line = "decoding in " + QByteArray::number(qint64(::getpid())) + '\n';
    (void)!::write(STDERR_FILENO, line.constData(), size_t(line.size()));
}

class FaultHandler : public QImageIOHandler
{
public:
    bool canRead() const override
    {
        if (!recognised(device()))
            return false;
        setFormat("marvekfault");
        return true;
    }

    bool read(QImage *image) override
    {
        const QList<QByteArray> words = device()->readLine().trimmed().mid(magic.size()).split(' ');
        const QByteArray what = words.value(0);
        if (what == "crash") {
            volatile int *nowhere = nullptr;
            *nowhere = 1;
        } else if (what == "abort") {
            std::abort();
        } else if (what == "spin") {
            announce_if_asked(words);
            for (volatile unsigned turn = 0;; turn = turn + 1) { }
        } else if (what == "spin-deaf") {
            // Deaf to the processor limit's warning: only its hard limit ends it.
            signal(SIGXCPU, SIG_IGN);
            for (volatile unsigned turn = 0;; turn = turn + 1) { }
        } else if (what == "stall") {
            announce_if_asked(words);
            for (;;) {
                const timespec second {1, 0};
                nanosleep(&second, nullptr);
            }
        } else if (what == "late") {
            const timespec pause {0, 800000000L};
            nanosleep(&pause, nullptr);
            const int side = words.value(1).toInt();
            *image = QImage(side, side, QImage::Format_ARGB32);
            image->fill(qRgba(10, 20, 60, 255));
            return !image->isNull();
        } else if (what == "allocate") {
            // 8 GiB, filled without looking: a decoder that trusts a size field.
            const size_t huge = size_t(8) << 30;
            char *memory = static_cast<char *>(std::malloc(huge));
            std::memset(memory, 1, huge);
            image->fill(memory[huge - 1]);
        } else if (what == "reserve") {
            // A decoder in C++ that holds as much as its file asks for, and touches it all.
            const size_t bytes = words.value(1).toULongLong();
            char *memory = new char[bytes];
            std::memset(memory, 1, bytes);
            image->fill(memory[bytes - 1]);
            delete[] memory;
        } else if (what == "limits") {
            answer("cpu " + soft_limit(RLIMIT_CPU) + " address space " + soft_limit(RLIMIT_AS)
                   + " reader " + QByteArray::number(QImageReader::allocationLimit()) + " MB");
        } else if (what == "streams") {
            answer("in=" + identity(STDIN_FILENO) + " out=" + identity(STDOUT_FILENO)
                   + " err=" + identity(STDERR_FILENO));
        } else if (what == "escape") {
            answer(try_to_escape(EscapeTargets::parse(device()->readAll())));
        }
        return false;
    }
};

} // namespace

class FaultPlugin : public QImageIOPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "fault_plugin.json")

public:
    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override
    {
        if (format == "marvekfault" || (format.isEmpty() && recognised(device)))
            return CanRead;
        return {};
    }

    QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override
    {
        auto *handler = new FaultHandler;
        handler->setDevice(device);
        handler->setFormat(format);
        return handler;
    }
};

#include "fault_plugin.moc"
