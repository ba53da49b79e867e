#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTemporaryFile>

#include <functional>

// Catches what is written to standard output and standard error meanwhile, at the
// descriptor level, so stdio and anything else writing there are both seen.
class StreamCapture
{
public:
    StreamCapture();
    ~StreamCapture();
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;

    // Stops capturing (the first call does) and gives the lines written, without '\n'.
    QList<QByteArray> out_lines();
    QList<QByteArray> err_lines();

private:
    struct Stream
    {
        explicit Stream(int descriptor)
            : fd(descriptor)
        { }
        int fd;
        int saved = -1;
        QTemporaryFile file;
        QByteArray text;
    };
    void stop();

    Stream out_ {1};
    Stream err_ {2};
};

// What one print wrote to the two streams, and the texts of the "Print" boxes it brought up,
// which are clicked away as they come.
struct PrintOutput
{
    QList<QByteArray> out;
    QList<QByteArray> err;
    QStringList boxes;
};
PrintOutput capture_print(const std::function<void()> &print);
