#include "window/mainwindow.h"

#include "canvas/editor.h"
#include "window/fill_white.h"
#include "window/rebind.h"
#include "window/resource_path.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QToolBar>
#include <QToolTip>
#include <QWidget>

#include <array>

namespace {

constexpr int kToolButtonSide = 40;
// The glyphs are drawn on a 24-pixel grid and stored four times larger, so they stay
// sharp at 1x, 2x and 4x screens; 24 also fits inside the button's border and padding.
constexpr int kToolIconSide = 24;
constexpr int kColorButtonSide = 20;
constexpr int kPaletteColumns = 3;

constexpr std::array<const char *, 9> kPalette = {
    "black", "white", "gray", "red", "green", "blue", "yellow", "purple", "brown",
};

QString plain_swatch_style(const QColor &color)
{
    return QStringLiteral("background-color: %1; border: 2px solid black").arg(color.name());
}

// A white ring with a gap of the tool bar's own dark between it and the colour: the ring
// stands out on the dark tool bar, and the gap keeps it apart from a white or light swatch.
QString marked_swatch_style(const QColor &color)
{
    return QStringLiteral("background-color: %1; border: 2px solid white; padding: 2px; "
                          "background-clip: content")
        .arg(color.name());
}

const char kBrushSizeStyle[]
    = "QSpinBox { color: white; padding: 20px; height: 20px; width: 50px; }\n"
      "QSpinBox::up-button { subcontrol-origin: border; "
      "subcontrol-position: top right; width: 30px; height: 30px; }\n"
      "QSpinBox::up-arrow { width: 20px; height: 20px; }\n"
      "QSpinBox::down-button { subcontrol-origin: border; "
      "subcontrol-position: bottom right; width: 30px; height: 30px; }\n"
      "QSpinBox::down-arrow { width: 20px; height: 20px; }";

QLabel *centred_label(const QString &text)
{
    auto *label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The tool buttons show only an icon and the palette only a colour: hovering and screen
// readers need the name.
void name_control(QWidget *control, const QString &name)
{
    control->setToolTip(name);
    control->setAccessibleName(name);
}

// A palette button's style sheet has no selector, so it would also paint the button's tool
// tip: black text on black for "black". The tool bar's sheet gives dark text on its dark
// background too, so the tip is shown for the window, in the plain tip colours.
class PaletteTips : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *button = qobject_cast<QWidget *>(watched);
        if (event->type() != QEvent::ToolTip || !button)
            return QObject::eventFilter(watched, event);
        const auto *help = static_cast<QHelpEvent *>(event);
        QWidget *window = button->window();
        QToolTip::showText(help->globalPos(), button->toolTip(), window,
                           QRect(button->mapTo(window, QPoint(0, 0)), button->size()));
        return true;
    }
};

} // namespace

QPushButton *MainWindow::add_tool_button(const QString &icon_file, bool checked,
                                         ToolSwitch tool_switch)
{
    auto *button = new QPushButton(toolbarRight);
    // A missing or unreadable file loads as a null pixmap: the button then has no icon.
    const QPixmap pixmap(resource_path(icon_file));
    if (!pixmap.isNull()) {
        button->setIcon(QIcon(fill_white(pixmap.toImage())));
        button->setIconSize(QSize(kToolIconSide, kToolIconSide));
    }
    button->setCheckable(true);
    button->setChecked(checked);
    button->setFixedSize(kToolButtonSide, kToolButtonSide);
    toolbarRight->addWidget(button);
    tool_buttons.append(button);
    tool_switches.insert(button, tool_switch);
    connect_tool_button(button);
    return button;
}

void MainWindow::connect_tool_button(QPushButton *button)
{
    // The canvas is looked up at click time: New and Open replace it.
    const ToolSwitch tool_switch = tool_switches.value(button);
    rebind(button, &QPushButton::clicked, this, [this, button, tool_switch] {
        PixelArtEditor *target = editor;
        activate_tool(button, [target, tool_switch] { (target->*tool_switch)(); });
    });
}

void MainWindow::add_grab_tool()
{
    grab_btn
        = add_tool_button(QStringLiteral("icons/grab.png"), false, &PixelArtEditor::grab_switch);
    name_control(grab_btn, QStringLiteral("Hand"));
}

