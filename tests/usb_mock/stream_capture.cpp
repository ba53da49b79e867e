/*
 * Captures standard output and standard error by pointing descriptors 1 and 2 at temporary files
 * with dup2, keeping duplicates of the originals so stop can put them back and read the files.
 * After stop, each stream's text stays in the object, so both line getters can be called in either
 * order. capture_print runs one print inside such a capture and collects the texts of the "Print"
 * boxes that were dismissed.
 */
#include "stream_capture.h"

#include "dismissed_boxes.h"

#include <cstdio>
#include <unistd.h>

namespace {

// The test library writes the toolkit's messages to standard output too ("QWARN  : ..."
// when a window comes up on a platform without a window manager): they are not the
// program's.
bool from_the_test_library(const QByteArray &line)
{
    return line.startsWith("QWARN  : ") || line.startsWith("QDEBUG : ")
        || line.startsWith("QINFO  : ");
}

QList<QByteArray> lines_of(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    lines.removeIf(from_the_test_library);
    return lines;
}

} // namespace

StreamCapture::StreamCapture()
{
    // Flushing first sends output that was buffered earlier to the real streams, and flushing in
    // stop sends the captured output into the files.
    std::fflush(nullptr);
    for (Stream *s : {&out_, &err_}) {
        // If the file cannot be opened, that stream is not captured, and its saved descriptor
        // stays -1 so stop leaves it alone.
        if (!s->file.open())
            continue;
        s->saved = dup(s->fd);
        dup2(s->file.handle(), s->fd);
    }
}

StreamCapture::~StreamCapture()
{
    stop();
}

void StreamCapture::stop()
{
    std::fflush(nullptr);
    for (Stream *s : {&out_, &err_}) {
        // A saved value of -1 marks a stream that was never captured or is already restored, so a
        // second stop and the destructor do nothing.
        if (s->saved < 0)
            continue;
        dup2(s->saved, s->fd);
        close(s->saved);
        s->saved = -1;
        s->file.seek(0);
        s->text = s->file.readAll();
    }
}

QList<QByteArray> StreamCapture::out_lines()
{
    stop();
    return lines_of(out_.text);
}

QList<QByteArray> StreamCapture::err_lines()
{
    stop();
    return lines_of(err_.text);
}

PrintOutput capture_print(const std::function<void()> &print)
{
    PrintOutput output;
    // The boxes object is created before the capture and outlives it, so its texts are read after
    // the streams are restored.
    const DismissedBoxes boxes(QStringLiteral("Print"));
    {
        StreamCapture streams;
        print();
        output.out = streams.out_lines();
        output.err = streams.err_lines();
    }
    output.boxes = boxes.texts();
    return output;
}
