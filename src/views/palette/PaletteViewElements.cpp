/*
 * Builds the small parts that palette views are put together from, such as text buttons, badges,
 * labels, banners and scroll areas. Most functions return a widget without a parent, which the
 * caller must add to a layout or otherwise own; headerRow() instead adds its widget to the given
 * column and returns the layout to fill. The last two functions are for measuring before the event
 * loop has run: settleLayouts() delivers the pending show and layout events, and laidOutHeight()
 * then reads a height from layouts that are up to date.
 */
#include "views/palette/PaletteViewElements.h"

#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/RoundedSurface.h"
#include "components/WholeLines.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QtMath>
#include <QPainter>

#include <algorithm>

namespace scrivlet {

// The colour is kept as given and resolved at each paint, not fixed here. Focus comes by Tab
// alone, so a click leaves the focus where it was.
PalettePlainButton::PalettePlainButton(const QString& title, const QFont& font, AdaptiveColor color, QWidget* parent)
    : QAbstractButton(parent), font_(font), color_(color)
{
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

QSize PalettePlainButton::sizeHint() const
{
    const QFontMetricsF metrics(font_);
    // The widths are rounded up and get 2 points more, one for each side of the centred text: 70.3
    // becomes 71 + 2 = 73.
    return QSize(qCeil(metrics.horizontalAdvance(text())) + 2, qCeil(metrics.height()) + 2);
}

void PalettePlainButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font_);
    painter.setPen(color_.resolve(*this));
    // Drawn as a single line because sizeHint() measures the title as one.
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        kit::strokeRoundedRect(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 4,
                          ScrivletTheme::Colors::focusRing.resolve(*this), 2);
    }
}

} // namespace scrivlet

namespace scrivlet::PaletteElements {

namespace {

// The box becomes the parent of the content, so deleting the box deletes both.
QWidget* padded(QWidget* content, int left, int top, int right, int bottom)
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    layout->addWidget(content);
    return box;
}

} // namespace

QString symbol(const QString& name)
{
    static const QHash<QString, QString> symbols = {
        {QStringLiteral("magnifyingglass"), QStringLiteral("\u2315")},
        {QStringLiteral("pin"), QStringLiteral("\u2022")},
        {QStringLiteral("pin.fill"), QStringLiteral("\u25CF")},
        {QStringLiteral("pin.slash"), QStringLiteral("\u2298")},
        {QStringLiteral("minus.circle"), QStringLiteral("\u2296")},
        {QStringLiteral("hourglass"), QStringLiteral("\u25D4")},
        {QStringLiteral("checkmark"), QStringLiteral("\u2713")},
        {QStringLiteral("diamond.fill"), QStringLiteral("\u25C6")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("\u26A0")},
        {QStringLiteral("info.circle"), QStringLiteral("\u2139")},
    };
    // An unknown name gives an empty string, not an error; statusLine() would then show its text
    // after two blanks.
    return symbols.value(name);
}

QWidget* glyph()
{
    auto* text = new KitText(QStringLiteral("\u2039/\u203A"), Font::system(15, true, true),
                             ScrivletTheme::Colors::amberInk);
    text->setAccessibleName(QString());
    text->setObjectName(QStringLiteral("paletteGlyph"));
    return text;
}

QWidget* badge(const QString& text, bool accented)
{
    auto* fill =
        new RoundedSurface(accented ? ScrivletTheme::Colors::selectionWash : ScrivletTheme::Colors::elevated, 4);
    fill->setObjectName(QStringLiteral("paletteBadge"));
    auto* layout = new QHBoxLayout(fill);
    layout->setContentsMargins(7, 4, 7, 4);
    auto* label = new KitText(text, Font::lpEyebrow(),
                              accented ? ScrivletTheme::Colors::amberInk : ScrivletTheme::Colors::textSecondary);
    label->setKerning(0.6);
    layout->addWidget(label);
    // Fixed both ways, so a header layout with room to spare does not stretch the badge beyond its
    // text.
    fill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return fill;
}

QWidget* sectionLabel(const QString& title)
{
    auto* label = new KitText(title, Font::lpEyebrow(), ScrivletTheme::Colors::textSecondary);
    label->setKerning(0.6);
    QWidget* box = padded(label, 26, 12, 26, 5);
    // The name goes on the padded box, not on the label inside, so a lookup by name finds the box.
    // statusLine() does the same.
    box->setObjectName(QStringLiteral("paletteSectionLabel"));
    return box;
}

QWidget* statusLine(const QString& text, const QString& symbolName)
{
    auto* label = new KitText(symbol(symbolName) + QStringLiteral("  ") + text, Font::lpLabel(),
                              ScrivletTheme::Colors::textSecondary);
    // Leaves out the symbol, so a screen reader speaks the sentence alone.
    label->setAccessibleName(text);
    QWidget* box = padded(label, 26, 9, 26, 9);
    box->setObjectName(QStringLiteral("paletteStatusLine"));
    return box;
}

