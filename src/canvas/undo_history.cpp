#include "canvas/undo_history.h"

#include <cstring>

namespace {

// Side of the square tiles a stroke saves before it paints over them: a one-pixel click
// keeps 4 KB of a 32-bit picture.
constexpr int kTile = 32;

// Pictures whose pixels are whole bytes can be saved a tile at a time; the others (one
// bit a pixel, or indexed, which a fill turns into 32-bit) are kept whole.
bool saved_by_tiles(const QImage &picture)
{
    return picture.depth() >= 8 && picture.format() != QImage::Format_Indexed8;
}

bool shares_data(const QImage &a, const QImage &b)
{
    return !a.isNull() && a.constBits() == b.constBits();
}

// One run of a fill: its pixels held the seed's raw value (offset < 0), or the raw
// pixels kept from offset on in the change's bytes.
struct Run
{
    int y;
    int left;
    int right;
    qsizetype offset;
};

// What one paint operation or fill of a stroke painted over.
struct Change
{
    QRect area;
    QByteArray pixels; // a tile's rows, or the odd runs' pixels
    QByteArray seed; // a fill's seed pixel, when one of its runs was uniform
    std::vector<Run> runs;
    bool fill = false; // runs of a fill, else one tile

    qint64 bytes() const
    {
        return qint64(sizeof(Change)) + pixels.capacity() + seed.capacity()
            + qint64(runs.capacity() * sizeof(Run));
    }
};

} // namespace

struct UndoHistory::Entry
{
    enum Kind {
        Pending, // nothing painted yet: shares the picture, which a change elsewhere detaches
        Diff, // the changes, oldest first, on a picture of this size and format
        Whole, // the picture before the press
    };
    Kind kind = Pending;
    QImage picture;
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
    std::vector<Change> changes;
    qint64 bytes = 0;

    qint64 count_bytes() const
    {
        qint64 total = sizeof(Entry);
        if (kind == Whole)
            total += picture.sizeInBytes();
        for (const Change &change : changes)
            total += change.bytes();
        return total;
    }

    // Writes the changes back, newest first; returns the area written.
    QRect restore(QImage &target) const
    {
        const int pixel = target.depth() / 8;
        uchar *const bits = target.bits();
        const qsizetype stride = target.bytesPerLine();
        QRect written;
        for (auto change = changes.crbegin(); change != changes.crend(); ++change) {
            written |= change->area;
            if (!change->fill) {
                const QRect &area = change->area;
                const qsizetype row_bytes = qsizetype(area.width()) * pixel;
                for (int row = 0; row < area.height(); ++row)
                    std::memcpy(bits + (area.y() + row) * stride + qsizetype(area.x()) * pixel,
                                change->pixels.constData() + row * row_bytes, row_bytes);
                continue;
            }
            for (const Run &run : change->runs) {
                uchar *at = bits + run.y * stride + qsizetype(run.left) * pixel;
                const qsizetype count = run.right - run.left + 1;
                if (run.offset >= 0) {
                    std::memcpy(at, change->pixels.constData() + run.offset, count * pixel);
                } else if (pixel == 4) {
                    quint32 value;
                    std::memcpy(&value, change->seed.constData(), 4);
                    std::fill_n(reinterpret_cast<quint32 *>(at), count, value);
                } else {
                    for (qsizetype i = 0; i < count; ++i)
                        std::memcpy(at + i * pixel, change->seed.constData(), pixel);
                }
            }
        }
        return written;
    }

    // From the picture after the stroke to a whole copy of the one before it.
    void make_whole(QImage after)
    {
        if (kind == Diff && after.size() == size && after.format() == format)
            restore(after);
        picture = std::move(after);
        changes = {};
        kind = Whole;
    }
};

class UndoHistory::FillRecorder : public FillRunObserver
{
public:
    explicit FillRecorder(Change *change)
        : change_(change)
    { }

