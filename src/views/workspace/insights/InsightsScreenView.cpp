/*
 * Builds a screen of verdict statistics from one value, the presentation that
 * `insightsPresentation` derives from the workspace state. `refresh` stores a new presentation and
 * replaces the whole body below the fixed header, either with an empty state or with stat cards,
 * bars, an optional suggestion banner and recent rows. Two paths lead there: change signals pass
 * through `redraw_`, and a repeating tick, armed while the screen is shown, compares a newly
 * derived presentation with the stored one. Widgets hold copies of the presentation's texts and
 * are not updated in place, so a change shows only after a rebuild. Button clicks call the state
 * objects and leave the widgets alone.
 */
#include "views/workspace/insights/InsightsScreenView.h"

#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/StyledButton.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/WorkspaceViews.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/defaults/TaskDefaultsState.h"
#include "stores/VerdictStore.h"
#include "views/workspace/WorkspaceSymbols.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace scrivlet {

namespace {

namespace InsightsColors = ScrivletWorkspaceTheme::Colors;
namespace InsightsFonts = ScrivletWorkspaceTheme::Fonts;
using InsightsDefaultsField = TaskDefaultsState::Field;

// Every band in `buildFigures` gets this same width, so cards, bars, banner and verdict rows share
// their edges.
constexpr int kFiguresWidth = 860;
constexpr int kEmptyStateWidth = 640;

KitText* insightsSectionLabel(const QString& text)
{
    auto* label = new KitText(text, InsightsFonts::labelMedium(), InsightsColors::fg2);
    label->setKerning(0.7);
    return label;
}

// Tests whether a colour is present, not its value: a stored 0 is still passed to `providerColor`,
// and only an empty optional gives the fallback.
AdaptiveColor insightsColorOr(std::optional<std::uint32_t> hex, AdaptiveColor fallback)
{
    return hex ? ScrivletWorkspaceTheme::providerColor(*hex) : fallback;
}

// One line of text that shrinks down to 60 % of its font to fit its width.
class InsightsShrinkingText final : public QWidget {
public:
    InsightsShrinkingText(const QString& text, const QFont& font, AdaptiveColor color)
        : text_(text), font_(font), color_(color)
    {
        setObjectName(QStringLiteral("insightsFigureName"));
        setAccessibleName(text);
        // Ignoring the horizontal hint lets the layout make the widget narrower than its text,
        // which is what sets off the shrinking. The height stays that of the full-size font, so a
        // shrunken name doesn't change the card's height.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    const QString& text() const { return text_; }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font_);
        return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))),
                     static_cast<int>(std::ceil(metrics.height())));
    }
    // Zero width lets a card become narrower than its provider's name; without it a long name
    // would hold the whole row open.
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QFont font = font_;
        // Measured in the unscaled font at every paint, so the scale follows the current width and
        // never builds on an earlier shrink.
        const double natural = QFontMetricsF(font_).horizontalAdvance(text_);
        if (natural > width() && natural > 0) {
            // A name 200 wide in a widget of 150 gets scale 0.75. In a widget of 100 the ratio 0.5
            // is raised to 0.6, the text is then still about 120 wide, and the eliding below cuts
            // the rest.
            const double scale = std::max(0.6, width() / natural);
            font.setPointSizeF(font_.pointSizeF() * scale);
        }
        painter.setFont(font);
        painter.setPen(color_.resolve(*this));
        // Metrics of the scaled font, since both the eliding and the baseline depend on the size
        // that is really drawn.
        const QFontMetricsF metrics(font);
        const QString shown = metrics.elidedText(text_, Qt::ElideRight, width());
        // `drawText` with a point takes the baseline, not the top edge, hence the added ascent.
        // With a height of 40, a line height of 30 and an ascent of 24, the baseline lies at 5 +
        // 24 = 29.
        painter.drawText(QPointF(0, (height() - metrics.height()) / 2 + metrics.ascent()), shown);
    }

private:
    QString text_;
    QFont font_;
    AdaptiveColor color_;
};

