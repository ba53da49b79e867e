/*
 * Turns an ESC/POS byte stream back into a one-bit picture of the receipt. read_command decodes
 * one command at a time, and Paper tracks the print position and the text buffered for the next
 * line feed. walk drives the two until the job ends, a byte it cannot read stops it, or the paper
 * grows past kMaxRows. render walks the job twice: first with no image, only measuring the length,
 * then drawing into a Format_Mono image made at that length, where a set bit is a black dot.
 */
#include "printing/escpos/receipt_renderer.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace {

constexpr char ESC = 0x1b;
constexpr char GS = 0x1d;
constexpr char LF = '\n';
// Far longer than any receipt the editor composes; past it the paper would not be worth
// its memory.
constexpr qint64 kMaxRows = qint64(1) << 17;

// One command of a job, as the printer takes it.
struct Command
{
    // Unknown is the default, so any byte sequence that none of the checks in read_command claims
    // falls through to it.
    enum Kind { Reset, Text, Feed, Raster, Cut, Unknown, Truncated };
    Kind kind = Unknown;
    qsizetype length = 1;
    // Raster: the block's size and where its dots begin.
    int row_bytes = 0;
    int rows = 0;
    qsizetype data = 0;
    // Cut: dots fed before it.
    int feed = 0;
};

bool printable(char byte)
{
    return byte >= 0x20 && byte < 0x7f;
}

int byte_at(const QByteArray &job, qsizetype at)
{
    return static_cast<unsigned char>(job.at(at));
}

Command read_command(const QByteArray &job, qsizetype at)
{
    const qsizetype left = job.size() - at;
    const char first = job.at(at);
    Command command;
    if (first == LF) {
        command.kind = Command::Feed;
        return command;
    }
    if (printable(first)) {
        qsizetype end = at;
        while (end < job.size() && printable(job.at(end)))
            ++end;
        command.kind = Command::Text;
        command.length = end - at;
        return command;
    }
    if (first == ESC && left >= 2 && job.at(at + 1) == '@') {
        command.kind = Command::Reset;
        command.length = 2;
        return command;
    }
    if (first == GS && left >= 2 && job.at(at + 1) == 'v') {
        if (left < 8)
            return Command {Command::Truncated};
        if (job.at(at + 2) != '0')
            return command;
        // Low byte first: 0x48 then 0x00 gives 72 bytes a row. The byte at at + 3 is not read.
        command.row_bytes = byte_at(job, at + 4) | byte_at(job, at + 5) << 8;
        command.rows = byte_at(job, at + 6) | byte_at(job, at + 7) << 8;
        command.data = at + 8;
        // Example: 72 bytes by 256 rows is 8 + 18432 = 18440 bytes; a block claiming more than is
        // left is Truncated.
        command.length = 8 + qsizetype(command.row_bytes) * command.rows;
        command.kind = command.length <= left ? Command::Raster : Command::Truncated;
        return command;
    }
    if (first == GS && left >= 3 && job.at(at + 1) == 'V') {
        const int mode = byte_at(job, at + 2);
        // Modes 0, 1, '0' and '1' cut at once in three bytes. 65 and 66 take a fourth byte, the
        // feed in dots. Any other mode stays Unknown.
        if (mode == 0 || mode == 1 || mode == '0' || mode == '1') {
            command.kind = Command::Cut;
            command.length = 3;
        } else if (mode == 65 || mode == 66) {
            if (left < 4)
                return Command {Command::Truncated};
            command.kind = Command::Cut;
            command.length = 4;
            command.feed = byte_at(job, at + 3);
        }
        return command;
    }
    // An ESC or GS that matched nothing above might have been cut off, so with fewer than three
    // bytes left it counts as Truncated rather than Unknown.
    if ((first == ESC || first == GS) && left < 3)
        return Command {Command::Truncated};
    return command;
}

