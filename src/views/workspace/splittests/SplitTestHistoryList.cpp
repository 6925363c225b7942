/*
 * Draws the rows of split-test results by arithmetic instead of with child widgets. Rows share one
 * height, so a row's rectangle follows from its index, and the rows to paint follow from the
 * exposed area. setRows stores the rows and asks for a new layout and paint; the size hints then
 * report the full height, and paintEvent hands the exposed rows to paintRow. Ages are worked out
 * from the clock at the time of drawing, not stored.
 */
#include "views/workspace/splittests/SplitTestHistoryList.h"

#include "components/KitPainting.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "components/workspace/WorkspaceViews.h"
#include "foundation/Clock.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace scrivlet {

namespace {

namespace HistoryColors = ScrivletWorkspaceTheme::Colors;
namespace HistoryFonts = ScrivletWorkspaceTheme::Fonts;

constexpr int kHistoryPadX = 14;
constexpr int kHistoryPadY = 11;
constexpr int kHistoryGap = 10;
// A fixed width, so the winner's badge or "Tie" ends at the same x in every row, however long the
// age reads.
constexpr int kAgeWidth = 64;

// One line of `text` in `font`, vertically centred in `rect`.
void drawHistoryText(QPainter& painter, const QRect& rect, const QString& text, const QFont& font,
                     const QColor& color, Qt::Alignment alignment = Qt::AlignLeft)
{
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(rect, static_cast<int>(alignment | Qt::AlignVCenter | Qt::TextSingleLine), text);
}

} // namespace

// The clock is kept by reference and must outlive the list.
SplitTestHistoryList::SplitTestHistoryList(const Clock& clock, QWidget* parent) : QWidget(parent), clock_(clock)
{
    setObjectName(QStringLiteral("splitTestHistory"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SplitTestHistoryList::setRows(QList<SplitTestsPresentation::HistoryRow> rows)
{
    if (rows == rows_) {
        return;
    }
    rows_ = std::move(rows);
    // The height hint depends on the number of rows, so the parent layout has to ask again;
    // update() alone would repaint at the old size.
    updateGeometry();
    update();
}

int SplitTestHistoryList::rowHeight()
{
    // The tallest of the three kinds of piece sets the height for all rows. With a tallest piece
    // of 20, a row is 20 + 2 * 11 = 42 high.
    const int content = std::max({PillBadge::sizeFor(QStringLiteral("General")).height(),
                                  QFontMetrics(HistoryFonts::bodySmall()).height(),
                                  OutlineTag::sizeFor(QStringLiteral("labels hidden")).height()});
    return content + 2 * kHistoryPadY;
}

QRect SplitTestHistoryList::rowRect(qsizetype index) const
{
    const int pitch = rowHeight() + kRowSpacing;
    return QRect(0, static_cast<int>(index) * pitch, width(), rowHeight());
}

QString SplitTestHistoryList::ageText(qsizetype index) const
{
    return WorkspaceFormat::relative(rows_.at(index).createdAt, clock_.now());
}

QSize SplitTestHistoryList::sizeHint() const
{
    const auto count = static_cast<int>(rows_.size());
    // Spacing stands only between rows: three rows of 42 need 3 * 42 + 2 * 4 = 134. An empty list
    // is 0 high, where the formula alone would give -4.
    return QSize(760, count == 0 ? 0 : count * rowHeight() + (count - 1) * kRowSpacing);
}

QSize SplitTestHistoryList::minimumSizeHint() const
{
    return QSize(0, sizeHint().height());
}

void SplitTestHistoryList::paintEvent(QPaintEvent* event)
{
    if (rows_.isEmpty()) {
        return;
    }
    QPainter painter(this);
    const int pitch = rowHeight() + kRowSpacing;
    const qsizetype first = std::max(0, event->rect().top() / pitch);
    const qsizetype last = std::min<qsizetype>(rows_.size() - 1, event->rect().bottom() / pitch);
    for (qsizetype index = first; index <= last; ++index) {
        paintRow(painter, rowRect(index), rows_.at(index));
    }
}

void SplitTestHistoryList::paintRow(QPainter& painter, const QRect& rect,
                                    const SplitTestsPresentation::HistoryRow& row) const
{
    const Appearance appearance = ScrivletTheme::appearanceOf(*this);
    painter.setRenderHint(QPainter::Antialiasing);
    kit::fillRoundedRect(painter, rect, 6, HistoryColors::depth.resolve(appearance));
    kit::strokeRoundedRect(painter, rect, 6, HistoryColors::fg4.resolve(appearance), 1.0);

    const QRect content = rect.adjusted(kHistoryPadX, kHistoryPadY, -kHistoryPadX, -kHistoryPadY);
    const int middle = content.center().y();
    const auto centred = [&](QSize size, int x) {
        return QRect(QPoint(x, middle - size.height() / 2), size);
    };

    // Trailing side first: the pair text takes what is left.
    int right = content.right() + 1;
    // In a row 760 wide the content runs from x = 14 up to 746, so the age starts at 682 and the
    // next piece must end by 672.
    const QRect age(right - kAgeWidth, content.top(), kAgeWidth, content.height());
    drawHistoryText(painter, age, WorkspaceFormat::relative(row.createdAt, clock_.now()), HistoryFonts::caption(),
                    HistoryColors::fg3.resolve(appearance), Qt::AlignRight);
    right = age.left() - kHistoryGap;
    if (row.winnerName) {
        const QSize size = PillBadge::sizeFor(*row.winnerName);
        PillBadge::paint(painter, centred(size, right - size.width()), *row.winnerName,
                         HistoryColors::fg2.resolve(appearance));
        right -= size.width();
    } else {
        const QString tie = QStringLiteral("Tie");
        const int tieWidth = QFontMetrics(HistoryFonts::caption()).horizontalAdvance(tie);
        drawHistoryText(painter, QRect(right - tieWidth, content.top(), tieWidth, content.height()), tie,
                        HistoryFonts::caption(), HistoryColors::fg3.resolve(appearance));
        right -= tieWidth;
    }
    right -= kHistoryGap;

    int left = content.left();
    const QSize taskSize = PillBadge::sizeFor(row.taskLabel);
    PillBadge::paint(painter, centred(taskSize, left), row.taskLabel, HistoryColors::synapse.resolve(appearance));
    left += taskSize.width() + kHistoryGap;

    const QString tag = QStringLiteral("labels hidden");
    const QSize tagSize = OutlineTag::sizeFor(tag);
    // The tag's room is set aside before the pair text is shortened, so a long pair loses its end
    // and the tag stays whole.
    const int tagSpace = row.blind ? tagSize.width() + kHistoryGap : 0;
    const QFontMetrics pairMetrics(HistoryFonts::bodySmall());
    const int pairRoom = std::max(0, right - left - tagSpace);
    const QString pair = pairMetrics.elidedText(row.pairText, Qt::ElideRight, pairRoom);
    // Limited to the text's own width, so the tag follows right after a short pair instead of
    // standing at the far side.
    const int pairWidth = std::min(pairRoom, pairMetrics.horizontalAdvance(pair));
    drawHistoryText(painter, QRect(left, content.top(), pairWidth, content.height()), pair, HistoryFonts::bodySmall(),
                    HistoryColors::fg2.resolve(appearance));
    if (row.blind) {
        OutlineTag::paint(painter, centred(tagSize, left + pairWidth + kHistoryGap), tag, appearance);
    }
}

} // namespace scrivlet
