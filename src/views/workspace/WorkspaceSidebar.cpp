/*
 * Paints the Workspace's column of screen rows, with a card at its foot naming the agent the next
 * Run uses. Clicking a row only writes the chosen screen to the shared WorkspaceState; the
 * highlight comes back through the change signals the sidebar follows. The sidebar sorts those
 * signals into a mask of parts, rows or card, and its refresh() passes the work to them. Rows and
 * card read their facts from the state again when refreshed, so the signals need to say only that
 * something may have changed.
 */
#include "views/workspace/WorkspaceSidebar.h"

#include "components/FocusRing.h"
#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "components/workspace/WorkspaceViews.h"
#include "models/common/PlatformWording.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/defaults/TaskDefaultsState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "stores/VerdictStore.h"
#include "views/workspace/WorkspaceSymbols.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace scrivlet {

namespace {


// sizeHint() and paintEvent() both lay out the row from these values, so a change here moves the
// measured size and the drawing together.
constexpr double kRowVerticalPadding = 8;
constexpr double kRowHorizontalPadding = 10;
constexpr double kSymbolFrame = 16;
constexpr double kSymbolSize = 13;
constexpr double kRowSpacing = 9;
constexpr double kBadgePadding = 6;
constexpr double kBadgeMinimum = 18;

// The colour is resolved against the widget on each call, so a caller that asks while painting
// follows the widget's current appearance.
QColor sidebarTint(AdaptiveColor color, const QWidget& widget, double alpha)
{
    return kit::withOpacity(color.resolve(widget), alpha);
}

} // namespace

// ---- row ----

WorkspaceSidebarRow::WorkspaceSidebarRow(WorkspaceState& state, WorkspaceScreen screen, QWidget* parent)
    : QAbstractButton(parent), state_(state), screen_(screen)
{
    // The base button never draws this text, because paintEvent() replaces its painting;
    // sizeHint() measures it and paintEvent() elides it.
    setText(label(screen));
    setAccessibleName(label(screen));
    // Reached by Tab, with its ring; a click never takes the focus from the
    // screen's editors.
    setFocusPolicy(Qt::TabFocus);
    rizidezaFocusRing(this, 6);
    setCursor(Qt::PointingHandCursor);
    // The layout may widen the row but keeps the height that sizeHint() gives.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Records the look at the start, so the first refresh() asks for a repaint only if the state
    // has changed since.
    shown_ = look();
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Nothing is repainted here: the sidebar hears of the state's Screen change and refreshes
        // the rows, the one left as well as the one entered.
        state_.setScreen(screen_);
        // Every click of Compare prepares its selection again.
        if (screen_ == WorkspaceScreen::Compare) {
            state_.compare().prepareCompareSelection();
        }
    });
}

bool WorkspaceSidebarRow::isSelectedScreen() const
{
    return state_.screen() == screen_;
}

WorkspaceSidebarRow::Look WorkspaceSidebarRow::look() const
{
    return Look{isSelectedScreen(), badgeCount()};
}

void WorkspaceSidebarRow::refresh()
{
    // A screen switch changes two rows of eight; the others stay as painted.
    const Look now = look();
    // Compares selection and badge together. If the test history grows from 3 to 4, only the Tests
    // row differs and repaints.
    if (now != shown_) {
        shown_ = now;
        update();
    }
}

std::optional<qsizetype> WorkspaceSidebarRow::badgeCount() const
{
    if (screen_ != WorkspaceScreen::Tests) {
        return std::nullopt;
    }
    const qsizetype count = static_cast<qsizetype>(state_.splitTests().testHistory().size());
    // An empty history gives no count rather than 0, so the row draws no badge and its label keeps
    // the full width.
    return count > 0 ? std::optional(count) : std::nullopt;
}

QSize WorkspaceSidebarRow::sizeHint() const
{
    const QFontMetricsF metrics(WorkspaceFonts::labelLarge());
    // The tallest of symbol, text and badge sets the height: with a text height of 17 the badge's
    // 18 wins, and padding of 8 above and below makes 34. The badge's height counts even in rows
    // without one, so the rows stay equally tall.
    const double content = std::max({kSymbolFrame, metrics.height(), kBadgeMinimum});
    // The badge is left out of the width; when it needs room, paintEvent() shortens the label
    // instead.
    const double width = kRowHorizontalPadding * 2 + kSymbolFrame + kRowSpacing + metrics.horizontalAdvance(text());
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(content + kRowVerticalPadding * 2)));
}

void WorkspaceSidebarRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    // Reads the state rather than shown_, so a repaint for another reason, such as a resize, draws
    // the current selection and count.
    const bool selected = isSelectedScreen();
    if (selected) {
        const Appearance appearance = ScrivletTheme::appearanceOf(*this);
        // The appearance is part of the key, so a background drawn for one appearance is not
        // reused for another.
        const QString key = QStringLiteral("sidebar-row:%1").arg(static_cast<int>(appearance));
        kit::drawCached(painter, rect(), key, [&](QPainter& drawing, const QRectF& area) {
            drawing.setRenderHint(QPainter::Antialiasing);
            kit::paintSelectedRow(drawing, area, 6, appearance);
        });
    }
    const QColor ink = (selected ? WorkspaceColors::fg1 : WorkspaceColors::fg2).resolve(*this);
    const QRectF content = bounds.adjusted(kRowHorizontalPadding, kRowVerticalPadding, -kRowHorizontalPadding,
                                           -kRowVerticalPadding);
    const QRectF symbolFrame(content.left(), content.center().y() - kSymbolFrame / 2, kSymbolFrame, kSymbolFrame);
    // Centres the 13-point symbol in its 16-point frame, leaving 1.5 on each side, so labels start
    // at the same place in each row.
    const QRectF symbol(symbolFrame.center() - QPointF(kSymbolSize / 2, kSymbolSize / 2),
                        QSizeF(kSymbolSize, kSymbolSize));
    drawWorkspaceSymbol(painter, symbolName(screen_), symbol, ink, 1.3);

    double trailing = content.right();
    if (const std::optional<qsizetype> count = badgeCount()) {
        const QString number = QString::number(*count);
        const QFontMetricsF metrics(WorkspaceFonts::labelSmall());
        // A number 5 wide needs 17 with its padding and is raised to 18; one 20 wide gets 32. The
        // minimum keeps a short number's badge from becoming narrower than 18.
        const double width = std::max(kBadgeMinimum, metrics.horizontalAdvance(number) + kBadgePadding * 2);
        const double height = std::max(kBadgeMinimum, metrics.height());
        const QRectF badge(content.right() - width, content.center().y() - height / 2, width, height);
        kit::fillRoundedRect(painter, badge, kit::capsuleRadius(badge), sidebarTint(WorkspaceColors::fg3, *this, 0.35));
        painter.setFont(WorkspaceFonts::labelSmall());
        painter.setPen(WorkspaceColors::fg2.resolve(*this));
        painter.drawText(badge, Qt::AlignCenter, number);
        // The label must end one spacing before the badge, or a long name would run under the
        // number.
        trailing = badge.left() - kRowSpacing;
    }
    // Font and pen are set again here because the badge leaves its own on the painter.
    painter.setFont(WorkspaceFonts::labelLarge());
    painter.setPen(ink);
    const QRectF labelRect(symbolFrame.right() + kRowSpacing, content.top(),
                           trailing - symbolFrame.right() - kRowSpacing, content.height());
    painter.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(WorkspaceFonts::labelLarge()).elidedText(text(), Qt::ElideRight, labelRect.width()));
}

// ---- next-run card ----

WorkspaceNextRunCard::WorkspaceNextRunCard(WorkspaceState& state, QWidget* parent) : QWidget(parent), state_(state)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    auto* title = new KitText(QStringLiteral("NEXT RUN"), WorkspaceFonts::labelSmall(), WorkspaceColors::fg3);
    title->setKerning(0.7);
    layout->addWidget(title);
    auto* provider = new QHBoxLayout;
    provider->setSpacing(7);
    provider->setContentsMargins(0, 0, 0, 0);
    const Provider next = state_.run().effectiveRunProvider();
    provider->addWidget(new ProviderDot(ScrivletWorkspaceTheme::providerColor(next.colorHex), true), 0,
                        Qt::AlignVCenter);
    name_ = new KitText(next.name, WorkspaceFonts::labelLarge(), WorkspaceColors::fg1);
    // The name takes the width left beside the dot, and a longer one is shortened at its right
    // end.
    name_->setElideMode(Qt::ElideRight);
    provider->addWidget(name_, 1, Qt::AlignVCenter);
    layout->addLayout(provider);
    // The window's Ctrl+1 to Ctrl+4 agent keys.
    hint_ = new KitText(linuxKeyGlyphs(u"\u23181\u20134: For this prompt"), WorkspaceFonts::caption(),
                        WorkspaceColors::fg3);
    layout->addWidget(hint_);
}

