// Draws the four tool icons from the pixel grids below and writes them as PNG files.
// Only the shapes matter: the window whitens every visible pixel. Each grid cell
// becomes a kScale x kScale block, so the stored pictures keep hard edges.
//
// Usage: make-icons <folder>   (the `make-icons` build target passes the icons/ folder)

#include <QColor>
#include <QDir>
#include <QImage>
#include <QString>

#include <array>
#include <cstdio>

namespace {

constexpr int kGrid = 24;
constexpr int kScale = 4;

using Glyph = std::array<const char *, kGrid>;

// clang-format off

// An open hand, palm on, thumb to the left.
const Glyph kGrab = {
    "........................",
    "..........##............",
    ".........####...........",
    ".....##..####..##.......",
    "....####.####.####......",
    "....####.####.####.##...",
    "....####.####.####.####.",
    "....####.####.####.####.",
    "....####.####.####.####.",
    "....####.####.####.####.",
    "##..####.####.####.####.",
    "###.####.####.####.####.",
    "####.###.####.####.####.",
    ".#######.####.####.####.",
    "..#####################.",
    "..#####################.",
    "...####################.",
    "....###################.",
    "....###################.",
    ".....#################..",
    "......###############...",
    ".......#############....",
    ".......#############....",
    "........................",
};

// A paint brush: handle to the top right, ferrule, bristles ending in a point.
const Glyph kBrush = {
    "........................",
    "....................###.",
    "...................####.",
    "..................####..",
    ".................####...",
    "................####....",
    "...............####.....",
    "...............###......",
    "...........###..........",
    "..........#####.........",
    ".........#######........",
    ".........#######........",
    "........#######.........",
    ".......#######..........",
    "......#######...........",
    ".....######.............",
    ".....#####..............",
    "....#####...............",
    "...#####................",
    "...###..................",
    "..###...................",
    ".##.....................",
    ".#......................",
    "........................",
};

// A tilted eraser block: the sleeve solid, the rubber end drawn as an outline.
const Glyph kEraser = {
    "........................",
    "........................",
    "...............##.......",
    "..............####......",
    ".............######.....",
    "............########....",
    "...........##########...",
    "..........############..",
    ".........#############..",
    "........#############...",
    ".........###########....",
    "......##..#########.....",
    ".....##....#######......",
    "....##......#####.......",
    "...##........###........",
    "..##..........#.........",
    "..##........#...........",
    "...##......##...........",
    "....##....##............",
    ".....##..##.............",
    "......####..............",
    ".......##...............",
    "........................",
    "........................",
};

// A tipped paint bucket with its handle, pouring a drop from its lip.
const Glyph kPaintBucket = {
    "........................",
    "........................",
    "..........####..........",
    "........###..###........",
    ".......##......##.......",
    ".......#.#.......#......",
    "........###.......#.....",
    ".......#####......#.....",
    "......###..##......#....",
    ".....#####..##.....#....",
    "....#######..##....#....",
    "...#########..##..#.....",
    "..###########.####......",
    "...#############.###....",
    "....###########..###....",
    ".....#########...###....",
    "......#######....###....",
    ".......#####......#.....",
    "........###.......#.....",
    ".........#.......###....",
    "................#####...",
    "................#####...",
    ".................###....",
    "........................",
};

// clang-format on

struct Icon
{
    const char *file_name;
    const Glyph &glyph;
};

const std::array<Icon, 4> kIcons = {{
    {"grab.png", kGrab},
    {"brush.png", kBrush},
    {"eraser.png", kEraser},
    {"paint-bucket.png", kPaintBucket},
}};

// '#' is an opaque pixel, anything else transparent; a grid of the wrong size is refused.
bool draw(const Glyph &glyph, QImage *out)
{
    QImage image(kGrid * kScale, kGrid * kScale, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int row = 0; row < kGrid; ++row) {
        const QByteArray line(glyph[row]);
        if (line.size() != kGrid)
            return false;
        for (int column = 0; column < kGrid; ++column) {
            if (line.at(column) != '#')
                continue;
            for (int dy = 0; dy < kScale; ++dy) {
                for (int dx = 0; dx < kScale; ++dx)
                    image.setPixel(column * kScale + dx, row * kScale + dy, qRgba(0, 0, 0, 255));
            }
        }
    }
    *out = image;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    for (const Icon &icon : kIcons) {
        QImage image;
        const QString path = folder.filePath(QLatin1String(icon.file_name));
        if (!draw(icon.glyph, &image)) {
            std::fprintf(stderr, "%s: every row must be %d cells wide\n", icon.file_name, kGrid);
            return 1;
        }
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
