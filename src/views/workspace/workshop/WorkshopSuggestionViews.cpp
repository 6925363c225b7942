/*
 * Draws the coach's suggestion chips with their explanation, the Reset, Compare and Run buttons,
 * and the question asked before a revision is replaced. WorkshopSuggestionsSection::showScreen()
 * takes a Screen, updates or rebuilds the chips, and WorkshopChipGrid arranges them in columns by
 * asking each chip for its height at a given width. Clicks go straight to the Workshop or
 * Workspace state, and the widgets take their new look from a later showScreen(). The footer and
 * the confirmation pass the outcome of a hand-off to a handleApply callback. Sizes are measured
 * with the same fonts and paddings used for painting, so the two must change together.
 */
#include "views/workspace/workshop/WorkshopSuggestionViews.h"

#include "components/FocusRing.h"
#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/PlainKeys.h"
#include "components/PlainText.h"
#include "components/StyledButton.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/WorkspaceViews.h"
#include "models/workspace/CoachWorkshop.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/workshop/WorkshopState.h"
#include "views/workspace/WorkspaceSymbols.h"
#include "views/workspace/workshop/WorkshopScreenView.h"

#include <QBoxLayout>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace scrivlet {
namespace {


// The least width of a column when several fit. It also caps a chip's minimum width and is the
// minimum width of the whole grid.
constexpr double kChipColumnWidth = 190;
constexpr int kChipSpacing = 8;
// The widest the why box may grow. WorkshopWhyText::sizeHint() takes the box's two side margins of
// 14 off it, which leaves 612 for the text.
constexpr int kWhyBoxWidth = 640;

// `color` at `opacity` of its own alpha, in both appearances.
AdaptiveColor chipFaded(AdaptiveColor color, double opacity)
{
    return AdaptiveColor{color.dark, color.darkAlpha * opacity, color.light, color.lightAlpha * opacity};
}

// Both the size calculations and paintEvent() take the glyph's font from here, so the room
// reserved for the glyph matches what is drawn.
QFont chipGlyphFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(11);
    font.setWeight(QFont::Medium);
    return font;
}

// The chips left to right, then top to bottom, in as many columns of at least
// 190 points as fit, each chip at the leading edge of its cell.
class WorkshopChipGrid final : public QWidget {
public:
    explicit WorkshopChipGrid(QWidget* parent) : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    // Replaces the whole list and places the chips at once. The chips belong to their Qt parent,
    // not to this list, so a caller that deletes chips must hand over a new list before the
    // deletion takes effect, or place() would follow dangling pointers.
    void setChips(QList<WorkshopCoachChip*> chips)
    {
        chips_ = std::move(chips);
        updateGeometry();
        place(width(), true);
    }

    bool event(QEvent* event) override
    {
        // A chip changed its size (applied, its glyph changed): place them again.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place(width(), true);
        }
        return QWidget::event(event);
    }

    // The surrounding layout must ask for the height at the width it grants, since a narrower grid
    // has fewer columns and therefore more rows.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override
    {
        // Prefers exactly three columns: 190 * 3 + 8 * 2 = 586, and place() finds (586 + 8) / 198
        // = 3 columns at that width.
        const int width = static_cast<int>(kChipColumnWidth) * 3 + kChipSpacing * 2;
        return QSize(width, place(width, false));
    }
    QSize minimumSizeHint() const override
    {
        // At 190 wide place() finds (190 + 8) / 198 = 1 column, so the minimum is a single stack
        // of chips.
        return QSize(static_cast<int>(kChipColumnWidth), place(static_cast<int>(kChipColumnWidth), false));
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        place(width(), true);
    }

