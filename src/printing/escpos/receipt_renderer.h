#pragma once

#include "core/keep_going.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// The paper a printer makes of an ESC/POS job, drawn from the job's own bytes, so that what
// is shown cannot differ from what is sent. It knows the commands the encoder emits: ESC @,
// printable text, line feeds, GS v 0 raster blocks and GS V cuts.
struct RenderedReceipt
{
    // Format_Mono, paper_width dots wide and as long as the receipt; colour 1 is black.
    // Null when rendering was stopped or the paper does not fit in memory.
    QImage paper;
    // Where rendering stopped at bytes it does not know; empty when the whole job was read.
    QString error;
    bool stopped = false;
};

class ReceiptRenderer
{
public:
    // Font A of an 80 mm printer: 12 x 24 dots a character, 48 to a line.
    static constexpr int char_width = 12;
    static constexpr int char_height = 24;
    // What one line feed advances the paper by, 1/6 inch at 8 dots a millimetre.
    static constexpr int line_spacing = 30;
    // Paper fed between the last line and the cut, and the dashed line that shows the cut.
    static constexpr int cut_feed = 24;
    static constexpr int cut_rows = 2;

    explicit ReceiptRenderer(int paper_width);

    // keep_going is called after each raster block; false stops the rendering.
    RenderedReceipt render(const QByteArray &job, const KeepGoing &keep_going) const;

private:
    int paper_width_;
};