    void before_run(const QImage &image, int y, int left, int right, bool uniform) override
    {
        const int pixel = image.depth() / 8;
        const uchar *at = image.constScanLine(y) + qsizetype(left) * pixel;
        const qsizetype count = right - left + 1;
        Run run {y, left, right, -1};
        if (uniform && change_->seed.isEmpty())
            change_->seed = QByteArray(reinterpret_cast<const char *>(at), pixel);
        if (!uniform) {
            run.offset = change_->pixels.size();
            change_->pixels.append(reinterpret_cast<const char *>(at), count * pixel);
        }
        change_->runs.push_back(run);
        change_->area |= QRect(left, y, right - left + 1, 1);
    }

private:
    Change *change_;
};

UndoHistory::UndoHistory() = default;
UndoHistory::~UndoHistory() = default;

int UndoHistory::size() const
{
    return int(entries_.size());
}

bool UndoHistory::isEmpty() const
{
    return entries_.empty();
}

void UndoHistory::clear()
{
    entries_.clear();
    held_ = 0;
    open_ = false;
    anchor_ = QImage();
    recorder_.reset();
    reset_tile_marks();
}

qint64 UndoHistory::entry_bytes(int index) const
{
    return entries_.at(index)->bytes;
}

qint64 UndoHistory::bytes_held() const
{
    return held_;
}

void UndoHistory::push(const QImage &picture, qint64 budget)
{
    reconcile(picture);
    settle_newest(picture);
    reset_tile_marks();
    auto entry = std::make_unique<Entry>();
    entry->picture = picture; // shared, not copied
    entry->bytes = entry->count_bytes();
    held_ += entry->bytes;
    entries_.push_back(std::move(entry));
    open_ = true;
    enforce(budget);
}

void UndoHistory::before_change(const QImage &picture, const QRect &area, qint64 budget)
{
    if (!open_) {
        // No entry records this change. The anchor keeps the picture the newest entry
        // was recorded against: the change detaches the picture from it.
        if (entries_.empty() || entries_.back()->kind != Entry::Diff)
            anchor_ = QImage();
        return;
    }
    reconcile(picture);
    Entry &newest = *entries_.back();
    if (!saved_by_tiles(picture)) {
        // The pending entry keeps the picture: painting detaches it.
        if (newest.kind == Entry::Diff) {
            newest.make_whole(picture.copy());
            recount(newest);
        }
    } else {
        settle_newest(picture);
        if (newest.kind == Entry::Diff)
            save_tiles(picture, area & picture.rect());
    }
    enforce(budget);
}

FillRunObserver *UndoHistory::before_fill(const QImage &picture)
{
    before_change(picture, QRect(), 0x7fffffffffffffff);
    if (!open_ || !saved_by_tiles(picture) || entries_.back()->kind != Entry::Diff)
        return nullptr;
    Entry &newest = *entries_.back();
    newest.changes.emplace_back();
    newest.changes.back().fill = true;
    recorder_ = std::make_unique<FillRecorder>(&newest.changes.back());
    return recorder_.get();
}

void UndoHistory::after_change(const QImage &picture, qint64 budget)
{
    if (recorder_) {
        recorder_.reset();
        Entry &newest = *entries_.back();
        if (newest.changes.back().runs.empty())
            newest.changes.pop_back();
        else
            newest.changes.back().runs.shrink_to_fit();
        recount(newest);
    }
    if (!open_)
        reconcile(picture);
    // A pending entry that the change detached holds the picture before the press: count
    // it now, so an entry's bytes change only while its press is the newest.
    if (open_ && entries_.back()->kind == Entry::Pending
        && !shares_data(entries_.back()->picture, picture))
        settle_newest(picture);
    if (!entries_.empty() && entries_.back()->kind == Entry::Diff)
        anchor_ = picture;
    enforce(budget);
}

void UndoHistory::replace(QImage &picture, QImage replacement, qint64 budget)
{
    reconcile(picture);
    settle_newest(picture);
    reset_tile_marks();
    recorder_.reset();
    // The picture itself, not a copy: nothing else keeps it once it is replaced.
    auto entry = std::make_unique<Entry>();
    entry->kind = Entry::Whole;
    entry->picture = std::move(picture);
    entry->bytes = entry->count_bytes();
    held_ += entry->bytes;
    entries_.push_back(std::move(entry));
    open_ = false;
    anchor_ = QImage();
    picture = std::move(replacement);
    enforce(budget);
}