// The paper as the job moves it: where the next line prints, and the text waiting for a
// line feed. Without an image it only measures.
class Paper
{
public:
    Paper(int width, QImage *image)
        : width_(width)
        , columns_(width / ReceiptRenderer::char_width)
        , image_(image)
    { }

    qint64 rows() const { return y_; }

    // ESC @ drops text still waiting for a line feed without printing it or moving the paper.
    void reset() { line_.clear(); }
    void text(const char *bytes, qsizetype length)
    {
        for (qsizetype i = 0; i < length; ++i) {
            // A full line wraps: it is fed before the byte that would overflow it, which starts
            // the next line.
            if (line_.size() == columns_)
                feed();
            line_ += bytes[i];
        }
    }
    void feed()
    {
        if (image_ && !line_.isEmpty())
            draw_line();
        line_.clear();
        // The paper advances even for an empty line, and in the measuring pass too, so both passes
        // reach the same rows.
        y_ += ReceiptRenderer::line_spacing;
    }
    // Raster data begins a line of its own.
    void raster(const QByteArray &job, const Command &block)
    {
        if (!line_.isEmpty())
            feed();
        if (image_) {
            const int copied = std::min(block.row_bytes, int(image_->bytesPerLine()));
            const int dots = std::min(block.row_bytes * 8, width_);
            // Bits past the last dot are cleared. With 570 dots, 570 % 8 = 2 and the mask is 0xC0,
            // keeping the two leftmost bits of the last byte.
            const unsigned char last_mask = dots % 8 == 0 ? 0xff : (0xff << (8 - dots % 8)) & 0xff;
            const int last_byte = std::max(0, (dots + 7) / 8 - 1);
            for (int r = 0; r < block.rows; ++r) {
                uchar *row = row_at(y_ + r);
                if (!row)
                    break;
                std::memcpy(row, job.constData() + block.data + qsizetype(r) * block.row_bytes,
                            size_t(std::min(copied, (dots + 7) / 8)));
                if (copied > 0)
                    row[last_byte] &= last_mask;
            }
        }
        y_ += block.rows;
    }
    void cut(int feed_dots)
    {
        if (!line_.isEmpty())
            feed();
        y_ += feed_dots + ReceiptRenderer::cut_feed;
        if (image_) {
            // Dashes of 16 dots with gaps of 8.
            for (int r = 0; r < ReceiptRenderer::cut_rows; ++r) {
                uchar *row = row_at(y_ + r);
                // The dashed mark repeats every 24 dots: x % 24 below 16 is black. Bits run from
                // the high bit, so x = 10 sets 0x20 in byte 1.
                for (int x = 0; row && x < width_; ++x) {
                    if (x % 24 < 16)
                        row[x >> 3] |= uchar(0x80 >> (x & 7));
                }
            }
        }
        y_ += ReceiptRenderer::cut_rows;
    }
    // What is left in the buffer prints as a line of its own.
    void end()
    {
        if (!line_.isEmpty())
            feed();
    }

private:
    // The paper's row y, or null past its end.
    uchar *row_at(qint64 y) const
    {
        return y >= 0 && y < image_->height() ? image_->scanLine(int(y)) : nullptr;
    }

    void draw_line()
    {
        // The line is painted on a white strip one character cell high. Every pixel whose grey is
        // below 128 then becomes a black dot OR-ed into the paper rows.
        QImage glyphs(width_, ReceiptRenderer::char_height, QImage::Format_RGB32);
        glyphs.fill(Qt::white);
        {
            QPainter painter(&glyphs);
            const QFont font = printer_font();
            painter.setFont(font);
            painter.setPen(Qt::black);
            const QFontMetrics metrics(font);
            const int baseline
                = (ReceiptRenderer::char_height - metrics.height()) / 2 + metrics.ascent();
            for (qsizetype i = 0; i < line_.size(); ++i)
                painter.drawText(int(i) * ReceiptRenderer::char_width, baseline,
                                 QString(QLatin1Char(line_.at(i))));
        }
        for (int r = 0; r < glyphs.height(); ++r) {
            const auto *from = reinterpret_cast<const QRgb *>(glyphs.constScanLine(r));
            uchar *row = row_at(y_ + r);
            for (int x = 0; row && x < width_; ++x) {
                if (qGray(from[x]) < 128)
                    row[x >> 3] |= uchar(0x80 >> (x & 7));
            }
        }
    }

