/*
 * Paints a clickable row by hand: a glyph, a title and an optional count at the right edge. The
 * setters store state and ask for a repaint, and paintEvent draws from that state. sizeHint adds
 * up the same paddings and fonts that paintEvent draws with, so a change to one needs the same
 * change in the other. A click leaves the selection alone; the owner sets it through setSelected.
 */
#include "views/settings/SettingsSidebarRow.h"

#include "components/FocusRing.h"
#include "components/KitPainting.h"
#include "components/PlainKeys.h"
#include "components/ScrivletTheme.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

namespace scrivlet {

namespace {
constexpr double kHorizontalPadding = 8;
constexpr double kSymbolWidth = 14;
constexpr double kItemSpacing = 9;
constexpr int kMinimumHeight = 29;

QFont titleFont(bool selected)
{
    QFont font = Font::lpRow();
    font.setWeight(selected ? QFont::Medium : QFont::Normal);
    return font;
}
} // namespace

SettingsSidebarRow::SettingsSidebarRow(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), title_(title)
{
    setCheckable(false);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    focusRing_ = rizidezaFocusRing(this, 6);
}

QString SettingsSidebarRow::glyph(const QString& symbol)
{
    // A name not matched below gives a null string: the row then draws no glyph, but its title
    // still starts at the same place.
    if (symbol == QLatin1String("text.quote"))
        return QStringLiteral("\u201C");
    if (symbol == QLatin1String("terminal"))
        return QStringLiteral(">_");
    if (symbol == QLatin1String("bookmark"))
        return QStringLiteral("\u2691");
    if (symbol == QLatin1String("clock"))
        return QStringLiteral("\u25F7");
    if (symbol == QLatin1String("gearshape"))
        return QStringLiteral("\u2699");
    return QString();
}

void SettingsSidebarRow::setSelected(bool selected)
{
    // An unchanged value stops here, so an owner may call this on each refresh without a repaint
    // or an accessibility event.
    if (selected_ == selected)
        return;
    selected_ = selected;
    updateGeometry();
    update();
    QAccessible::State state;
    // The event carries which flags changed, not their new values, so selected is set here for a
    // deselection too.
    state.selected = true;
    QAccessibleStateChangeEvent changed(this, state);
    QAccessible::updateAccessibility(&changed);
}

void SettingsSidebarRow::setCount(std::optional<QString> count)
{
    if (count_ == count)
        return;
    count_ = std::move(count);
    updateGeometry();
    update();
}

void SettingsSidebarRow::keyPressEvent(QKeyEvent* event)
{
    // Return opens the section, as Space does: what the ring shows is what it presses.
    if (isPlainReturn(*event)) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QSize SettingsSidebarRow::sizeHint() const
{
    // The title keeps its full width in either weight.
    const double title = std::max(QFontMetricsF(titleFont(true)).horizontalAdvance(title_),
                                  QFontMetricsF(titleFont(false)).horizontalAdvance(title_));
    // A title 60 wide without a count gives 16 + 14 + 9 + 60 = 99. The sum is rounded up so that a
    // fraction never cuts the text.
    double width = kHorizontalPadding * 2 + kSymbolWidth + kItemSpacing + title;
    if (count_)
        width += kItemSpacing + QFontMetricsF(Font::lpMeta()).horizontalAdvance(*count_);
    return QSize(int(std::ceil(width)), kMinimumHeight);
}

void SettingsSidebarRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    if (selected_)
        kit::paintSelectedRow(painter, bounds, 6, ScrivletTheme::appearanceOf(*this));
    else if (underMouse())
        kit::fillRoundedRect(painter, bounds, 6, ScrivletTheme::Colors::hover.resolve(*this));

    const QColor text = (selected_ ? ScrivletTheme::Colors::textPrimary : ScrivletTheme::Colors::textSecondary)
                            .resolve(*this);
    painter.setPen(text);
    double x = kHorizontalPadding;
    painter.setFont(Font::lpRow());
    painter.drawText(QRectF(x, 0, kSymbolWidth, bounds.height()), Qt::AlignCenter, glyph(symbol_));
    x += kSymbolWidth + kItemSpacing;

    painter.setFont(titleFont(selected_));
    const double titleWidth = QFontMetricsF(painter.font()).horizontalAdvance(title_);
    painter.drawText(QRectF(x, 0, titleWidth + 1, bounds.height()), Qt::AlignVCenter | Qt::AlignLeft, title_);

    if (count_) {
        painter.setFont(Font::lpMeta());
        // The rectangle starts at 0 rather than after the title, so the count lines up with the
        // right padding whatever the title's length.
        painter.drawText(QRectF(0, 0, bounds.width() - kHorizontalPadding, bounds.height()),
                         Qt::AlignVCenter | Qt::AlignRight, *count_);
    }
}

} // namespace scrivlet