bool UndoHistory::undo(QImage &picture, QRect *changed, bool *replaced)
{
    if (entries_.empty())
        return false;
    reconcile(picture);
    settle_newest(picture);
    const std::unique_ptr<Entry> entry = std::move(entries_.back());
    entries_.pop_back();
    held_ -= entry->bytes;
    open_ = false;
    *changed = QRect();
    *replaced = entry->kind == Entry::Whole;
    if (entry->kind == Entry::Whole) {
        picture = entry->picture;
    } else if (picture.size() == entry->size && picture.format() == entry->format) {
        *changed = entry->restore(picture);
    }
    if (!entries_.empty() && entries_.back()->kind == Entry::Diff)
        anchor_ = picture;
    return true;
}

void UndoHistory::reconcile(const QImage &picture)
{
    if (anchor_.isNull())
        return;
    QImage after = std::move(anchor_);
    anchor_ = QImage();
    if (entries_.empty() || shares_data(after, picture))
        return;
    // Changed behind the history's back: the anchor still holds the picture the newest
    // entry's changes apply to.
    Entry &newest = *entries_.back();
    if (newest.kind != Entry::Diff)
        return;
    newest.make_whole(std::move(after));
    recount(newest);
}

void UndoHistory::settle_newest(const QImage &picture)
{
    if (entries_.empty() || entries_.back()->kind != Entry::Pending)
        return;
    Entry &newest = *entries_.back();
    if (shares_data(newest.picture, picture)) {
        // Unchanged since the press: from here on the stroke records what it paints.
        newest.kind = Entry::Diff;
        newest.size = picture.size();
        newest.format = picture.format();
        newest.picture = QImage();
    } else {
        newest.kind = Entry::Whole; // changed elsewhere, or a format kept whole
    }
    recount(newest);
}

void UndoHistory::save_tiles(const QImage &picture, const QRect &area)
{
    if (area.isEmpty())
        return;
    const int columns = (picture.width() + kTile - 1) / kTile;
    const int rows = (picture.height() + kTile - 1) / kTile;
    if (tile_columns_ != columns || tile_saved_.size() != size_t(columns) * size_t(rows)) {
        reset_tile_marks();
        tile_columns_ = columns;
        tile_saved_.assign(size_t(columns) * size_t(rows), 0);
    }
    Entry &newest = *entries_.back();
    const int pixel = picture.depth() / 8;
    for (int ty = area.top() / kTile; ty <= area.bottom() / kTile; ++ty) {
        for (int tx = area.left() / kTile; tx <= area.right() / kTile; ++tx) {
            const int index = ty * columns + tx;
            if (tile_saved_[size_t(index)])
                continue;
            tile_saved_[size_t(index)] = 1;
            tiles_marked_.push_back(index);
            Change tile;
            tile.area = QRect(tx * kTile, ty * kTile, kTile, kTile) & picture.rect();
            const qsizetype row_bytes = qsizetype(tile.area.width()) * pixel;
            tile.pixels.resize(row_bytes * tile.area.height());
            for (int row = 0; row < tile.area.height(); ++row)
                std::memcpy(tile.pixels.data() + row * row_bytes,
                            picture.constScanLine(tile.area.y() + row)
                                + qsizetype(tile.area.x()) * pixel,
                            row_bytes);
            newest.bytes += tile.bytes();
            held_ += tile.bytes();
            newest.changes.push_back(std::move(tile));
        }
    }
}

void UndoHistory::enforce(qint64 budget)
{
    while (!entries_.empty() && held_ > budget)
        drop_oldest();
    if (entries_.empty())
        anchor_ = QImage();
}

void UndoHistory::drop_oldest()
{
    if (entries_.size() == 1) {
        open_ = false; // the stroke under way goes unrecorded
        recorder_.reset();
    }
    held_ -= entries_.front()->bytes;
    entries_.pop_front();
}

void UndoHistory::recount(Entry &entry)
{
    const qint64 bytes = entry.count_bytes();
    held_ += bytes - entry.bytes;
    entry.bytes = bytes;
}

void UndoHistory::reset_tile_marks()
{
    for (int index : tiles_marked_)
        tile_saved_[size_t(index)] = 0;
    tiles_marked_.clear();
}