    static QFont printer_font()
    {
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setStyleHint(QFont::Monospace);
        font.setStyleStrategy(QFont::NoAntialias);
        // As large as fits the printer's character cell.
        for (int size = ReceiptRenderer::char_height; size > 6; --size) {
            font.setPixelSize(size);
            const QFontMetrics metrics(font);
            if (metrics.horizontalAdvance(QLatin1Char('M')) <= ReceiptRenderer::char_width
                && metrics.height() <= ReceiptRenderer::char_height)
                break;
        }
        return font;
    }

    int width_;
    int columns_;
    QImage *image_;
    qint64 y_ = 0;
    QByteArray line_;
};

// Walks the job's commands onto the paper. Returns where it stopped at bytes it does not
// know, or an empty text.
QString walk(const QByteArray &job, Paper &paper, const KeepGoing &keep_going, bool *stopped)
{
    qsizetype at = 0;
    while (at < job.size()) {
        const Command command = read_command(job, at);
        switch (command.kind) {
        case Command::Reset:
            paper.reset();
            break;
        case Command::Text:
            paper.text(job.constData() + at, command.length);
            break;
        case Command::Feed:
            paper.feed();
            break;
        case Command::Raster:
            paper.raster(job, command);
            // Cancellation is checked only after raster blocks. An empty keep_going, as the
            // measuring pass gives, never stops.
            if (keep_going && !keep_going()) {
                *stopped = true;
                return QString();
            }
            break;
        case Command::Cut:
            paper.cut(command.feed);
            break;
        case Command::Truncated:
            // What was drawn so far stays, and the error names the byte offset where reading
            // stopped.
            paper.end();
            return QStringLiteral("The job ends inside a command at byte %1.").arg(at);
        case Command::Unknown:
            paper.end();
            return QStringLiteral("Unknown command 0x%1 at byte %2.")
                .arg(byte_at(job, at), 2, 16, QLatin1Char('0'))
                .arg(at);
        }
        at += command.length;
        if (paper.rows() > kMaxRows)
            return QStringLiteral("The receipt is longer than %1 dots.").arg(kMaxRows);
    }
    paper.end();
    return QString();
}

} // namespace

ReceiptRenderer::ReceiptRenderer(int paper_width)
    : paper_width_(paper_width)
{ }

RenderedReceipt ReceiptRenderer::render(const QByteArray &job, const KeepGoing &keep_going) const
{
    RenderedReceipt rendered;
    // Measured first, so that the paper is made once, at its length.
    Paper measure(paper_width_, nullptr);
    // The measuring pass has no keep_going, so only the drawing pass can stop. The error text
    // comes from this pass, since the second walk reads the same bytes.
    const QString error = walk(job, measure, {}, &rendered.stopped);
    const qint64 rows = std::min(measure.rows(), kMaxRows);

    QImage image(paper_width_, int(std::max<qint64>(rows, 1)), QImage::Format_Mono);
    if (image.isNull()) {
        rendered.error = QStringLiteral("Not enough memory to show the receipt.");
        return rendered;
    }
    // Index 0 is white paper and index 1 black; fill(0) blanks the image, and Paper only sets
    // bits.
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    Paper paper(paper_width_, &image);
    walk(job, paper, keep_going, &rendered.stopped);
    if (rendered.stopped)
        return rendered;
    rendered.paper = std::move(image);
    rendered.error = error;
    return rendered;
}
