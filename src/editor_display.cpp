/*
 * Shows the picture by replacing the scene item's pixmap whole.
 */
#include "editor.h"

#include <QGraphicsPixmapItem>

void PixelArtEditor::refresh_display()
{
    pixmap_item->setPixmap(QPixmap::fromImage(image));
}

// The rectangle is ignored; the whole image is converted again.
void PixelArtEditor::refresh_display(const QRect &)
{
    refresh_display();
}