void MainWindow::add_brush_tool()
{
    brush_btn
        = add_tool_button(QStringLiteral("icons/brush.png"), true, &PixelArtEditor::draw_switch);
    name_control(brush_btn, QStringLiteral("Brush"));
}

void MainWindow::add_eraser_tool()
{
    eraser_btn = add_tool_button(QStringLiteral("icons/eraser.png"), false,
                                 &PixelArtEditor::eraser_switch);
    name_control(eraser_btn, QStringLiteral("Eraser"));
}

void MainWindow::add_fill_tool()
{
    fill_btn = add_tool_button(QStringLiteral("icons/paint-bucket.png"), false,
                               &PixelArtEditor::fill_switch);
    name_control(fill_btn, QStringLiteral("Fill"));
}

void MainWindow::add_color_buttons()
{
    auto *palette = new QWidget;
    auto *grid = new QGridLayout(palette);
    auto *tips = new PaletteTips(palette);
    int row = 0;
    int column = 0;
    for (const char *name : kPalette) {
        const QColor color = QColor::fromString(QLatin1String(name));
        auto *button = new QPushButton;
        button->setStyleSheet(plain_swatch_style(color));
        button->setFixedSize(kColorButtonSide, kColorButtonSide);
        name_control(button, QLatin1String(name));
        button->installEventFilter(tips);
        connect(button, &QPushButton::clicked, this, [this, color] { setColor(color); });
        grid->addWidget(button, row, column);
        color_buttons.append({button, color});
        column += 1;
        if (column == kPaletteColumns) {
            column = 0;
            row += 1;
        }
    }
    toolbarLeft->addWidget(palette);
    mark_picked_color();
}

void MainWindow::mark_picked_color()
{
    for (const auto &[button, color] : std::as_const(color_buttons)) {
        const QString style
            = color == picked_color ? marked_swatch_style(color) : plain_swatch_style(color);
        // Setting a sheet repolishes the button, even to the same text.
        if (button->styleSheet() != style)
            button->setStyleSheet(style);
    }
}

void MainWindow::add_brushsize_slider()
{
    toolbarLeft->addWidget(centred_label(QStringLiteral("Brush size")));

    brush_size = new QSpinBox;
    brush_size->setRange(1, 20);
    brush_size->setValue(1);
    brush_size->setStyleSheet(QLatin1String(kBrushSizeStyle));
    // The label above is a separate widget, so the box has no name of its own.
    brush_size->setAccessibleName(QStringLiteral("Brush size"));
    connect(brush_size, &QSpinBox::valueChanged, this, &MainWindow::update_brush);
    toolbarLeft->addWidget(brush_size);
}

void MainWindow::add_clear_button()
{
    clear_btn = new QPushButton(QStringLiteral("Clear"));
    connect(clear_btn, &QPushButton::clicked, editor, &PixelArtEditor::clear_canvas);
    toolbarLeft->addWidget(clear_btn);
}

void MainWindow::add_zoom_button()
{
    QLabel *label = centred_label(QStringLiteral("Zoom:"));

    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    zoom_out_btn = new QPushButton(QStringLiteral("-"));
    zoom_in_btn = new QPushButton(QStringLiteral("+"));
    connect(zoom_out_btn, &QPushButton::clicked, editor, &PixelArtEditor::zoom_out);
    connect(zoom_in_btn, &QPushButton::clicked, editor, &PixelArtEditor::zoom_in);
    layout->addWidget(zoom_out_btn);
    layout->addWidget(zoom_in_btn);

    toolbarLeft->addWidget(label);
    toolbarLeft->addWidget(row);
}

void MainWindow::activate_tool(QPushButton *button, const std::function<void()> &action)
{
    for (QPushButton *other : std::as_const(tool_buttons)) {
        if (other != button)
            other->setChecked(false);
    }
    // A click on the checked button has just unchecked it.
    button->setChecked(true);
    action();
}

void MainWindow::setColor(const QColor &color)
{
    editor->current_color = color;
    picked_color = color;
    mark_picked_color();
}

void MainWindow::update_brush(int value)
{
    editor->set_brush_size(value);
}