// A row of the recent verdicts: the depth fill with a thin outline.
class InsightsVerdictRowFrame final : public QWidget {
public:
    InsightsVerdictRowFrame() { setObjectName(QStringLiteral("insightsVerdictRow")); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        kit::fillRoundedRect(painter, rect(), 6, InsightsColors::depth.resolve(*this));
        kit::strokeRoundedRect(painter, rect(), 6, InsightsColors::fg4.resolve(*this), 1.0);
    }
};

// The suggestion banner's tinted box.
class InsightsSuggestionFrame final : public QWidget {
public:
    InsightsSuggestionFrame() { setObjectName(QStringLiteral("insightsSuggestion")); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor cortex = InsightsColors::cortex.resolve(*this);
        kit::fillRoundedRect(painter, rect(), 12, kit::withOpacity(cortex, 0.06));
        kit::strokeRoundedRect(painter, rect(), 12, kit::withOpacity(cortex, 0.30), 1.0);
    }
};

// The banner's accent button: its label on the accent fill, dimmed while held.
class SmallNeonButtonStyle final : public ButtonStyle {
public:
    // Of the button's state only `pressed` alters the look; the colours depend on the appearance
    // alone.
    ButtonLook look(const ButtonState& state, Appearance appearance, const QPalette&) const override
    {
        return ButtonLook{
            .label = ScrivletTheme::Colors::textInverse.resolve(appearance),
            .fill = InsightsColors::accentFill.resolve(appearance),
            .border = kit::withOpacity(InsightsColors::synapse.resolve(appearance), 0.6),
            .borderInset = true,
            .opacity = state.pressed ? 0.8 : 1.0,
        };
    }
    QMarginsF padding() const override { return {12, 6, 12, 6}; }
    const QFont& font() const override { return InsightsFonts::labelMedium(); }
};

// Stacks label, value and caption in a glass card. A null caption is allowed and leaves the card
// with two lines, which is how a figure without data arrives here.
QWidget* insightsStatCard(const QString& label, QWidget* value, KitText* caption)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(4);
    column->addWidget(insightsSectionLabel(label));
    column->addWidget(value);
    if (caption != nullptr) {
        caption->setObjectName(QStringLiteral("insightsStatCaption"));
        // A narrow card wraps its caption rather than cut it; its height
        // follows its width, which a fixed height (one line's) would stop.
        caption->setWordWrap(true);
        QSizePolicy policy = caption->sizePolicy();
        policy.setVerticalPolicy(QSizePolicy::Minimum);
        caption->setSizePolicy(policy);
        column->addWidget(caption);
    }
    // Takes up spare height below the texts, so they stay together at the top of the card.
    column->addStretch(1);
    return glassCard(content, InsightsColors::glassBorder, 6);
}

// The value of a provider card: the name in the provider's colour, or "—".
QWidget* insightsFigureValue(const std::optional<InsightsProviderFigure>& figure)
{
    if (!figure) {
        return new KitText(QStringLiteral("\u2014"), InsightsFonts::statNumber(), InsightsColors::fg3);
    }
    return new InsightsShrinkingText(figure->name, InsightsFonts::statNumber(),
                             insightsColorOr(figure->colorHex, InsightsColors::fg1));
}

// Null goes with the dash of `insightsFigureValue`: both test the same optional, so a card without
// a figure has no caption either.
KitText* insightsFigureCaption(const std::optional<InsightsProviderFigure>& figure)
{
    return figure ? new KitText(figure->caption, InsightsFonts::caption(), InsightsColors::fg3) : nullptr;
}

} // namespace

// ---- suggestion sentence ----

