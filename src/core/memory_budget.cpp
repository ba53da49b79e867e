#include "core/memory_budget.h"

#include "core/tuning.h"

#include <unistd.h>

namespace {

qint64 adopted_budget = 0;

qint64 physical_memory_budget()
{
    // A quarter of physical memory: more would risk the out-of-memory killer, and the
    // canvas, its display and its undo copies need room beside it.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0)
        return qint64(1) << 30;
    return qint64(pages) * page_size / 4;
}

} // namespace

qint64 picture_memory_budget()
{
    if (tuning().picture_memory_budget > 0)
        return tuning().picture_memory_budget;
    return adopted_budget > 0 ? adopted_budget : physical_memory_budget();
}

void adopt_picture_memory_budget(qint64 bytes)
{
    adopted_budget = bytes > 0 ? bytes : 0;
}

qint64 canvas_editor_bytes(const QSize &size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return 0;
    return qint64(size.width()) * size.height() * 4 * 3;
}

bool canvas_fits_in_memory(const QSize &size)
{
    return canvas_editor_bytes(size) <= picture_memory_budget();
}
