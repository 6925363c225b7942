/*
 * Builds and redraws the Compare screen: an editable prompt, provider chips, a highlight toggle
 * and a board of up to three columns with placeholders, results or a notice. User actions go to
 * the compare and workspace state, not straight to the widgets. The change signals of that state
 * are mapped to a mask of parts, and refresh() redraws the parts named in the mask from fresh
 * presentation values. Board cells are built from a snapshot and replaced when it changes; the
 * highlight is laid over the result columns afterwards, so it has to follow the board.
 */
#include "views/workspace/compare/CompareScreenView.h"

#include "components/FocusRing.h"

#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/RoundedSurface.h"
#include "components/SelectableTextBlock.h"
#include "components/StyledButton.h"
#include "components/UserToggle.h"
#include "components/WrappingRow.h"
#include "components/editing/DraftTextEditor.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/workspace/WorkspaceViews.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "stores/VerdictStore.h"
#include "views/workspace/WorkspaceResultViews.h"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace scrivlet {

namespace {

namespace CompareColors = ScrivletWorkspaceTheme::Colors;
namespace CompareFonts = ScrivletWorkspaceTheme::Fonts;
namespace Presentation = CompareScreenPresentation;

constexpr int kCompareSideMargin = 24;
constexpr int kOutputMinimumHeight = 180;
constexpr int kOutputMaximumHeight = 320;
constexpr int kColumnMinimumHeight = 300;
// The most lines of a prompt the prompt field shows at once.
constexpr int kPromptLinesShown = 6;

AdaptiveColor compareTint(AdaptiveColor color, double opacity)
{
    // Scales the alpha of both appearances and leaves the colours alone. It multiplies rather than
    // sets: an alpha of 0.5 at opacity 0.15 becomes 0.075, so a translucent colour stays fainter
    // than an opaque one.
    return AdaptiveColor{color.dark, color.darkAlpha * opacity, color.light, color.lightAlpha * opacity};
}

// A rounded box in a tint at two strengths: the failure panel's background.
class CompareTintedPanel final : public QWidget {
public:
    CompareTintedPanel(AdaptiveColor tint, double fill, double border, double radius)
        : tint_(tint), fill_(fill), border_(border), radius_(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor tint = tint_.resolve(*this);
        // The half-point inset puts the middle of the one-point outline inside the widget; on the
        // bare rectangle, half of the line would fall outside and be clipped.
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        kit::fillRoundedRect(painter, area, radius_, kit::withOpacity(tint, fill_));
        kit::strokeRoundedRect(painter, area, radius_, kit::withOpacity(tint, border_), 1.0);
    }

private:
    AdaptiveColor tint_;
    double fill_;
    double border_;
    double radius_;
};

// The output, scrolling inside the column between 180 and 320 points.
class CompareOutputScroll final : public QScrollArea {
public:
    explicit CompareOutputScroll(SelectableTextBlock* text) : text_(text)
    {
        setVerticalScrollBar(new WorkspaceScrollBar(Qt::Vertical));
        // The scroll area takes ownership of the text here, so text_ is a plain pointer that lives
        // as long as this widget's content.
        setWidget(text);
        // Tab reaches it, for the keys that scroll a long answer.
        rizidezaFocusRing(this, 4);
        // The card shows through the scroll area and its text.
        text->setAutoFillBackground(false);
        // The text follows the viewport's width and wraps in it, which the missing horizontal
        // scroll bar relies on.
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        // The width hint is ignored so that a long line cannot widen the column; the grid decides
        // the width. The height-for-width flag must be set on the policy, since the layout asks
        // the policy whether to call heightForWidth().
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // The scroll bar's width is taken off even when no bar will show, so the text is measured
        // at the narrower width it may get. A text 100 high gives 180, one 250 high gives 250, and
        // one 900 high gives 320 and scrolls. The floor of 1 covers a column narrower than the
        // bar.
        const int text = text_->heightForWidth(std::max(width - verticalScrollBar()->sizeHint().width(), 1));
        return std::clamp(text, kOutputMinimumHeight, kOutputMaximumHeight);
    }
    // The hint uses the current width once there is one; 300 stands in while the width is zero.
    QSize sizeHint() const override { return QSize(200, heightForWidth(width() > 0 ? width() : 300)); }
    QSize minimumSizeHint() const override { return QSize(10, kOutputMinimumHeight); }

private:
    SelectableTextBlock* text_;
};

KitText* compareLabel(const QString& text, const QFont& font, AdaptiveColor color, const char* name = nullptr)
{
    // The label has no parent yet: the caller must put it in a layout or a parent, which then owns
    // it.
    auto* label = new KitText(text, font, color);
    if (name) {
        label->setObjectName(QString::fromLatin1(name));
    }
    return label;
}

} // namespace

// MARK: chip

