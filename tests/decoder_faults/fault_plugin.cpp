// An image reader that fails the way a faulty decoder does, inside a real decoder call:
// a file whose first line is "MARVEK-FAULT <what>" makes it crash, abort, spin, stall or
// reach for far more memory than any picture needs; "late <side>" takes its time and then
// gives a large picture, opaque dark blue.

#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const QByteArray magic("MARVEK-FAULT ");

bool recognised(QIODevice *device)
{
    return device && device->peek(magic.size()) == magic;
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
        const QByteArray what = device()->readLine().trimmed().mid(magic.size());
        if (what == "crash") {
            volatile int *nowhere = nullptr;
            *nowhere = 1;
        } else if (what == "abort") {
            std::abort();
        } else if (what == "spin") {
            for (volatile unsigned turn = 0;; turn = turn + 1) { }
        } else if (what == "stall") {
            for (;;) {
                const timespec second {1, 0};
                nanosleep(&second, nullptr);
            }
        } else if (what.startsWith("late ")) {
            const timespec pause {0, 800000000L};
            nanosleep(&pause, nullptr);
            const int side = what.mid(5).toInt();
            *image = QImage(side, side, QImage::Format_ARGB32);
            image->fill(qRgba(10, 20, 60, 255));
            return !image->isNull();
        } else if (what == "allocate") {
            // 8 GiB, filled without looking: a decoder that trusts a size field.
            const size_t huge = size_t(8) << 30;
            char *memory = static_cast<char *>(std::malloc(huge));
            std::memset(memory, 1, huge);
            image->fill(memory[huge - 1]);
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