InsightsSuggestionSentence::InsightsSuggestionSentence(const InsightsSuggestionText& text, QWidget* parent)
    : QWidget(parent), text_(text)
{
    setObjectName(QStringLiteral("insightsSuggestionText"));
    // The parameter `text` hides the method of that name, so `this->` is needed to get the joined
    // sentence.
    setAccessibleName(this->text());
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString InsightsSuggestionSentence::text() const
{
    // `layOut` counts its format ranges from this same opening phrase. The two literals must stay
    // equal, or the bold run slides off the name.
    return QStringLiteral("You preferred ") + text_.providerName + text_.rest;
}

// Measuring and painting run the same line breaking, so the height given to the layout matches
// what is drawn. The layout object is local, so nothing is cached and a new width or appearance
// needs no invalidation.
double InsightsSuggestionSentence::layOut(double width, QPainter* painter) const
{
    const QString whole = text();
    QTextLayout layout(whole, InsightsFonts::bodyMedium());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    const int nameStart = static_cast<int>(QStringLiteral("You preferred ").size());
    QTextCharFormat plain;
    plain.setForeground(InsightsColors::fg1.resolve(*this));
    QTextCharFormat name;
    name.setForeground(InsightsColors::signal.resolve(*this));
    name.setFontWeight(QFont::Bold);
    const int nameLength = static_cast<int>(text_.providerName.size());
    // The three ranges cover the sentence without gaps. The opening phrase has 14 characters, so a
    // name of 5 in a sentence of 40 gives 0–13 plain, 14–18 bold and 19–39 plain. They are set
    // before `beginLayout` because bold glyphs are wider and move the line breaks.
    layout.setFormats({
        QTextLayout::FormatRange{0, nameStart, plain},
        QTextLayout::FormatRange{nameStart, nameLength, name},
        QTextLayout::FormatRange{nameStart + nameLength, static_cast<int>(whole.size()) - nameStart - nameLength, plain},
    });
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // At least 1, so a widget that has no width yet still gives the line a positive width to
        // break against.
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    if (painter != nullptr) {
        layout.draw(painter, QPointF(0, 0));
    }
    // Rounded up, because `heightForWidth` cuts to an integer and would otherwise lose a fraction
    // of the last line.
    return std::ceil(y);
}

QSize InsightsSuggestionSentence::sizeHint() const
{
    QFontMetricsF metrics(InsightsFonts::bodyMedium());
    // The advance is measured in the regular weight, while the name is drawn bold and runs wider.
    // The extra 8 % leaves room for that: 310 becomes 334.8 and then 335.
    const int natural = static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) * 1.08));
    return QSize(natural, heightForWidth(natural));
}

QSize InsightsSuggestionSentence::minimumSizeHint() const
{
    // The height belongs to the narrowest width, where the sentence wraps onto the most lines.
    return QSize(120, heightForWidth(120));
}

int InsightsSuggestionSentence::heightForWidth(int width) const
{
    return static_cast<int>(layOut(width, nullptr));
}

void InsightsSuggestionSentence::paintEvent(QPaintEvent*)
{
    // Laid out twice: once to learn the height, then again to draw at the shifted origin. A
    // sentence 40 high in a widget of 60 moves down by 10; one taller than the widget starts at
    // the top, so its first line stays visible.
    QPainter painter(this);
    const double height = layOut(width(), nullptr);
    painter.translate(0, std::max(0.0, (this->height() - height) / 2));
    layOut(width(), &painter);
}

// ---- stacked bar ----

InsightsStackedBar::InsightsStackedBar(std::vector<InsightsBarSegment> segments, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments))
{
    setObjectName(QStringLiteral("insightsStackedBar"));
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void InsightsStackedBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The corner radius of 4 is half the fixed height of 8, giving round ends. Clipping to this
    // shape lets the segments be plain rectangles and still follow the curve at both ends.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 4, 4);
    painter.setClipPath(shape);
    // Painted across the full width first, so whatever the segments leave uncovered shows as the
    // empty part.
    painter.fillRect(rect(), InsightsColors::depth.resolve(*this));
    double x = 0;
    for (const InsightsBarSegment& segment : segments_) {
        // Fractions are of the whole bar, not of what remains. At a width of 200, fractions 0.5
        // and 0.3 fill 0–100 and 100–160 and leave 40 empty. A negative fraction counts as zero
        // and so can't move the next segment back.
        const double width = std::max(0.0, segment.fraction * this->width());
        const QColor color = insightsColorOr(segment.colorHex, InsightsColors::fg3).resolve(*this);
        painter.fillRect(QRectF(x, 0, width, height()), kit::withOpacity(color, 0.6));
        x += width;
    }
}

// ---- screen ----