private:
    // Walks the chips row by row and returns the total height. With `move` false it only measures,
    // which lets the size hints ask about widths the grid does not have; with `move` true it also
    // sets the chips' geometry. One routine does both so that the reported height and the real
    // placement cannot drift apart.
    int place(int width, bool move) const
    {
        if (chips_.isEmpty()) {
            return 0;
        }
        // Adding one spacing to the width makes up for the last column having none after it. At
        // 640 this gives 648 / 198 = 3 columns of (640 - 16) / 3 = 208 each. Below 190 there is
        // still one column, as wide as the grid.
        const int columns = std::max(1, static_cast<int>((width + kChipSpacing) / (kChipColumnWidth + kChipSpacing)));
        const double cellWidth = (width - (columns - 1) * kChipSpacing) / static_cast<double>(columns);
        int top = 0;
        for (qsizetype first = 0; first < chips_.size(); first += columns) {
            int rowHeight = 0;
            for (qsizetype index = first; index < std::min(chips_.size(), first + columns); ++index) {
                WorkshopCoachChip* chip = chips_[index];
                // A chip keeps its natural width when the cell has room and is cut to the cell
                // otherwise, where its title may wrap and make it taller. The row then takes the
                // height of its tallest chip.
                const int chipWidth = std::min(chip->sizeHint().width(), static_cast<int>(cellWidth));
                const int chipHeight = chip->heightForWidth(chipWidth);
                rowHeight = std::max(rowHeight, chipHeight);
                if (move) {
                    const int column = static_cast<int>(index - first);
                    // Rounds each column's start from the exact cell width, so fractions do not
                    // add up across the row. At 600 wide the cells are 194.67 and the columns
                    // start at 0, 203 and 405.
                    const int left = static_cast<int>(std::round(column * (cellWidth + kChipSpacing)));
                    chip->setGeometry(left, top, chipWidth, chipHeight);
                }
            }
            top += rowHeight + kChipSpacing;
        }
        // Each row added a spacing below itself, and the last one has no row under it. An empty
        // list has already returned 0, so the result cannot become -8 here.
        return top - kChipSpacing;
    }

    QList<WorkshopCoachChip*> chips_;
};

// The why text on its tinted box.
class WorkshopWhyBox final : public QWidget {
public:
    WorkshopWhyBox(WorkshopWhyText* text, QWidget* parent) : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        // The side margins of 14 are counted again in WorkshopWhyText::sizeHint() as 28, so a
        // change here needs one there.
        layout->setContentsMargins(14, 10, 14, 10);
        layout->addWidget(text);
        setMaximumWidth(kWhyBoxWidth);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        kit::fillRoundedRect(painter, rect(), 8, chipFaded(WorkspaceColors::cortex, 0.06).resolve(*this));
        kit::strokeRoundedRect(painter, rect(), 8, chipFaded(WorkspaceColors::cortex, 0.25).resolve(*this), 1.0);
    }
};

} // namespace

// ---- chip ----

WorkshopCoachChip::WorkshopCoachChip(CoachSuggestion suggestion, bool isApplied, std::function<void()> action,
                                     QWidget* parent)
    : QAbstractButton(parent), suggestion_(std::move(suggestion)), applied_(isApplied)
{
    // Tab can give the chip the keys but a click does not, so pressing a chip leaves the focus
    // where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(suggestion_.title);
    focusRing_ = new FocusRing(this, 14);
    // The action is called without a check, so it must not be empty. It runs while the chip is
    // still emitting clicked(), which means the chip must not be deleted outright from inside it.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    updateEnabled();
}

void WorkshopCoachChip::setApplied(bool applied)
{
    if (applied == applied_) {
        return;
    }
    applied_ = applied;
    updateEnabled();
    // The glyph changed, and with it the chip's natural width.
    updateGeometry();
    update();
}

void WorkshopCoachChip::setGateClosed(bool closed)
{
    // No update() is needed: the gate changes the drawing only of a chip that is not applied, and
    // for such a chip it also flips the enabled state, on which Qt repaints the widget.
    gateClosed_ = closed;
    updateEnabled();
}

void WorkshopCoachChip::updateEnabled()
{
    // An applied chip stays disabled even when the gate opens again, so both setters come through
    // here rather than calling setEnabled() on their own.
    setEnabled(!applied_ && !gateClosed_);
}

QString WorkshopCoachChip::glyph() const
{
    return applied_ ? QStringLiteral("\u2713") : QStringLiteral("\u25C6");
}

QString WorkshopCoachChip::deltaText() const
{
    return workshop::deltaText(suggestion_.delta);
}

