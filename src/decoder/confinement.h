#pragma once

#include <QString>
#include <QtGlobal>

#include <sys/types.h>

// Has the kernel kill this process when the editor that started it ends, even mid-decode.
// False where the editor is already gone: it ended before this could be asked, and this
// process now belongs to another.
bool die_with_editor(pid_t editor);

// Limits set before anything reads the file: an address space of `address_space_bytes`
// (left out under AddressSanitizer, whose shadow memory needs terabytes), `cpu_seconds` of
// processor time, no core files and no new privileges.
void limit_resources(qint64 address_space_bytes, int cpu_seconds);

// Makes Qt load every image reader it has, so that the system-call filter, which forbids
// opening files, can go in before any decoder sees the file.
void load_image_readers();

// Lets this process, from now on, only compute, manage its memory and threads, and read and
// write the descriptors it holds: no file can be opened, no socket made, no program started.
// Returns false with the reason, and nothing loaded, where libseccomp cannot make the whole
// filter or the kernel refuses it.
bool forbid_reaching_out(QString *why);
