/*
 * Opens the path as a regular file and tries the confined helper first, decoding in this process
 * only when the helper is unavailable. It then closes the descriptor and reports the reason when
 * no picture came out.
 */
#include "opening/image_loader.h"

#include "decoding/canvas_decoder.h"
#include "decoding/whole_file.h"
#include "opening/confined_decoder.h"
#include "opening/regular_file.h"

#include <cstdio>
#include <unistd.h>

namespace {

// The static flag keeps the notice to the first fallback of the whole run, however many opens fall
// back.
void say_once_not_confined(const QString &why)
{
    static bool said = false;
    if (said)
        return;
    said = true;
    std::fprintf(stderr, "Pictures are decoded inside the editor, not confined: %s\n",
                 qPrintable(why));
}

} // namespace

QImage load_canvas_image(const QString &path, QString *reason, LongWork *work)
{
    QString why;
    const int fd = open_regular_file(path, &why);
    if (fd < 0) {
        if (reason)
            *reason = why;
        return QImage();
    }
    QImage picture;
    const ConfinedDecoding outcome = decode_in_helper(fd, &picture, &why, work);
    if (outcome == ConfinedDecoding::Unavailable) {
        say_once_not_confined(why);
        QByteArray bytes;
        if (read_whole_file(fd, &bytes, &why))
            picture = decode_canvas_image(bytes, &why);
    }
    ::close(fd);
    if (picture.isNull() && reason)
        *reason = why;
    return picture;
}
