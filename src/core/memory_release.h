#pragma once

#include <QImage>

// Gives large memory back to the system off the interface thread: freeing a gigabyte takes
// a few hundred milliseconds on these machines, which a cancel must not wait for. Only the
// memory moves; nothing of the editor's state is touched there.

// The picture's data, when this is its only reference.
void release_later(QImage picture);

// A descriptor whose file holds the last reference to its memory.
void close_later(int fd);