CompareProviderChip::CompareProviderChip(Presentation::Chip chip, QWidget* parent)
    : QAbstractButton(parent), chip_(std::move(chip))
{
    setObjectName(QStringLiteral("compareChip"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // A capsule: the radius is cut to half the ring's height.
    rizidezaFocusRing(this, 999);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(chip_.provider.name);
    // Selection is drawn from chip_.selected and not from a checked state of the button. A click
    // therefore changes nothing here by itself; the look follows once the compare state has
    // changed and setChip() brings the new value.
    setCheckable(false);
    setPlainToolTip(*this, chip_.helpText);
}

void CompareProviderChip::setChip(const Presentation::Chip& chip)
{
    // An unchanged chip costs no layout or repaint. Otherwise the size is announced again as well,
    // because a different provider name changes the width that sizeHint() gives.
    if (chip == chip_) {
        return;
    }
    chip_ = chip;
    setAccessibleName(chip_.provider.name);
    setPlainToolTip(*this, chip_.helpText);
    updateGeometry();
    update();
}

QSize CompareProviderChip::sizeHint() const
{
    const QFontMetrics metrics(CompareFonts::labelMedium());
    // From the left: 12 margin, 8 dot, 7 gap, the name, 12 margin; a name 40 wide makes a chip 79
    // wide. paintEvent() repeats these numbers and the font, so a change here must be made there
    // too or the name is cut.
    return QSize(12 + 8 + 7 + metrics.horizontalAdvance(chip_.provider.name) + 12, metrics.height() + 12);
}

void CompareProviderChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = ScrivletTheme::appearanceOf(*this);
    const QColor accent = ScrivletWorkspaceTheme::providerColor(chip_.provider.colorHex).resolve(appearance);
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = kit::capsuleRadius(capsule);
    if (chip_.selected) {
        kit::drawCard(painter, rect(), radius, kit::withOpacity(accent, 0.10), kit::withOpacity(accent, 0.40));
    } else {
        kit::drawCard(painter, rect(), radius, Qt::transparent, CompareColors::fg4.resolve(appearance));
    }
    // An expired sign-in shows in the dot alone, whether or not the chip is selected; the capsule
    // keeps the provider's accent.
    const QColor dot = chip_.authExpired ? CompareColors::error.resolve(appearance) : accent;
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot);
    // The integer centre of the rectangle lies half a point above the true middle for an odd
    // height: at height 27 it is 13, so the dot runs from 9.5 to 17.5 around 13.5.
    painter.drawEllipse(QRectF(12, rect().center().y() - 3.5, 8, 8));
    painter.setFont(CompareFonts::labelMedium());
    painter.setPen((chip_.selected ? CompareColors::fg1 : CompareColors::fg2).resolve(appearance));
    painter.drawText(QRect(12 + 8 + 7, 0, width() - 12 - 8 - 7 - 12, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, chip_.provider.name);
}

// MARK: placeholder

ComparePlaceholderColumn::ComparePlaceholderColumn(Presentation::Placeholder placeholder, QWidget* parent)
    : QWidget(parent), placeholder_(std::move(placeholder))
{
    setObjectName(QStringLiteral("comparePlaceholder"));
    auto* body = new QWidget;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);
    auto* title = new QHBoxLayout;
    title->setSpacing(7);
    const AdaptiveColor color = ScrivletWorkspaceTheme::providerColor(placeholder_.provider.colorHex);
    title->addWidget(new ProviderDot(color), 0, Qt::AlignVCenter);
    title->addWidget(compareLabel(placeholder_.provider.name, CompareFonts::labelLarge(), CompareColors::fg1),
                     0, Qt::AlignVCenter);
    title->addStretch(1);
    stack->addLayout(title);

    auto* centre = new QWidget;
    centre->setMinimumHeight(250);
    auto* middle = new QVBoxLayout(centre);
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(6);
    // This stretch and the one after the caption share the spare height equally, which keeps the
    // glyph and caption in the middle.
    middle->addStretch(1);
    auto* glyph = compareLabel(placeholder_.provider.glyph, CompareFonts::codeLarge(), CompareColors::fg3);
    middle->addWidget(glyph, 0, Qt::AlignHCenter);
    auto* caption = compareLabel(placeholder_.medianCaption, CompareFonts::caption(), CompareColors::fg3,
                                 "compareMedianCaption");
    middle->addWidget(caption, 0, Qt::AlignHCenter);
    middle->addStretch(1);
    stack->addWidget(centre, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(glassCard(body, CompareColors::glassBorder, 6));
    // The same minimum height as a result column has, so the board does not fall below it when
    // results take the place of placeholders.
    setMinimumHeight(kColumnMinimumHeight);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// MARK: result column

CompareResultColumn::CompareResultColumn(WorkspaceState& state, Presentation::ResultColumn column, QWidget* parent)
    : QWidget(parent),
      column_(std::move(column)),
      color_(WorkspaceResultPresentation::providerColor(column_.result.provider))
{
    // The column is built once from its snapshot: the parts that column_ does not call for are
    // never made. A changed result gets a new column from refreshBoard(); what changes on a living
    // column is its highlight and the direction of its actions.
    setObjectName(QStringLiteral("compareResultColumn"));
    // A control of the column that goes (a verdict given) leaves the keys in the column.
    markKeysGroup(*this);
    setMinimumHeight(kColumnMinimumHeight);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // One element that holds its parts, for assistive technology.
    setAccessibleName(column_.providerName);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(10);
    stack->addWidget(buildHeader());
    stack->addWidget(new WorkspaceResultStatusView(column_.result));
    // A failure is read with its status: why, and what to do (sign in), come
    // right under it, before any part of an answer it left.
    if (column_.failureMessage) {
        failure_ = buildFailurePanel(state);
        stack->addWidget(failure_);
    }

    // The body has three cases. A running column gets the bars and no output; a failure without
    // output gets neither; everything else gets the output box, so a failure that left a partial
    // answer shows both its panel and that answer. Code that uses output_ later has to allow for
    // its absence.
    if (column_.showsRunningBars) {
        auto* bars = new ShimmerBars(QStringLiteral("Running\u2026"));
        bars->setMinimumHeight(kOutputMinimumHeight);
        running_ = bars;
        stack->addWidget(bars);
    } else if (!(column_.failureMessage && column_.result.output.isEmpty())) {
        // A failure that left no answer has no empty box for one.
        output_ = new SelectableTextBlock(column_.result.output, CompareFonts::bodySmall(), CompareColors::fg1);
        output_->setObjectName(QStringLiteral("compareOutput"));
        // Up to three answers of 128 KB each: the screen shows before they are all shaped.
        output_->setLaysOutOnDemand(true);
        // In the highlight's lines from the start: the text is split into paragraphs once.
        setShowsLines(state.compare().compareDiffEnabled() && column_.providerID.has_value());
        auto* scroll = new CompareOutputScroll(output_);
        scroll->setAccessibleName(QStringLiteral("Output of ") + column_.providerName);
        stack->addWidget(scroll);
    }
    if (column_.showsActions) {
        actions_ = buildActions(state);
        stack->addWidget(actions_);
    }
    stack->addStretch(1);
}

QWidget* CompareResultColumn::buildHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    row->addWidget(new ProviderDot(color_, column_.glows), 0, Qt::AlignVCenter);
    auto* name = compareLabel(column_.providerName, CompareFonts::labelLarge(), CompareColors::fg1,
                              "compareColumnName");
    row->addWidget(name, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addSpacing(4);
    if (column_.durationText) {
        row->addWidget(compareLabel(*column_.durationText, CompareFonts::caption(), CompareColors::fg3,
                                    "compareColumnDuration"),
                       0, Qt::AlignVCenter);
    }
    return header;
}

QWidget* CompareResultColumn::buildFailurePanel(WorkspaceState& state)
{
    auto* panel = new CompareTintedPanel(CompareColors::error, 0.06, 0.25, 8);
    panel->setObjectName(QStringLiteral("compareFailurePanel"));
    auto* stack = new QVBoxLayout(panel);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(0);
    stack->addWidget(new PillBadge(Presentation::failureBadge(column_.failureIsAuth), CompareColors::error), 0,
                     Qt::AlignLeft);
    stack->addSpacing(8);
    auto* message = compareLabel(*column_.failureMessage, CompareFonts::codeSmall(), CompareColors::fg2,
                                 "compareFailureMessage");
    message->setWordWrap(true);
    stack->addWidget(message);
    stack->addSpacing(10);
    // In a narrow column (three at 960 x 540) the note goes under the button,
    // and wraps, rather than squeeze the button's title or cut the note.
    auto* rowHolder = new QWidget;
    rowHolder->setObjectName(QStringLiteral("compareFailureActions"));
    auto* row = new WrappingRowLayout(rowHolder, 8);
    // Only a sign-in failure gets a button. It leads to the Providers screen and does not retry
    // the request.
    if (column_.failureIsAuth) {
        reconnect_ = new StyledButton(QStringLiteral("Reconnect"), std::make_unique<SurfaceButtonStyle>());
        // The lambda holds a plain pointer, so the workspace state has to outlive this column.
        // Passing the column as the connection's context ends the connection when the column is
        // destroyed.
        WorkspaceState* target = &state;
        connect(reconnect_, &QAbstractButton::clicked, this,
                [target] { target->setScreen(WorkspaceScreen::Providers); });
        row->addWidget(reconnect_);
    }
    auto* unaffected = compareLabel(QStringLiteral("other columns unaffected"), CompareFonts::caption(),
                                    CompareColors::fg3, "compareFailureNote");
    unaffected->setWordWrap(true);
    row->addWidget(unaffected);
    stack->addWidget(rowHolder);
    return panel;
}

QWidget* CompareResultColumn::buildActions(WorkspaceState& state)
{
    auto* actions = new QWidget;
    actions->setObjectName(QStringLiteral("compareActions"));
    // A plain QBoxLayout is used because its direction can be changed later: placeActions() turns
    // this row into a stack when the column is too narrow.
    actionsLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, actions);
    actionsLayout_->setContentsMargins(0, 0, 0, 0);
    actionsLayout_->setSpacing(8);
    WorkspaceState* target = &state;
    if (column_.showsPreferredMark) {
        preferredMark_ = compareLabel(QStringLiteral("\u2713 Preferred"), CompareFonts::labelMedium(),
                                      CompareColors::signal, "comparePreferredMark");
        actionsLayout_->addWidget(preferredMark_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    }
    if (column_.showsPreferButton) {
        prefer_ = new StyledButton(QStringLiteral("Prefer this"), std::make_unique<SurfaceButtonStyle>());
        prefer_->setObjectName(QStringLiteral("comparePrefer"));
        prefer_->setEnabled(column_.preferEnabled);
        // The identifier is copied into the handler. A column without one may still show the
        // button, but its click then does nothing.
        const std::optional<QString> id = column_.providerID;
        connect(prefer_, &QAbstractButton::clicked, this, [target, id] {
            if (id) {
                target->compare().preferCompareOutput(*id);
            }
        });
        actionsLayout_->addWidget(prefer_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    }
    if (column_.showsCopy) {
        copy_ = new StyledButton(column_.copyLabel, std::make_unique<GhostButtonStyle>());
        copy_->setObjectName(QStringLiteral("compareCopyOutput"));
        // It replaces the clipboard: pressed only where the user puts the keys.
        markConsequential(*copy_);
        // Copying passes the request's identifier, so the text is looked up by the workspace state
        // at the click and is not read from this widget.
        const Uuid requestID = column_.result.requestID;
        connect(copy_, &QAbstractButton::clicked, this, [target, requestID] { target->copyOutput(requestID); });
        actionsLayout_->addWidget(copy_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    }
    if (column_.showsSaveAsPrompt) {
        saveAsPrompt_ = new StyledButton(QStringLiteral("Save as Prompt"), std::make_unique<SurfaceButtonStyle>());
        saveAsPrompt_->setObjectName(QStringLiteral("compareSaveAsPrompt"));
        // Saving, unlike copying, takes a whole copy of the result along, so the click hands over
        // exactly what this column was built from.
        const SessionResult result = column_.result;
        connect(saveAsPrompt_, &QAbstractButton::clicked, this,
                [target, result] { target->savePrompt().captureWorkspaceResult(result); });
        actionsLayout_->addWidget(saveAsPrompt_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    }
    actionsLayout_->addStretch(1);
    return actions;
}

bool CompareResultColumn::actionsInOneRow() const
{
    return actionsLayout_ && actionsLayout_->direction() == QBoxLayout::LeftToRight;
}

void CompareResultColumn::placeActions()
{
    if (!actionsLayout_) {
        return;
    }
    // Adds up the size hints of the parts that exist, plus a gap of 8 between neighbours. Hints
    // are used rather than current widths because they do not depend on the present direction, so
    // the answer cannot flip back and forth.
    int needed = 0;
    int count = 0;
    for (QWidget* part : std::initializer_list<QWidget*>{preferredMark_, prefer_, copy_, saveAsPrompt_}) {
        if (part) {
            needed += part->sizeHint().width();
            ++count;
        }
    }
    needed += 8 * std::max(count - 1, 0);
    // The 28 is the column's left and right margin of 14 each. Parts of 90, 110 and 120 need 320 +
    // 16 = 336: a column 364 wide leaves exactly 336 and keeps the row, while one 363 wide stacks
    // them. The 8 and the 28 must stay equal to the layout spacing and margins set at
    // construction.
    const auto direction = needed <= width() - 28 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (actionsLayout_->direction() != direction) {
        actionsLayout_->setDirection(direction);
    }
}

void CompareResultColumn::resizeEvent(QResizeEvent* event)
{
    // The direction is decided on resizing, which also covers the first size a new column gets
    // from the grid.
    QWidget::resizeEvent(event);
    placeActions();
}

void CompareResultColumn::showHighlight(bool on, const QSet<QString>& distinctive)
{
    // A column that shows bars, or a failure without an answer, has no text to mark.
    if (!output_) {
        return;
    }
    const bool lines = on && column_.providerID.has_value();
    // The set matters only while lines are shown. A new column built with the highlight on already
    // has its lines but an empty set, so the first non-empty set passes this check and gets its
    // marks, while an empty one has nothing to add.
    if (lines == highlighted_ && (!lines || distinctive == distinctive_)) {
        return;
    }
    setShowsLines(lines);
    // Turning the highlight off empties the stored set before the ranges are worked out, so the
    // earlier lines are not carried into the marks.
    distinctive_ = lines ? distinctive : QSet<QString>();
    QList<SelectableTextBlock::Run> runs;
    // The ranges are positions in the text the block holds, so they are taken from output_->text()
    // itself and not from the result.
    for (const Presentation::LineRange& range : Presentation::distinctiveRanges(output_->text(), distinctive_)) {
        runs.append(SelectableTextBlock::Run{range.start, range.length});
    }
    output_->setLineMarks(std::move(runs), compareTint(color_, 0.15), 3);
}

void CompareResultColumn::setShowsLines(bool lines)
{
    // Repeated calls must be cheap, because a change of the line breaking lays a possibly long
    // text out again. Past this check output_ has to exist: the constructor calls this after
    // making it, and showHighlight() returns early without it.
    if (lines == highlighted_) {
        return;
    }
    highlighted_ = lines;
    // One text per line, each inset on its own mark, two points apart.
    output_->setBreaksAtEveryNewline(lines);
    output_->setExtraLineSpacing(lines ? 2 : 0);
    output_->setContentsMargins(lines ? 2 : 0, 0, lines ? 2 : 0, 0);
}

void CompareResultColumn::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The preferred column is told apart by its border alone, which takes the provider's colour at
    // 40 percent; the fill is the same for every column.
    const QColor border = column_.preferred ? kit::withOpacity(color_.resolve(*this), 0.4)
                                            : CompareColors::glassBorder.resolve(*this);
    kit::drawCard(painter, rect(), 6, CompareColors::glass.resolve(*this), border);
}

// MARK: screen

CompareScreenView::CompareScreenView(CompareState& compare, WorkspaceState& state, QWidget* parent)
    : QWidget(parent), compare_(compare), state_(state)
{
    setObjectName(QStringLiteral("compareScreen"));
    auto* screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 28);
    screen->setSpacing(0);

    auto* headerBand = new QWidget;
    auto* headerRow = new QHBoxLayout(headerBand);
    headerRow->setContentsMargins(kCompareSideMargin, 20, kCompareSideMargin, 8);
    headerRow->setSpacing(12);
    const QString subtitle =
        QStringLiteral("Run the current revision across selected providers. Prefer an output after every column "
                       "succeeds.");
    header_ = new WorkspaceScreenHeader(QStringLiteral("Compare"), subtitle);
    header_->setObjectName(QStringLiteral("compareTitle"));
    header_->setAccessibleName(QStringLiteral("Compare"));
    header_->setAccessibleDescription(subtitle);
    // In a window at its narrowest the subtitle wraps beside Run All rather
    // than widening the screen under the scroll bar.
    header_->setTextWraps();
    headerRow->addWidget(header_, 1, Qt::AlignBottom);
    // The button starts without a title; refreshHeader() supplies the title and the enabled state
    // from the workspace state.
    runAll_ = new StyledButton(QString(), std::make_unique<NeonButtonStyle>());
    runAll_->setObjectName(QStringLiteral("compareRunAll"));
    setPlainToolTip(*runAll_, QStringLiteral("Execute one captured revision across all selected providers."));
    connect(runAll_, &QAbstractButton::clicked, this, [this] { compare_.startCompare(); });
    startsWork(*runAll_);
    headerRow->addWidget(runAll_, 0, Qt::AlignBottom);
    screen->addWidget(headerBand);

    screen->addWidget(workspaceScreenBand(buildControls(), 10, 0, kCompareSideMargin));

    checkNotice_ = compareLabel(QString(), CompareFonts::caption(), CompareColors::fg2, "compareCheckNotice");
    checkNotice_->setWordWrap(true);
    // The band is kept as a member so that refreshNotice() can hide it whole; hiding just the
    // label would leave the band's spacing behind.
    noticeBand_ = workspaceScreenBand(checkNotice_, 10, 0, kCompareSideMargin);
    screen->addWidget(noticeBand_);

    provenanceBand_ = new QWidget;
    // An empty slot: refreshProvenance() puts a view in here and takes it out again, so its place
    // above the board stays fixed.
    provenanceSlot_ = new QVBoxLayout(provenanceBand_);
    provenanceSlot_->setContentsMargins(kCompareSideMargin, 12, kCompareSideMargin, 0);
    screen->addWidget(provenanceBand_);

    auto* boardBand = new QWidget;
    boardBand->setObjectName(QStringLiteral("compareBoard"));
    grid_ = new QGridLayout(boardBand);
    grid_->setContentsMargins(kCompareSideMargin, 14, kCompareSideMargin, 0);
    grid_->setHorizontalSpacing(12);
    grid_->setVerticalSpacing(12);
    screen->addWidget(boardBand);

    footnote_ = compareLabel(QString(), CompareFonts::caption(), CompareColors::fg3, "compareFootnote");
    footnote_->setWordWrap(true);
    screen->addWidget(workspaceScreenBand(footnote_, 10, 0, kCompareSideMargin));
    screen->addStretch(1);

    // For these sources a function turns the changed field into a mask of parts, and a field that
    // maps to 0 redraws nothing. A new field that affects the screen must be added to its
    // function, or the screen keeps showing the old value.
    redraw_.follow(state_, &WorkspaceState::changed, &CompareScreenView::partsFor);
    redraw_.follow(state_.requests(), &WorkspaceRequestEngine::changed, &CompareScreenView::requestPartsFor);
    redraw_.follow(compare_, &CompareState::changed, &CompareScreenView::comparePartsFor);
    // A text waiting to replace the session holds the screen's actions.
    redraw_.follow(state_.sessionState(), &SessionState::changed, [](SessionState::Field field) {
        return field == SessionState::Field::PendingSessionOpen ? unsigned(Header) : 0U;
    });
    ProviderRegistry& registry = state_.registry();
    // A change in the registry leaves the board and the provenance alone; it touches what depends
    // on which providers can run.
    const auto registryChanged = [this] { redraw_.schedule(Header | Chips | Notice | Footnote); };
    connect(&registry, &ProviderRegistry::statusesChanged, this, registryChanged);
    connect(&registry, &ProviderRegistry::isScanningChanged, this, registryChanged);
    connect(&registry, &ProviderRegistry::hasScannedChanged, this, registryChanged);
    VerdictStore& verdicts = state_.verdictStore();
    connect(&verdicts, &VerdictStore::verdictsChanged, this, [this] { redraw_.schedule(Footnote); });
    connect(&verdicts, &VerdictStore::storageHealthChanged, this, [this] { redraw_.schedule(Footnote); });
    connect(&verdicts, &VerdictStore::runsChanged, this, [this] { redraw_.schedule(Board); });

    // The first draw has to come last, since the refresh methods use the widgets built above
    // without checking that they exist.
    redraw_.refreshNow(Everything);
}

CompareScreenView::~CompareScreenView() = default;

void CompareScreenView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The selection is prepared at every showing and not at construction, so a screen that was
    // built but not yet shown does not touch it. A resulting change comes back through
    // comparePartsFor().
    compare_.prepareCompareSelection();
}

QWidget* CompareScreenView::buildControls()
{
    auto* controls = new QWidget;
    auto* stack = new QVBoxLayout(controls);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    first->addWidget(buildPromptField(), 1, Qt::AlignVCenter);
    copyPrompt_ = new StyledButton(QStringLiteral("Copy Prompt"), std::make_unique<SurfaceButtonStyle>());
    copyPrompt_->setObjectName(QStringLiteral("compareCopyPrompt"));
    connect(copyPrompt_, &QAbstractButton::clicked, this, [this] { state_.copyPrompt(); });
    first->addWidget(copyPrompt_, 0, Qt::AlignVCenter);
    stack->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    // The chips get a layout of their own, empty at first, so refreshChips() can remove and add
    // them without disturbing the toggle on the same line.
    chipRow_ = new QHBoxLayout;
    chipRow_->setSpacing(8);
    second->addLayout(chipRow_);
    second->addStretch(1);
    second->addSpacing(4);
    second->addWidget(compareLabel(QStringLiteral("differences"), CompareFonts::labelMedium(), CompareColors::fg2),
                      0, Qt::AlignVCenter);
    // The toggle starts from the stored setting. Later changes go both ways: a user's switch
    // writes to the compare state, and refreshHighlight() brings the state's value back to the
    // toggle.
    highlight_ = new NeonToggle(compare_.compareDiffEnabled());
    highlight_->setObjectName(QStringLiteral("compareHighlightToggle"));
    highlight_->setAccessibleName(QStringLiteral("Highlight output differences"));
    onUserToggle(*highlight_, [this](bool on) { compare_.setCompareDiffEnabled(on); });
    second->addWidget(highlight_, 0, Qt::AlignVCenter);
    stack->addLayout(second);
    return controls;
}

QWidget* CompareScreenView::buildPromptField()
{
    auto* box = new RoundedSurface;
    box->setObjectName(QStringLiteral("comparePromptField"));
    box->setFill(CompareColors::depth);
    box->setOutline(CompareColors::fg4);
    box->setRadius(6);
    auto* inset = new QVBoxLayout(box);
    // The editor keeps a margin of four points around its text.
    inset->setContentsMargins(8, 4, 8, 4);
    auto* container = new QWidget(box);
    inset->addWidget(container);
    // The editor is attached to the session's own revision editor, so typing here edits the
    // session's revision and there is no text to copy back before a run.
    editor_ = DraftTextEditor::attach(container, state_.sessionState().revisionEditor());
    editor_->setColors(ScrivletWorkspaceTheme::editorColors);
    editor_->setObjectName(QStringLiteral("comparePrompt"));
    editor_->setAccessibleName(QStringLiteral("Editable prompt revision"));
    // The ring belongs to the rounded box while the keys belong to the editor inside it; the proxy
    // passes focus given to the box on to the editor.
    box->setFocusProxy(editor_);
    rizidezaFocusRing(box, 6);
    editor_->setFont(CompareFonts::bodySmall());
    // A single-line field: Return and Enter type no line break (Ctrl+Return
    // is the window's). A prompt that has line breaks keeps them byte for
    // byte and shows each of its lines, up to a few; its scroll bar marks
    // the lines beyond those.
    editor_->setKeyRoute([](QKeyEvent* event, bool hasMarkedText) {
        // True keeps the key from the editor. Return with Shift is held back as well, but Return
        // with Ctrl is let through, and so is Return during input-method composition, where it
        // confirms the marked text.
        const bool lineBreakKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        return lineBreakKey && !hasMarkedText && !event->modifiers().testFlag(Qt::ControlModifier);
    });
    // Nor does it type a tab: Tab and Shift+Tab leave it, as they leave any one-line field.
    editor_->setTabChangesFocus(true);
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_->setVerticalScrollBar(new WorkspaceScrollBar(Qt::Vertical));
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(editor_->document(), &QTextDocument::contentsChanged, this, &CompareScreenView::fitPromptField);
    // The text may already be in the document, which sends no change signal, so the first height
    // is worked out by hand.
    fitPromptField();
    placeholder_ = new KitText(QStringLiteral("Editable prompt revision"), CompareFonts::bodySmall(),
                               CompareColors::fg3, box);
    placeholder_->setObjectName(QStringLiteral("comparePromptPlaceholder"));
    // The placeholder lies over the editor; without this a click on it would not reach the text
    // field below.
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // No layout manages this label. 13 is the inset of 8, the editor's margin of 4 and one more
    // point; 9 is 4 + 4 + 1. Changing the inset above means moving the label too.
    placeholder_->move(13, 9);
    placeholder_->resize(placeholder_->sizeHint());
    placeholder_->raise();
    return box;
}

void CompareScreenView::fitPromptField()
{
    QTextDocument* document = editor_->document();
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    double linesHeight = 0;
    int lines = 0;
    bool more = false;
    // Counts laid-out lines across the paragraphs and stops at the first one beyond the limit, so
    // a very long prompt costs no more than its first few lines. A block that has not been laid
    // out would report no lines, hence the call that forces its layout.
    for (QTextBlock block = document->begin(); block.isValid() && !more; block = block.next()) {
        layout->blockBoundingRect(block);  // lays the block out
        const QTextLayout* blockLines = block.layout();
        for (int line = 0; line < blockLines->lineCount(); ++line, ++lines) {
            // The check comes before the line is added: exactly six lines all fit and leave more
            // false, and a seventh sets it without adding its height.
            if (lines == kPromptLinesShown) {
                more = true;
                break;
            }
            linesHeight += blockLines->lineAt(line).height();
        }
    }
    if (lines == 0) {
        // With no laid-out line to measure, one line of the editor's font keeps the field from
        // collapsing.
        linesHeight = QFontMetricsF(editor_->font()).lineSpacing();
    }
    // The document's margin above the lines and, when they all fit, below
    // them, where the next line would otherwise show cut through.
    const double margins = (more ? 1 : 2) * document->documentMargin();
    // Two lines of 16 with a document margin of 4 give 32 + 8 + 2 = 42. Eight such lines stop at
    // six and give 96 + 4 + 1 = 101, with the bottom margin left out.
    const int height = static_cast<int>(std::ceil(linesHeight + margins)) + (more ? 1 : 2);
    // Typing within a line leaves the height as it is, and skipping the call then spares the whole
    // screen a new layout on each keystroke.
    if (editor_->minimumHeight() != height || editor_->maximumHeight() != height) {
        editor_->setFixedHeight(height);
    }
}

unsigned CompareScreenView::partsFor(WorkspaceState::Field field)
{
    using Field = WorkspaceState::Field;
    switch (field) {
    case Field::Session: return Header | Provenance | Board | Footnote;
    case Field::IsTerminating: return Header;
    default: return 0;
    }
}

unsigned CompareScreenView::requestPartsFor(WorkspaceRequestEngine::Field field)
{
    using RequestField = WorkspaceRequestEngine::Field;
    // The cases are listed without a default so that a compiler can warn when a new field is not
    // handled; the return after the switch covers values outside the enumeration.
    switch (field) {
    case RequestField::DecisionSubmissionIDs: return Provenance | Board | Footnote;
    case RequestField::PendingRevisionReplacement: return Header;
    case RequestField::CancellingImprovements: return 0;
    }
    return 0;
}

unsigned CompareScreenView::comparePartsFor(CompareState::Field field)
{
    using CompareField = CompareState::Field;
    switch (field) {
    case CompareField::CompareSelection: return Header | Chips | Board | Footnote;
    // New outcomes change the columns and also which lines differ between them, so the highlight
    // is named here too, even though refresh() runs it after any board redraw.
    case CompareField::CompareOutcomes: return Provenance | Board | Highlight;
    case CompareField::ComparePreferredID:
    case CompareField::CompareSubmissionID: return Provenance | Board | Footnote;
    // A column made while the highlight is on starts in its lines.
    case CompareField::CompareDiffEnabled: return Board | Highlight;
    case CompareField::CompareRunning: return Header | Board | Footnote;
    case CompareField::CompareTask: return 0;
    }
    return 0;
}

void CompareScreenView::refresh(unsigned parts)
{
    // The order counts for the board and the highlight: new columns must exist before they can be
    // marked. The other parts do not depend on each other.
    if (parts & Header) {
        refreshHeader();
    }
    if (parts & Chips) {
        refreshChips();
    }
    if (parts & Notice) {
        refreshNotice();
    }
    if (parts & Provenance) {
        refreshProvenance();
    }
    if (parts & Board) {
        // A batch the user starts comes into view with Run All's word for
        // it, and so does its end while the board is in view.
        const bool running = compare_.compareRunning();
        // shownRunning_ is empty until the first board draw, so opening the screen during a batch
        // is not taken for a start and scrolls nothing. Later draws compare the two values: false
        // to true reveals the board, true to false does so if it was in view, and no change does
        // nothing.
        const std::optional<bool> before = std::exchange(shownRunning_, running);
        QWidget& board = *grid_->parentWidget();
        // Visibility is measured before the board is redrawn, because replacing its cells can
        // change its size and position.
        const bool inView = !board.visibleRegion().isEmpty();
        refreshBoard();
        if (before && running != *before && (running || inView)) {
            revealStartedRequest(*runAll_, board);
        }
    }
    // A board redraw alone also brings the highlight, as columns made anew carry no marks yet.
    if (parts & (Board | Highlight)) {
        refreshHighlight();
    }
    if (parts & Footnote) {
        refreshFootnote();
    }
}

void CompareScreenView::refreshHeader()
{
    runAll_->setTitle(Presentation::runAllTitle(state_));
    runAll_->setEnabled(!Presentation::runAllDisabled(state_));
    // The placeholder sits in the prompt field but is handled with the header, since a session
    // change asks for the header and the prompt may have become empty or stopped being so.
    placeholder_->setVisible(state_.prompt().isEmpty());
}

void CompareScreenView::refreshChips()
{
    const QList<Presentation::Chip> next = Presentation::chips(state_);
    // With the same number of chips the buttons are kept and given new values, which preserves the
    // keyboard focus. A different number, say three becoming four, replaces them all.
    if (next.size() != chips_.size()) {
        for (CompareProviderChip* chip : std::as_const(chips_)) {
            chip->hide();
            chipRow_->removeWidget(chip);
            // Deletion waits for the event loop because a chip may still be inside its own click;
            // hiding it and taking it out of the row makes it vanish at once.
            chip->deleteLater();
        }
        chips_.clear();
        for (const Presentation::Chip& chip : next) {
            auto* button = new CompareProviderChip(chip);
            // The identifier is read from the chip at the click, not captured here: setChip() may
            // later give the same button another provider.
            connect(button, &QAbstractButton::clicked, this,
                    [this, button] { compare_.toggleCompareProvider(button->chip().provider.id); });
            chipRow_->addWidget(button, 0, Qt::AlignVCenter);
            chips_.append(button);
        }
        return;
    }
    for (qsizetype index = 0; index < next.size(); ++index) {
        chips_[index]->setChip(next[index]);
    }
}

void CompareScreenView::refreshNotice()
{
    const std::optional<QString> notice = state_.providerCheckNotice();
    noticeBand_->setVisible(notice.has_value());
    if (notice) {
        checkNotice_->setText(*notice);
    }
}

void CompareScreenView::refreshProvenance()
{
    std::optional<WorkspaceSubmissionProvenance> next;
    if (Presentation::showsProvenance(state_)) {
        next = Presentation::provenance(state_);
    }
    if (next == shownProvenance_ && (provenance_ != nullptr) == next.has_value()) {
        return;
    }
    shownProvenance_ = next;
    // Read before the old view is let go. The state passes directly from one view to the next; if
    // there was no view in between, the new one starts collapsed.
    const bool expanded = provenance_ && provenance_->isExpanded();
    if (provenance_) {
        provenance_->hide();
        provenanceSlot_->removeWidget(provenance_);
        provenance_->deleteLater();
        provenance_ = nullptr;
    }
    provenanceBand_->setVisible(next.has_value());
    if (next) {
        provenance_ = new WorkspaceSubmissionProvenanceView(*next);
        // The disclosure stays as the user left it.
        provenance_->setExpanded(expanded);
        provenanceSlot_->addWidget(provenance_);
    }
}

void CompareScreenView::clearBoard()
{
    for (QWidget* cell : std::as_const(cells_)) {
        // A cell may hold the button whose click brought us here.
        cell->hide();
        grid_->removeWidget(cell);
        cell->deleteLater();
    }
    // The lists below and pruned_ point to the same widgets as cells_, so they are emptied
    // together; a pointer left in one of them would dangle once the deferred deletion has run.
    cells_.clear();
    resultColumns_.clear();
    placeholders_.clear();
    pruned_ = nullptr;
}

void CompareScreenView::refreshBoard()
{
    Presentation::Board next = Presentation::board(state_);
    // boardDrawn_ is needed beside the comparison: a first board that happens to equal the initial
    // value of shown_ would otherwise never be drawn.
    if (boardDrawn_ && next == shown_) {
        return;
    }
    const Presentation::Board previous = std::exchange(shown_, std::move(next));
    const bool first = !std::exchange(boardDrawn_, true);
    const auto place = [this](QWidget* cell, qsizetype index) {
        const int columns = shown_.columns;
        // Fills row by row: with three columns, index 4 goes to row 1, column 1. It reads shown_,
        // which must already hold the new board, and needs at least one column there.
        grid_->addWidget(cell, static_cast<int>(index / columns), static_cast<int>(index % columns), Qt::AlignTop);
    };

    // The same batch with as many columns: only the columns that changed are made again.
    if (!first && previous.kind == Presentation::Board::Kind::Results && shown_.kind == previous.kind
        && shown_.columns == previous.columns && shown_.results.size() == previous.results.size()) {
        // Results are matched by position. Keeping the unchanged columns preserves their scroll
        // position, text selection and focus while another provider's answer comes in.
        for (qsizetype index = 0; index < shown_.results.size(); ++index) {
            if (shown_.results[index] == previous.results[index]) {
                continue;
            }
            CompareResultColumn* old = resultColumns_[index];
            auto* column = new CompareResultColumn(state_, shown_.results[index]);
            old->hide();
            grid_->removeWidget(old);
            old->deleteLater();
            place(column, index);
            resultColumns_[index] = column;
            // The new column takes the old one's place in both lists, so position still leads to
            // the right widget and the next clearBoard() does not touch a deleted one.
            cells_[cells_.indexOf(old)] = column;
        }
        return;
    }

    clearBoard();
    for (int column = 0; column < 3; ++column) {
        // A grid layout remembers the settings of columns it no longer uses. Going from three
        // columns to two, the third would go on claiming a share of the width unless its stretch
        // and minimum width were set back to 0.
        grid_->setColumnStretch(column, column < shown_.columns ? 1 : 0);
        grid_->setColumnMinimumWidth(column, column < shown_.columns ? 10 : 0);
    }
    switch (shown_.kind) {
    case Presentation::Board::Kind::Results:
        for (qsizetype index = 0; index < shown_.results.size(); ++index) {
            auto* column = new CompareResultColumn(state_, shown_.results[index]);
            place(column, index);
            resultColumns_.append(column);
            cells_.append(column);
        }
        break;
    case Presentation::Board::Kind::Pruned:
        pruned_ = compareLabel(QStringLiteral("Retained outputs unavailable \u2014 this batch was pruned. Run All "
                                              "submits the current revision."),
                               CompareFonts::bodySmall(), CompareColors::fg2, "comparePrunedNotice");
        pruned_->setWordWrap(true);
        // The notice spans all the columns of the board, so it wraps at the full width and not in
        // the first column.
        grid_->addWidget(pruned_, 0, 0, 1, shown_.columns, Qt::AlignTop);
        cells_.append(pruned_);
        break;
    case Presentation::Board::Kind::Placeholders:
        for (qsizetype index = 0; index < shown_.placeholders.size(); ++index) {
            auto* column = new ComparePlaceholderColumn(shown_.placeholders[index]);
            place(column, index);
            placeholders_.append(column);
            cells_.append(column);
        }
        break;
    }
}

void CompareScreenView::refreshHighlight()
{
    showChecked(*highlight_, compare_.compareDiffEnabled());
    const bool on = compare_.compareDiffEnabled();
    for (CompareResultColumn* column : std::as_const(resultColumns_)) {
        const std::optional<QString>& id = column->column().providerID;
        // A column without a provider identifier gets an empty set, and with the highlight off the
        // distinctive lines are not asked for at all. showHighlight() itself skips columns where
        // nothing changed, so this loop may run after every board redraw.
        column->showHighlight(on, on && id ? compare_.distinctiveLines(*id) : QSet<QString>());
    }
}

void CompareScreenView::refreshFootnote()
{
    footnote_->setText(Presentation::footnoteText(state_));
}

} // namespace scrivlet