void WorkspaceNextRunCard::refresh()
{
    name_->setText(state_.run().effectiveRunProvider().name);
}

void WorkspaceNextRunCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    kit::fillRoundedRect(painter, bounds, 8, sidebarTint(WorkspaceColors::surface, *this, 0.60));
    kit::strokeRoundedRect(painter, bounds, 8, WorkspaceColors::fg4.resolve(*this), 1);
}

// ---- sidebar ----

WorkspaceSidebar::WorkspaceSidebar(WorkspaceState& state, QWidget* parent) : QWidget(parent), state_(state)
{
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, 12, kPadding, 12);
    layout->setSpacing(2);
    for (const WorkspaceScreenSection& section : workspaceScreenSections()) {
        auto* title = new KitText(section.title.toUpper(), WorkspaceFonts::labelSmall(), WorkspaceColors::fg3);
        title->setKerning(0.9);
        auto* titleBox = new QWidget;
        auto* titleLayout = new QHBoxLayout(titleBox);
        // The left margin of 10 equals the rows' horizontal padding, so titles line up with the
        // symbols below them.
        titleLayout->setContentsMargins(10, 12, 10, 4);
        titleLayout->addWidget(title);
        sectionTitles_.append(title);
        layout->addWidget(titleBox);
        for (const WorkspaceScreen screen : section.screens) {
            auto* row = new WorkspaceSidebarRow(state_, screen);
            rows_.append(row);
            layout->addWidget(row);
        }
    }
    // Keeps at least 12 between the last row and the card, while the stretch takes the spare
    // height and holds the card at the bottom.
    layout->addSpacing(12);
    layout->addStretch(1);
    card_ = new WorkspaceNextRunCard(state_);
    layout->addWidget(card_);

    // Each function returns the mask of parts to redraw, 0 for none. A new field that affects a
    // row or the card has to be sorted here, or its change goes unseen.
    redraw_.follow(state_, &WorkspaceState::changed, [](WorkspaceState::Field field) {
        using Field = WorkspaceState::Field;
        switch (field) {
        case Field::Screen: return unsigned(Rows);
        // The prompt's task picks a task default.
        case Field::Session: return unsigned(Card);
        case Field::SessionGeneration:
        case Field::SessionInputIssue:
        case Field::IsTerminating:
        case Field::OpenQuestions: return 0U;
        }
        return 0U;
    });
    // The agent the next Run uses: the choice for this prompt, else an
    // automatic task default, else the active agent.
    redraw_.follow(state_.run(), &RunState::changed, [](RunState::Field field) {
        // Other RunState fields give 0 and leave the card alone.
        const bool choosesAgent =
            field == RunState::Field::ActiveProviderID || field == RunState::Field::SelectedProviderID;
        return choosesAgent ? unsigned(Card) : 0U;
    });
    redraw_.follow(state_.taskDefaults(), &TaskDefaultsState::changed, [](TaskDefaultsState::Field field) {
        const bool choosesAgent =
            field == TaskDefaultsState::Field::TaskDefaults || field == TaskDefaultsState::Field::TaskAutoApply;
        return choosesAgent ? unsigned(Card) : 0U;
    });
    connect(&state_.registry(), &ProviderRegistry::statusesChanged, this, [this] { redraw_.schedule(Card); });
    // A row's look holds only selection and badge, so a verdict change repaints the Tests row only
    // when its count differs.
    connect(&state_.verdictStore(), &VerdictStore::verdictsChanged, this, [this] { redraw_.schedule(Rows); });
    // Comes last because refresh() uses card_ without a null check, so the card must exist before
    // the first redraw.
    redraw_.refreshNow(Everything);
}

WorkspaceSidebarRow* WorkspaceSidebar::row(WorkspaceScreen screen) const
{
    for (WorkspaceSidebarRow* candidate : rows_) {
        if (candidate->screen() == screen) {
            return candidate;
        }
    }
    // A screen that no section lists has no row, so callers must expect null.
    return nullptr;
}

void WorkspaceSidebar::refresh(unsigned parts)
{
    // The parts are bits, so one call can refresh both rows and card.
    if (parts & Rows) {
        for (WorkspaceSidebarRow* row : rows_) {
            row->refresh();
        }
    }
    if (parts & Card) {
        card_->refresh();
    }
}

void WorkspaceSidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A half-opaque wash under the rows and the card, which paint themselves over it as child
    // widgets.
    painter.fillRect(rect(), sidebarTint(WorkspaceColors::void_, *this, 0.50));
}

} // namespace scrivlet