// The natural width is margin, glyph, gap, title, gap, delta and margin. With a glyph of 9.2, a
// title of 100.5 and a delta of 20 it is 14 + 9.2 + 8 + 100.5 + 8 + 20 + 14 = 173.7, rounded up to
// 174 so that the title still fits on one line.
QSize WorkshopCoachChip::sizeHint() const
{
    const QFontMetricsF glyphMetrics(chipGlyphFont());
    const QFontMetricsF titleMetrics(WorkspaceFonts::labelMedium());
    const QFontMetricsF deltaMetrics(WorkspaceFonts::codeSmall());
    const double width = 14 + glyphMetrics.horizontalAdvance(glyph()) + 8
        + titleMetrics.horizontalAdvance(suggestion_.title) + 8 + deltaMetrics.horizontalAdvance(deltaText()) + 14;
    const double height =
        8 + std::max({glyphMetrics.height(), titleMetrics.height(), deltaMetrics.height()}) + 8;
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

// A chip with a long title may shrink to 190, and the height is then that of the wrapped title; a
// shorter chip does not shrink below its natural width.
QSize WorkshopCoachChip::minimumSizeHint() const
{
    const int width = std::min(sizeHint().width(), static_cast<int>(kChipColumnWidth));
    return QSize(width, heightForWidth(width));
}

// The reverse of sizeHint(): what is left for the title in a chip of the given width. At 190 with
// a glyph of 10 and a delta of 30 that is 190 - 14 - 10 - 8 - 8 - 30 - 14 = 106. The floor of 1
// keeps the wrapping width positive in a very narrow chip.
double WorkshopCoachChip::titleWidth(double width) const
{
    const double glyphWidth = QFontMetricsF(chipGlyphFont()).horizontalAdvance(glyph());
    const double deltaWidth = QFontMetricsF(WorkspaceFonts::codeSmall()).horizontalAdvance(deltaText());
    return std::max(1.0, width - 14 - glyphWidth - 8 - 8 - deltaWidth - 14);
}

bool WorkshopCoachChip::titleFitsOnOneLine(double room) const
{
    // The natural width rounded up is what sizeHint() gives the title; word
    // wrapping would break it at that very width.
    return QFontMetricsF(WorkspaceFonts::labelMedium()).horizontalAdvance(suggestion_.title) <= room + 0.01;
}

// Measures the title on one line or wrapped by the same test paintEvent() uses, in a rectangle
// tall enough not to limit it. The glyph and the delta stay on one line, so they only set a lower
// bound.
int WorkshopCoachChip::heightForWidth(int width) const
{
    const double room = titleWidth(width);
    const QFontMetricsF titleMetrics(WorkspaceFonts::labelMedium());
    const double title = titleFitsOnOneLine(room)
        ? titleMetrics.height()
        : titleMetrics.boundingRect(QRectF(0, 0, room, 1e6), Qt::TextWordWrap, suggestion_.title).height();
    const double line =
        std::max(QFontMetricsF(chipGlyphFont()).height(), QFontMetricsF(WorkspaceFonts::codeSmall()).height());
    return static_cast<int>(std::ceil(8 + std::max(title, line) + 8));
}

void WorkshopCoachChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A press takes precedence over the dimming. An applied chip is not dimmed by the gate, as its
    // own colours already set it apart.
    if (isDown()) {
        painter.setOpacity(0.8);
    } else if (gateClosed_ && !applied_) {
        painter.setOpacity(0.5);
    }
    // Chips up to 32 high get fully round ends, for example a radius of 15 at a height of 30.
    // Taller chips, whose titles wrap, stop at 16.
    const double radius = std::min(height() / 2.0, 16.0);
    const QColor fill = applied_ ? kit::withOpacity(palette().color(QPalette::Active, QPalette::Mid), 0.18)
                                 : chipFaded(WorkspaceColors::cortex, 0.08).resolve(*this);
    const QColor border =
        applied_ ? WorkspaceColors::fg4.resolve(*this) : chipFaded(WorkspaceColors::cortex, 0.4).resolve(*this);
    kit::fillRoundedRect(painter, rect(), radius, fill);
    kit::strokeRoundedRect(painter, rect(), radius, border, 1.0);

    const QRectF inner = QRectF(rect()).adjusted(14, 8, -14, -8);
    double left = inner.left();
    const QFontMetricsF glyphMetrics(chipGlyphFont());
    painter.setFont(chipGlyphFont());
    painter.setPen((applied_ ? WorkspaceColors::signal : WorkspaceColors::cortex).resolve(*this));
    painter.drawText(QRectF(left, inner.top(), glyphMetrics.horizontalAdvance(glyph()) + 1, inner.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, glyph());
    left += glyphMetrics.horizontalAdvance(glyph()) + 8;

    const double titleRoom = titleWidth(width());
    painter.setFont(WorkspaceFonts::labelMedium());
    painter.setPen((applied_ ? WorkspaceColors::fg2 : WorkspaceColors::fg1).resolve(*this));
    const int wrapping = titleFitsOnOneLine(titleRoom) ? Qt::TextSingleLine | Qt::TextDontClip : Qt::TextWordWrap;
    const QRectF titleRect(left, inner.top(), titleRoom, inner.height());
    // Measures where the title really ends, because a wrapped title is often narrower than its
    // room. The delta then starts 8 after the visible text instead of at the far edge.
    const QRectF used =
        painter.boundingRect(titleRect, Qt::AlignLeft | Qt::AlignVCenter | wrapping, suggestion_.title);
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | wrapping, suggestion_.title);
    left += std::min(used.width(), titleRoom) + 8;

    painter.setFont(WorkspaceFonts::codeSmall());
    painter.setPen((applied_ ? WorkspaceColors::fg3 : WorkspaceColors::cortex).resolve(*this));
    painter.drawText(QRectF(left, inner.top(), inner.right() - left, inner.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, deltaText());
}

// ---- apply-all button ----

WorkshopSymbolButton::WorkshopSymbolButton(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), title_(title)
{
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(WorkshopCortexButtonStyle().font());
    setAccessibleName(title_);
    focusRing_ = new FocusRing(this, 6);
}

// Does nothing when both strings are the same, so showScreen() can call it on each refresh without
// causing a new layout or repaint.
void WorkshopSymbolButton::setContents(const QString& symbol, const QString& title)
{
    if (symbol == symbol_ && title == title_) {
        return;
    }
    symbol_ = symbol;
    title_ = title;
    setAccessibleName(title_);
    updateGeometry();
    update();
}

// Reserves 11 for the symbol and 6 for the gap beside the title. With paddings of 12 and a title
// 100 wide the button is 12 + 11 + 6 + 100 + 12 = 141 wide.
QSize WorkshopSymbolButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const QMarginsF padding = WorkshopCortexButtonStyle().padding();
    const double width = padding.left() + 11 + 6 + metrics.horizontalAdvance(title_) + padding.right();
    const double height = padding.top() + std::max(11.0, metrics.height()) + padding.bottom();
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

void WorkshopSymbolButton::paintEvent(QPaintEvent*)
{
    const WorkshopCortexButtonStyle style;
    const ButtonLook look =
        style.look(ButtonState{isEnabled(), hovered_, isDown()}, ScrivletTheme::appearanceOf(*this), palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(look.opacity);
    kit::fillRoundedRect(painter, rect(), style.cornerRadius(), look.fill);
    kit::strokeRoundedRect(painter, rect(), style.cornerRadius(), look.border, 1.0);
    const double left = style.padding().left();
    drawWorkspaceSymbol(painter, symbol_, QRectF(left, (height() - 11) / 2.0, 11, 11), look.label, 1.3);
    painter.setPen(look.label);
    painter.setFont(font());
    // The title starts after the padding, the symbol and the gap, at 12 + 17 = 29. Its rectangle
    // runs on to the button's right edge, so a small rounding difference in the text width does
    // not clip it.
    painter.drawText(QRectF(left + 11 + 6, 0, width() - left - 17, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title_);
}

void WorkshopSymbolButton::enterEvent(QEnterEvent* event)
{
    // The base class does not tell paintEvent() about the pointer in a form it uses here, so the
    // hover state is kept in hovered_ and each change asks for a repaint.
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WorkshopSymbolButton::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- why text ----

WorkshopWhyText::WorkshopWhyText(QWidget* parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // This widget has no layout, and QWidget then reads this flag from the size policy. Without it
    // heightForWidth() would not be consulted and wrapped text could be cut off.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WorkshopWhyText::setText(const QString& text)
{
    if (text == text_) {
        return;
    }
    text_ = text;
    setAccessibleName(QStringLiteral("Why: ") + text_);
    updateGeometry();
    update();
}

namespace {

// Lays "Why: " and `text` out as one wrapped paragraph; returns its height.
double layOutWhy(QTextLayout& layout, const QString& text, double width)
{
    // Measuring and painting both come through here, so they break the lines at the same places.
    // The newline replacement below swaps one character for one, which leaves the five characters
    // of the prefix at the start of the string.
    QString whole = QStringLiteral("Why: ") + text;
    // Line breaks are shown as breaks.
    whole.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(whole);
    layout.setFont(WorkspaceFonts::bodySmall());
    QTextOption option;
    // Breaks between words where possible, but also inside a word too long for the line, so that a
    // long unbroken string stays within the box.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double height = 0;
    // Takes lines until the text is used up, when createLine() returns an invalid one. Each line
    // is put at the height reached so far: three lines of 17 sit at 0, 17 and 34 and the result is
    // 51.
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

} // namespace

int WorkshopWhyText::heightForWidth(int width) const
{
    QTextLayout layout;
    return static_cast<int>(std::ceil(layOutWhy(layout, text_, width)));
}

QSize WorkshopWhyText::sizeHint() const
{
    // The text width at the box's full size: 640 less the side margins of 14 + 14 gives 612.
    return QSize(kWhyBoxWidth - 28, heightForWidth(kWhyBoxWidth - 28));
}

void WorkshopWhyText::paintEvent(QPaintEvent*)
{
    QTextLayout layout;
    layOutWhy(layout, text_, width());
    QTextCharFormat prefix;
    prefix.setForeground(WorkspaceColors::cortex.resolve(*this));
    QPainter painter(this);
    painter.setPen(WorkspaceColors::fg1.resolve(*this));
    // The range covers characters 0 to 4, which is "Why: " with its space. A change of the prefix
    // in layOutWhy() needs a new length here, or the colour would end in the wrong place.
    layout.draw(&painter, QPointF(0, 0), {QTextLayout::FormatRange{0, 5, prefix}});
}

// ---- suggestions section ----

WorkshopSuggestionsSection::WorkshopSuggestionsSection(WorkshopState& workshop, QWidget* parent)
    : QWidget(parent), workshop_(workshop)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 14, 24, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 8);
    header->setSpacing(8);
    auto* title = new KitText(QStringLiteral("Coach suggestions").toUpper(), WorkspaceFonts::labelMedium(),
                              WorkspaceColors::fg2, this);
    title->setKerning(0.7);
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    // Starts with the contents for suggestions not all applied; showScreen() sets the real ones
    // along with the tooltip and the enabled state.
    const WorkshopScreenPresentation::ApplyAllButton contents = WorkshopScreenPresentation::applyAllButton(false);
    applyAll_ = new WorkshopSymbolButton(contents.symbol, contents.title, this);
    applyAll_->setObjectName(QStringLiteral("workshopApplyAll"));
    connect(applyAll_, &QAbstractButton::clicked, this, [this] { workshop_.applyAllSuggestions(); });
    header->addWidget(applyAll_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    grid_ = new WorkshopChipGrid(this);
    column->addWidget(grid_);

    why_ = new WorkshopWhyText;
    whyBox_ = new WorkshopWhyBox(why_, this);
    auto* whyRow = new QHBoxLayout;
    whyRow->setContentsMargins(0, 10, 0, 0);
    // The box takes the spare width until it reaches its maximum of 640, and the stretch after it
    // takes the rest, which keeps the box at the leading edge.
    whyRow->addWidget(whyBox_, 1);
    whyRow->addStretch(0);
    column->addLayout(whyRow);
    whyBox_->hide();
}

void WorkshopSuggestionsSection::showScreen(const WorkshopScreenPresentation::Screen& screen)
{
    const WorkshopScreenPresentation::ApplyAllButton contents =
        WorkshopScreenPresentation::applyAllButton(screen.allSuggestionsApplied);
    applyAll_->setContents(contents.symbol, contents.title);
    setPlainToolTip(*applyAll_, contents.toolTip);
    applyAll_->setEnabled(!screen.handoffDisabled && !screen.allSuggestionsApplied);

    // Chips are kept when the suggestions are equal one by one in the same order, so a change of
    // only the applied flags does not replace the widgets or lose their focus. The size comparison
    // comes first and stops the loop from reading past the end of screen.chips.
    bool sameSuggestions = chips_.size() == screen.chips.size();
    for (qsizetype index = 0; sameSuggestions && index < chips_.size(); ++index) {
        sameSuggestions = chips_[index]->suggestion() == screen.chips[index].suggestion;
    }
    if (!sameSuggestions) {
        for (WorkshopCoachChip* gone : chips_) {
            // The pressed chip may be the sender of the click that got us here.
            gone->hide();
            gone->deleteLater();
        }
        chips_.clear();
        for (const WorkshopScreenPresentation::Chip& chip : screen.chips) {
            // The click handler outlives this call and `screen` is only a reference, so the
            // handler captures its own copy of the suggestion.
            const CoachSuggestion suggestion = chip.suggestion;
            auto* view = new WorkshopCoachChip(suggestion, chip.applied,
                                               [this, suggestion] { workshop_.applySuggestion(suggestion); }, grid_);
            // Chips built after setResult() get the same treatment as those it found. Without this
            // a rebuild would lose it.
            if (result_) {
                setKeysAfter(*view, *result_);
            }
            // A child added to a parent that is already visible stays hidden until it is shown.
            view->show();
            chips_.append(view);
        }
        // The cast holds because the constructor creates grid_ as a WorkshopChipGrid. This also
        // makes the grid drop its pointers to the old chips before their deferred deletion runs.
        static_cast<WorkshopChipGrid*>(grid_)->setChips(chips_);
    }
    // Either path above leaves chips_ as long as screen.chips and in the same order, so one index
    // serves both.
    for (qsizetype index = 0; index < chips_.size(); ++index) {
        chips_[index]->setApplied(screen.chips[index].applied);
        chips_[index]->setGateClosed(screen.handoffDisabled);
    }
    grid_->setHidden(chips_.isEmpty());

    // Without a why the old text stays in place and the box is only hidden.
    if (screen.why) {
        why_->setText(*screen.why);
    }
    whyBox_->setVisible(screen.why.has_value());
}

void WorkshopSuggestionsSection::setResult(QWidget& result)
{
    // Kept for chips that showScreen() builds later. The button and the chips that exist now are
    // handled right here, so the two methods may be called in either order.
    result_ = &result;
    setKeysAfter(*applyAll_, result);
    for (WorkshopCoachChip* chip : chips_) {
        setKeysAfter(*chip, result);
    }
}

// ---- footer ----

WorkshopFooter::WorkshopFooter(WorkshopState& workshop, std::function<void(const RevisionApplyResult&)> handleApply,
                               QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 18, 24, 0);
    row->setSpacing(10);
    reset_ = new StyledButton(QStringLiteral("Reset"), std::make_unique<GhostButtonStyle>(), this);
    setPlainToolTip(*reset_, QStringLiteral("Remove appended additions and keep the suggestions for this base prompt."));
    // The handlers hold the Workshop state by reference, so it must outlive this footer. The
    // handleApply callback is copied into them instead, and must not be empty.
    connect(reset_, &QAbstractButton::clicked, this, [&workshop] { workshop.resetWorkshop(); });
    // It drops every addition without asking: only the user's Tab or click reaches it.
    markConsequential(*reset_);
    compare_ = new StyledButton(QStringLiteral("Send to Compare"), std::make_unique<SurfaceButtonStyle>(), this);
    setPlainToolTip(*compare_, QStringLiteral("Apply this candidate as an undoable revision and open Compare. Run All "
                                              "starts requests."));
    connect(compare_, &QAbstractButton::clicked, this,
            [&workshop, handleApply] { handleApply(workshop.workshopSendToCompare()); });
    run_ = new StyledButton(QStringLiteral("Open in Run"),
                            std::make_unique<NeonButtonStyle>(ScrivletWorkspaceTheme::Colors::accentFill), this);
    setPlainToolTip(*run_, QStringLiteral("Open Run with this prompt and Claude Code selected. Use Run to start the "
                                          "request."));
    connect(run_, &QAbstractButton::clicked, this, [&workshop, handleApply] { handleApply(workshop.workshopRun()); });
    row->addWidget(reset_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(compare_, 0, Qt::AlignVCenter);
    row->addWidget(run_, 0, Qt::AlignVCenter);
}

void WorkshopFooter::setHandoffDisabled(bool disabled)
{
    // Reset stays available while the hand-offs are closed, because it only drops additions and
    // sends nothing on.
    compare_->setEnabled(!disabled);
    run_->setEnabled(!disabled);
}

// ---- replacement confirmation ----

WorkshopReplacementConfirmation::WorkshopReplacementConfirmation(
    WorkspaceState& state, WorkshopScreenPresentation::Confirmation confirmation,
    std::function<void(const RevisionApplyResult&)> handleApply, std::function<void()> kept, QWidget* parent)
    : QWidget(parent), confirmation_(std::move(confirmation))
{
    auto* band = new QHBoxLayout(this);
    band->setContentsMargins(24, 14, 24, 0);
    band->setSpacing(0);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    message_ = new KitText(confirmation_.message, WorkspaceFonts::bodyMedium(), WorkspaceColors::fg1, content);
    message_->setWordWrap(true);
    column->addWidget(message_);
    auto* note = new KitText(QStringLiteral("The replacement can be undone. Opening the destination does not start a "
                                            "request."),
                             WorkspaceFonts::bodySmall(), WorkspaceColors::fg2, content);
    note->setWordWrap(true);
    column->addWidget(note);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    replace_ = new StyledButton(confirmation_.confirmTitle, std::make_unique<SurfaceButtonStyle>(), content);
    keep_ = new StyledButton(QStringLiteral("Keep Editing"), std::make_unique<GhostButtonStyle>(), content);
    // Copied so that both buttons answer the very request this question was built for, identified
    // by its ID, and not whichever one is pending at the time of the click.
    const Uuid pendingID = confirmation_.pendingID;
    connect(replace_, &QAbstractButton::clicked, this,
            [&state, handleApply, pendingID] { handleApply(state.requests().confirmRevisionReplacement(pendingID)); });
    // Cancels first and calls `kept` afterwards, so the callback already finds the request
    // withdrawn. Like handleApply, `kept` is called without a check and must not be empty.
    connect(keep_, &QAbstractButton::clicked, this, [&state, kept, pendingID] {
        state.requests().cancelRevisionReplacement(pendingID);
        kept();
    });
    // Replacing decides at once: only the user's Tab or click puts the keys there.
    markConsequential(*replace_);
    buttons->addWidget(replace_, 0, Qt::AlignVCenter);
    buttons->addWidget(keep_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    column->addLayout(buttons);

    auto* card = new GlassCard(content, chipFaded(WorkspaceColors::warning, 0.4), 6);
    card->setAccessibleName(QStringLiteral("Confirm replacing the current revision with older Coach suggestions"));
    band->addWidget(card, 1);
}

void WorkshopReplacementConfirmation::keyPressEvent(QKeyEvent* event)
{
    // Return answers with the button that has the keys, as Space does.
    QAbstractButton* button = focusedPushButton(*window());
    // Only the two buttons of this question are clicked, not a button elsewhere in the window that
    // has the focus. Both are set in the constructor, so a null result matches neither. A handled
    // Return ends here, and other keys go on to QWidget.
    if (isPlainReturn(*event) && (button == keep_ || button == replace_)) {
        button->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace scrivlet
