#include "core/memory_budget.h"

#include <unistd.h>

qint64 picture_memory_budget()
{
    // A quarter of physical memory: more would risk the out-of-memory killer, and the
    // canvas, its display and its undo copies need room beside it.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0)
        return qint64(1) << 30;
    return qint64(pages) * page_size / 4;
}