InsightsScreenView::InsightsScreenView(WorkspaceState& state, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), state_(state), scheduler_(scheduler)
{
    setObjectName(QStringLiteral("insightsScreen"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 28);
    column_->setSpacing(0);
    auto* header = new WorkspaceScreenHeader(InsightsScreenText::title(), InsightsScreenText::subtitle());
    // Its charts take no keys: the screen opens with them on its title.
    header->holdsKeys();
    auto* headerBand = new QWidget;
    auto* headerLayout = new QHBoxLayout(headerBand);
    headerLayout->setContentsMargins(24, 20, 24, 8);
    headerLayout->addWidget(header, 1, Qt::AlignLeft);
    column_->addWidget(headerBand);
    // Header band and stretch must both be in the column before the first refresh: the body goes
    // in at index 1, between them, and the stretch keeps it at the top.
    column_->addStretch(1);

    // The suggestion of a task default.
    redraw_.follow(state_.taskDefaults(), &TaskDefaultsState::changed, [](InsightsDefaultsField field) {
        // Only these two fields bear on the suggestion; other changes of the task defaults map to
        // 0, which names no part to redraw. The mask selects nothing finer, since the redraw
        // callback ignores it and rebuilds the whole body.
        const bool suggests =
            field == InsightsDefaultsField::TaskDefaults || field == InsightsDefaultsField::DismissedSuggestionKey;
        return suggests ? ScreenRedraw::kWhole : 0U;
    });
    const auto verdictsChanged = [this] { redraw_.schedule(ScreenRedraw::kWhole); };
    connect(&state_.verdictStore(), &VerdictStore::verdictsChanged, this, verdictsChanged);
    connect(&state_.verdictStore(), &VerdictStore::runsChanged, this, verdictsChanged);
    // Builds the first body within the constructor, so `body()` and the button accessors can be
    // used before the screen is shown.
    redraw_.refreshNow(ScreenRedraw::kWhole);
}

InsightsScreenView::~InsightsScreenView()
{
    // The scheduled callback captures a bare `this`, so it must not fire once the screen is gone.
    tick_.cancel();
}

void InsightsScreenView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Ages moved on while the screen was away.
    tick();
}

void InsightsScreenView::hideEvent(QHideEvent* event)
{
    // Ends the chain of ticks, as each one is armed by the one before; `showEvent` starts it
    // again.
    tick_.cancel();
    QWidget::hideEvent(event);
}

void InsightsScreenView::tick()
{
    // `showEvent` calls this directly while an earlier tick may still be pending. Cancelling first
    // keeps a single chain running instead of adding one per call.
    tick_.cancel();
    // When nothing differs the existing widgets stay, so an idle minute doesn't cost a button its
    // keyboard focus.
    if (insightsPresentation(state_) != presentation_) {
        refresh();
    }
    tick_ = scheduler_.schedule(kAgeRefresh, [this] { tick(); });
}

// Safe to call with or without a body: the first call finds `body_` null and skips the removal.
// The presentation is stored first because the builders read `presentation_` and don't ask the
// state for figures.
void InsightsScreenView::refresh()
{
    presentation_ = insightsPresentation(state_);
    if (body_) {
        // The body may hold the button whose click is still being handled.
        body_->hide();
        // Takes the old body out of the column at once, though its deletion waits for the event
        // loop. That puts the stretch back at index 1, where the new body is inserted.
        column_->removeWidget(body_);
        body_->deleteLater();
    }
    // These are plain pointers to children of the old body and would dangle once it is deleted;
    // the button and sentence members are `QPointer`s.
    bars_.clear();
    body_ = presentation_.isEmpty() ? buildEmptyState() : buildFigures();
    column_->insertWidget(1, body_);
}

QWidget* InsightsScreenView::buildEmptyState()
{
    // The button's callback holds a guarded pointer, so a click after the state's destruction does
    // nothing.
    const QPointer<WorkspaceState> target(&state_);
    auto* empty = new WorkspaceEmptyState(InsightsScreenText::emptyTitle(), InsightsScreenText::emptySubtitle(),
                                          InsightsScreenText::emptyButton(), [target] {
                                              if (target) {
                                                  target->goToCompare();
                                              }
                                          });
    empty->setObjectName(QStringLiteral("insightsEmptyState"));
    runComparison_ = empty->button();
    // Cleared by hand, because a `QPointer` turns null only when its object is destroyed and the
    // old body is still waiting for `deleteLater`. Until then the accessors would hand out buttons
    // that are no longer on the screen.
    dismiss_ = nullptr;
    setAsDefault_ = nullptr;
    sentence_ = nullptr;
    return workspaceScreenBand(empty, 12, kEmptyStateWidth);
}

