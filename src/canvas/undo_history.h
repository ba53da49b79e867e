#pragma once

#include "canvas/flood_fill.h"

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <deque>
#include <memory>
#include <vector>

// The undo history of one canvas: one entry per press of a painting tool and per Clear,
// newest last.
// An entry keeps what its stroke changed (the tiles it painted over, the runs a fill
// recoloured), not a copy of the picture; it holds a whole picture only where the
// stroke changed the format or the picture was changed behind the history's back, and
// a Clear's entry holds the picture it replaced.
//
// Budget rule: after every change of what it holds, the history drops its oldest
// entries while the bytes it holds (the sum of entry_bytes()) exceed the budget, the
// newest too when it alone is over.
class UndoHistory
{
public:
    UndoHistory();
    ~UndoHistory();
    UndoHistory(const UndoHistory &) = delete;
    UndoHistory &operator=(const UndoHistory &) = delete;

    int size() const;
    bool isEmpty() const;
    void clear();
    qint64 entry_bytes(int index) const;
    qint64 bytes_held() const;

    // A press: Undo of the new entry brings back the picture as it is now.
    void push(const QImage &picture, qint64 budget);

    // Before the editor paints into area of the picture during the newest press.
    void before_change(const QImage &picture, const QRect &area, qint64 budget);
    // Before a fill of the newest press; the observer records the runs it paints and
    // is null where nothing needs recording. Valid until after_change().
    FillRunObserver *before_fill(const QImage &picture);
    // After the editor changed the picture (its painting, a fill).
    void after_change(const QImage &picture, qint64 budget);
    // Clear: an entry of its own keeps the picture, which becomes the replacement. Undo of
    // it brings the picture back; the entries before it apply to that picture.
    void replace(QImage &picture, QImage replacement, qint64 budget);

    // Takes the newest entry back into the picture. Returns false when empty; otherwise
    // either replaced is set (the picture was put back whole) or changed holds the area
    // written.
    bool undo(QImage &picture, QRect *changed, bool *replaced);

private:
    struct Entry;
    class FillRecorder;

    void reconcile(const QImage &picture);
    void settle_newest(const QImage &picture);
    void save_tiles(const QImage &picture, const QRect &area);
    void recount(Entry &entry);
    void enforce(qint64 budget);
    void drop_oldest();
    void reset_tile_marks();

    std::deque<std::unique_ptr<Entry>> entries_;
    qint64 held_ = 0;
    // The newest entry belongs to the stroke under way.
    bool open_ = false;
    // The picture as the history last saw it: a change made elsewhere detaches the
    // picture from it, and the newest entry can still be turned into a whole picture.
    QImage anchor_;
    // Tiles of the picture the open entry already saved.
    std::vector<quint8> tile_saved_;
    std::vector<int> tiles_marked_;
    int tile_columns_ = 0;
    std::unique_ptr<FillRecorder> recorder_;
};