// Has no side padding, so each caller must bring its own. Here the object name is on the label
// itself and not on the returned box.
QWidget* guidanceText(const QString& text)
{
    auto* label = new KitText(text, Font::lpLabel(), ScrivletTheme::Colors::textSecondary);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    label->setObjectName(QStringLiteral("paletteGuidance"));
    return padded(label, 0, 5, 0, 5);
}

QWidget* separator()
{
    auto* rule = new RoundedSurface(ScrivletTheme::Colors::border, 0);
    rule->setFixedHeight(1);
    rule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    rule->setObjectName(QStringLiteral("paletteSeparator"));
    return rule;
}

QWidget* storageBanner(const QString& text)
{
    auto* box = new RoundedSurface(ScrivletTheme::Colors::selectionWash, 6);
    box->setObjectName(QStringLiteral("storageBanner"));
    box->setAccessibleName(QStringLiteral("Storage status: ") + text);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    // Held to the top, so the sign stays beside the first line when the sentence wraps.
    layout->addWidget(new KitText(symbol(QStringLiteral("info.circle")), Font::lpLabel(), ScrivletTheme::Colors::amberInk),
                      0, Qt::AlignTop);
    // A label, so the sentence can be selected and copied; in the window's text colour.
    layout->addWidget(
        plainLabel(text, {.font = Font::lpLabel(), .selection = PlainSelection::byMouse, .wordWrap = true}), 1);
    return box;
}

// The area takes ownership of the row. Both scroll bars are off, so a row taller than the given
// height is cut off without any sign of it.
QScrollArea* sideways(QWidget* row, int height)
{
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets a row narrower than the area grow to its width, while a wider one keeps its minimum and
    // can be scrolled.
    area->setWidgetResizable(true);
    area->setFixedHeight(height);
    area->setFocusPolicy(Qt::NoFocus);
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(row);
    // setWidget turns the fill on; the card shows through instead.
    row->setAutoFillBackground(false);
    return area;
}

QScrollArea* scrollingBody()
{
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFocusPolicy(Qt::NoFocus);
    // Clears the fill of the viewport only. Content set later gets its own fill from setWidget(),
    // so the caller must turn that off afterwards.
    area->viewport()->setAutoFillBackground(false);
    keepLinesWhole(*area, ScrivletTheme::Colors::surface);
    return area;
}

// The header belongs to the column's widget, and the returned layout belongs to the header: use it
// only as long as the header lives.
QHBoxLayout* headerRow(QBoxLayout* column, int spacing)
{
    auto* header = new QWidget;
    header->setFixedHeight(44);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(spacing);
    column->addWidget(header);
    return row;
}

void settleLayouts(QWidget* root)
{
    // Any of these calls may delete a widget further down the list.
    std::vector<QPointer<QWidget>> widgets{QPointer<QWidget>(root)};
    // The list is taken once, parents before their descendants. Widgets created by the calls below
    // are not in it and stay unsettled.
    for (QWidget* child : root->findChildren<QWidget*>()) {
        widgets.emplace_back(child);
    }
    // Widgets added to a shown parent show on the next turn of the event
    // loop, and a layout counts only shown ones: show them now.
    for (const QPointer<QWidget>& widget : widgets) {
        if (widget) {
            // Runs whatever calls are queued for the widget, not just those that show it, so other
            // code may run in the middle of this function.
            QCoreApplication::sendPostedEvents(widget, QEvent::MetaCall);
        }
    }
    // A widget hidden or taken out tells only its parent's layout; the
    // layouts above keep their cached sizes until a posted layout request
    // reaches each of them, one level per turn. Deliver those now, every
    // widget after all of its descendants, so each passes the change up to
    // the next before that one is asked.
    for (auto widget = widgets.rbegin(); widget != widgets.rend(); ++widget) {
        // Tested again here, since a widget may have gone during the first pass or through an
        // earlier delivery in this one. For a root holding A, which holds B, the order is B, A,
        // root.
        if (*widget) {
            QCoreApplication::sendPostedEvents(*widget, QEvent::LayoutRequest);
        }
    }
}

// The width counts only when the layout's height depends on it, as with wrapped text. Content
// without a layout answers with its plain size hint.
int laidOutHeight(QWidget* content, int width)
{
    QLayout* layout = content->layout();
    if (!layout) {
        return content->sizeHint().height();
    }
    // The result may be more than this height: if the layout needs 80 at the given width but its
    // minimum is 120, the answer is 120.
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    // A scroll area never makes its content shorter than its minimum, which
    // a wrapped text takes at its narrowest.
    return std::max(height, layout->totalMinimumSize().height());
}

} // namespace scrivlet::PaletteElements