QWidget* InsightsScreenView::buildFigures()
{
    runComparison_ = nullptr;
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("insightsFigures"));
    auto* blocks = new QVBoxLayout(body);
    blocks->setContentsMargins(0, 0, 0, 0);
    blocks->setSpacing(0);

    // Stat row.
    auto* stats = new QWidget;
    auto* statsRow = new QHBoxLayout(stats);
    statsRow->setContentsMargins(0, 0, 0, 0);
    statsRow->setSpacing(12);
    auto* count = new KitText(presentation_.verdictCountText, InsightsFonts::statNumber(), InsightsColors::fg1);
    count->setObjectName(QStringLiteral("insightsVerdictCount"));
    const std::vector<QWidget*> cards = {
        insightsStatCard(QStringLiteral("VERDICTS RECORDED"), count,
                 new KitText(presentation_.weekCaption, InsightsFonts::caption(), InsightsColors::signal)),
        insightsStatCard(QStringLiteral("MOST PREFERRED"), insightsFigureValue(presentation_.topOverall),
                 insightsFigureCaption(presentation_.topOverall)),
        insightsStatCard(QStringLiteral("FASTEST MEDIAN"), insightsFigureValue(presentation_.fastestMedian),
                 insightsFigureCaption(presentation_.fastestMedian)),
    };
    for (QWidget* card : cards) {
        // Ignored width hints and equal stretch give three cards of the same width whatever they
        // contain. A row of 860 less two gaps of 12 leaves 836, about 278 each. Top alignment lets
        // each card keep its own height.
        card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        statsRow->addWidget(card, 1, Qt::AlignTop);
    }
    blocks->addWidget(workspaceScreenBand(stats, 12, kFiguresWidth));

    // Preference by task type.
    auto* breakdown = new QWidget;
    auto* breakdownColumn = new QVBoxLayout(breakdown);
    breakdownColumn->setContentsMargins(16, 16, 16, 16);
    breakdownColumn->setSpacing(12);
    breakdownColumn->addWidget(insightsSectionLabel(QStringLiteral("PREFERENCE BY TASK TYPE")));
    for (const InsightsTaskBlock& task : presentation_.breakdowns) {
        auto* block = new QVBoxLayout;
        block->setSpacing(6);
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* title = new KitText(task.title, InsightsFonts::labelLarge(), InsightsColors::fg1);
        // Gives the leader texts a common left edge across the tasks, as long as no title is wider
        // than 130.
        title->setMinimumWidth(130);
        line->addWidget(title, 0, Qt::AlignBottom);
        if (task.leaderText) {
            auto* leader = new KitText(*task.leaderText, InsightsFonts::bodySmall(), InsightsColors::fg2);
            // When the line gets tight the leader is the part that is shortened with an ellipsis.
            leader->setElideMode(Qt::ElideRight);
            line->addWidget(leader, 0, Qt::AlignBottom);
        }
        // The stretch pushes the count to the right edge; the fixed spacing after it remains as a
        // gap when the stretch has shrunk to nothing.
        line->addStretch(1);
        line->addSpacing(8);
        line->addWidget(new KitText(task.countText, InsightsFonts::caption(), InsightsColors::fg3), 0, Qt::AlignBottom);
        block->addLayout(line);
        auto* bar = new InsightsStackedBar(task.segments);
        // Kept in the order of `presentation_.breakdowns`, so a bar's index matches its task's.
        // The bar has no parent yet; it gets one when the finished block joins the column.
        bars_.append(bar);
        block->addWidget(bar);
        breakdownColumn->addLayout(block);
    }
    blocks->addWidget(workspaceScreenBand(glassCard(breakdown, InsightsColors::glassBorder, 6), 16, kFiguresWidth));

    // Suggestion banner.
    if (presentation_.suggestion) {
        auto* banner = new InsightsSuggestionFrame;
        auto* row = new QHBoxLayout(banner);
        row->setContentsMargins(16, 14, 16, 14);
        row->setSpacing(12);
        row->addWidget(new WorkspaceSymbolView(QStringLiteral("wand.and.stars"), 15, InsightsColors::cortex), 0,
                       Qt::AlignVCenter);
        sentence_ = new InsightsSuggestionSentence(*presentation_.suggestion);
        // The only stretching item in the banner, so the sentence takes the width that symbol and
        // buttons leave and wraps within it.
        row->addWidget(sentence_, 1, Qt::AlignVCenter);
        row->addSpacing(12);
        // Shared by both click handlers. They only report the choice; the banner goes away when a
        // later refresh finds no suggestion in the presentation.
        const QPointer<TaskDefaultsState> target(&state_.taskDefaults());
        dismiss_ = new StyledButton(QStringLiteral("Dismiss"), std::make_unique<GhostButtonStyle>());
        connect(dismiss_, &QAbstractButton::clicked, this, [target] {
            if (target) {
                target->dismissSuggestion();
            }
        });
        setAsDefault_ = new StyledButton(QStringLiteral("Set as default"), std::make_unique<SmallNeonButtonStyle>());
        connect(setAsDefault_, &QAbstractButton::clicked, this, [target] {
            if (target) {
                target->acceptSuggestion();
            }
        });
        // Both decide at once: the keys come to them only by Tab or a click.
        markConsequential(*dismiss_);
        markConsequential(*setAsDefault_);
        row->addWidget(dismiss_, 0, Qt::AlignVCenter);
        row->addWidget(setAsDefault_, 0, Qt::AlignVCenter);
        blocks->addWidget(workspaceScreenBand(banner, 16, kFiguresWidth));
    } else {
        // Needed when figures replace figures: the previous banner's widgets may still be awaiting
        // deletion and would otherwise still be reachable through these members.
        dismiss_ = nullptr;
        setAsDefault_ = nullptr;
        sentence_ = nullptr;
    }

    // Recent verdicts.
    auto* recent = new QWidget;
    auto* recentColumn = new QVBoxLayout(recent);
    recentColumn->setContentsMargins(0, 0, 0, 0);
    recentColumn->setSpacing(8);
    recentColumn->addWidget(insightsSectionLabel(QStringLiteral("RECENT VERDICTS")));
    auto* rows = new QVBoxLayout;
    rows->setSpacing(4);
    // With no recent verdicts the loop adds nothing and the section shows its label alone.
    for (const InsightsVerdictRow& verdict : presentation_.recent) {
        auto* frame = new InsightsVerdictRowFrame;
        auto* line = new QHBoxLayout(frame);
        line->setContentsMargins(14, 10, 14, 10);
        line->setSpacing(10);
        line->addWidget(new ProviderDot(insightsColorOr(verdict.dotHex, InsightsColors::fg3), false), 0,
                        Qt::AlignVCenter);
        auto* sentence = new KitText(verdict.sentence, InsightsFonts::bodySmall(), InsightsColors::fg1);
        sentence->setObjectName(QStringLiteral("insightsVerdictSentence"));
        sentence->setElideMode(Qt::ElideRight);
        // No stretch here, so the source tag follows directly after a short sentence; a long one
        // is elided to leave room for the tag and the age.
        line->addWidget(sentence, 0, Qt::AlignVCenter);
        line->addWidget(new OutlineTag(verdict.sourceTag), 0, Qt::AlignVCenter);
        line->addStretch(1);
        line->addSpacing(10);
        auto* age = new KitText(verdict.age, InsightsFonts::caption(), InsightsColors::fg3);
        age->setObjectName(QStringLiteral("insightsVerdictAge"));
        line->addWidget(age, 0, Qt::AlignVCenter);
        rows->addWidget(frame);
    }
    recentColumn->addLayout(rows);
    blocks->addWidget(workspaceScreenBand(recent, 16, kFiguresWidth));
    return body;
}

} // namespace scrivlet
