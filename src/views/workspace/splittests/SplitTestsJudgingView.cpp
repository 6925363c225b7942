/*
 * Shows one split test for judging: its provenance, a banner for the verdict or a failure, two
 * answer cards, a tie button and a note. SplitTestsJudgingView draws from a presentation value
 * computed from the workspace state. Its refresh compares the new value with the one last drawn
 * and rebuilds just the parts that differ; a changed card is replaced by a new one. Clicks are
 * passed on to the state or the host, so a change appears here once refresh is called again.
 * Banners are rebuilt before cards, because a new banner takes the keys from buttons on cards
 * about to go.
 */
#include "views/workspace/splittests/SplitTestsJudgingView.h"

#include "components/FocusRing.h"
#include "services/workspace/splittests/SplitTestsState.h"

#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/SelectableTextBlock.h"
#include "components/StyledButton.h"
#include "components/WrappingRow.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/workspace/WorkspaceViews.h"
#include "services/workspace/WorkspaceState.h"
#include "views/workspace/WorkspaceResultViews.h"
#include "views/workspace/WorkspaceSymbols.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace scrivlet {

namespace {

namespace JudgingColors = ScrivletWorkspaceTheme::Colors;
namespace JudgingFonts = ScrivletWorkspaceTheme::Fonts;

constexpr int kJudgingSideMargin = 24;
constexpr int kOutputMaxHeight = 280;
constexpr double kDimmedOpacity = 0.55;

// A rounded box in a tint: the banners' and the failure message's background.
class TintedBox final : public QWidget {
public:
    TintedBox(AdaptiveColor tint, double fill, double radius) : tint_(tint), fill_(fill), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor tint = tint_.resolve(*this);
        kit::fillRoundedRect(painter, rect(), radius_, kit::withOpacity(tint, fill_));
        kit::strokeRoundedRect(painter, rect(), radius_, kit::withOpacity(tint, 0.3), 1.0);
    }

private:
    AdaptiveColor tint_;
    double fill_;
    double radius_;
};

// "Output A": the slot's stand-in for a name while the test is blind.
class HiddenSlotCapsule final : public QWidget {
public:
    explicit HiddenSlotCapsule(QString text) : text_(std::move(text))
    {
        // The text is painted, not held by a label, so a screen reader would find no words here
        // without this name.
        setAccessibleName(text_);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(JudgingFonts::labelSmall());
        // Adds 9 points at each side and 2 above and below, as the text is drawn centred: a text
        // 60 wide gives a capsule 78 wide.
        return QSize(metrics.horizontalAdvance(text_) + 18, metrics.height() + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor fg3 = JudgingColors::fg3.resolve(*this);
        const double radius = kit::capsuleRadius(rect());
        kit::fillRoundedRect(painter, rect(), radius, kit::withOpacity(fg3, 0.18));
        kit::strokeRoundedRect(painter, rect(), radius, kit::withOpacity(fg3, 0.4), 1.0);
        painter.setFont(JudgingFonts::labelSmall());
        painter.setPen(JudgingColors::fg2.resolve(*this));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
    }

private:
    QString text_;
};

// The output, scrolling inside the card past 280 points.
class OutputScroll final : public QScrollArea {
public:
    explicit OutputScroll(SelectableTextBlock* text) : text_(text)
    {
        // The scroll area owns the text from here on, so text_ stays valid as long as the area
        // holds it. setWidget also turns the text's background fill on, so the fill must be
        // switched off after this call.
        setWidget(text);
        // Tab reaches it, for the keys that scroll a long answer.
        rizidezaFocusRing(this, 4);
        // The scroll area paints its widget's background by default; the card shows through instead.
        text->setAutoFillBackground(false);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Tells the layout to ask heightForWidth; without it the area would get a height that
        // ignores how the text wraps.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // The scroll bar's width is taken off whether or not it shows, so the text is not measured
        // wider than it is beside the bar. At 300 wide with a bar of 14 the text is measured at
        // 286: a height of 190 is kept, one of 900 becomes 280.
        return std::min(kOutputMaxHeight, text_->heightForWidth(width - verticalScrollBar()->sizeHint().width()));
    }
    QSize sizeHint() const override { return QSize(200, heightForWidth(width() > 0 ? width() : 300)); }

private:
    SelectableTextBlock* text_;
};

// A banner: a symbol and a sentence in a tinted frame, its buttons at the trailing end.
// The banner's mark and sentence, asking for the room of the sentence on one
// line: where the banner has it, the sentence reads on one line beside the
// buttons; where it has less, it wraps on a line of its own.
class JudgingBannerLead final : public QWidget {
public:
    JudgingBannerLead(WorkspaceSymbolView* mark, KitText* sentence) : mark_(mark), sentence_(sentence)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 10, 0);
        row->setSpacing(10);
        row->addWidget(mark, 0, Qt::AlignVCenter);
        row->addWidget(sentence, 1, Qt::AlignVCenter);
    }

    QSize sizeHint() const override
    {
        const QMargins margins = layout()->contentsMargins();
        const int line = static_cast<int>(
            std::ceil(QFontMetricsF(sentence_->font()).horizontalAdvance(sentence_->text())));
        const int width = margins.left() + mark_->sizeHint().width() + layout()->spacing() + line + 1 + margins.right();
        return {width, heightForWidth(width)};
    }

private:
    WorkspaceSymbolView* mark_;
    KitText* sentence_;
};

QWidget* judgingBanner(const QString& symbol, const QString& text, AdaptiveColor tint,
                       const QList<StyledButton*>& buttons)
{
    auto* banner = new TintedBox(tint, 0.06, 12);
    // Too narrow for the sentence beside the buttons, the buttons go under
    // it: a text squeezed beside them would have no room for a word.
    auto* row = new WrappingRowLayout(banner, 10);
    row->setContentsMargins(16, 12, 16, 12);
    auto* mark = new WorkspaceSymbolView(symbol, 12, tint);
    mark->setLineWidth(1.8);
    auto* sentence = new KitText(text, JudgingFonts::bodyMedium(), JudgingColors::fg1);
    sentence->setObjectName(QStringLiteral("splitTestsBannerText"));
    sentence->setWordWrap(true);
    row->addWidget(new JudgingBannerLead(mark, sentence));
    for (StyledButton* button : buttons) {
        row->addTrailingWidget(button);
    }
    return banner;
}

} // namespace

// MARK: column

SplitTestColumnView::SplitTestColumnView(WorkspaceState& state, SplitTestsPresentation::JudgingColumn column,
                                         QWidget* parent)
    : QWidget(parent), column_(std::move(column))
{
    // A card is built whole from its column and has no way to take another: SplitTestsJudgingView
    // makes a new card when the column changes. The pieces are stacked in reading order, from
    // header and status to body and buttons.
    setObjectName(QStringLiteral("splitTestsColumn") + slotLetter(column_.slot));
    markKeysGroup(*this);
    setMinimumHeight(220);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* header = buildHeader();
    header->setContentsMargins(14, 12, 14, 0);
    stack->addWidget(header);
    if (column_.result) {
        auto* status = new WorkspaceResultStatusView(*column_.result);
        status->setContentsMargins(14, 8, 14, 0);
        stack->addWidget(status);
    }
    buildBody(stack);
    // The stretch takes the spare height, so the buttons below sit at the bottom of a card made
    // taller by its neighbour.
    stack->addStretch(1);

    // A result that is not completed gets no copy button, even if it has some output.
    if (column_.result && column_.result->status == SessionResultStatus::Completed) {
        copy_ = new StyledButton(WorkspaceResultPresentation::copyLabel(*column_.result),
                                 std::make_unique<SurfaceButtonStyle>());
        // The click handler keeps the id, not the output, and asks the state for the copy by that
        // id when pressed. The state is held by a plain pointer, so it must outlive the card.
        const Uuid requestID = column_.result->requestID;
        WorkspaceState* target = &state;
        connect(copy_, &QAbstractButton::clicked, this, [target, requestID] { target->copyOutput(requestID); });
        // It replaces the clipboard: pressed only where the user puts the keys.
        markConsequential(*copy_);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(14, 0, 14, 10);
        row->addWidget(copy_, 0, Qt::AlignLeft);
        stack->addLayout(row);
    }
    if (column_.showsJudgeButton) {
        const QString letter = slotLetter(column_.slot);
        judge_ = new StyledButton(letter + QStringLiteral(" is better"), std::make_unique<NeonButtonStyle>());
        judge_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        judge_->setEnabled(column_.judgeEnabled);
        SplitTestsState* target = &state.splitTests();
        connect(judge_, &QAbstractButton::clicked, this, [target, letter] { target->judgeTest(letter); });
        markConsequential(*judge_);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(14, 0, 14, 12);
        row->addWidget(judge_);
        stack->addLayout(row);
    }

    // A widget holds one graphics effect, so dimming and glow can't be combined: a column that is
    // both dimmed and the winner is drawn dimmed. The effect covers the child widgets too, so the
    // whole card fades.
    if (column_.dimmed) {
        auto* fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(kDimmedOpacity);
        setGraphicsEffect(fade);
    } else if (column_.winner) {
        auto* glow = new QGraphicsDropShadowEffect(this);
        glow->setBlurRadius(10);
        glow->setOffset(0, 0);
        setGraphicsEffect(glow);
    }
}

double SplitTestColumnView::cardOpacity() const
{
    // A glow is an effect too, but this cast gives null for it, so a winning card reports 1.0 like
    // one with no effect.
    const auto* fade = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    return fade ? fade->opacity() : 1.0;
}

QWidget* SplitTestColumnView::buildHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (column_.hidden) {
        row->addWidget(new HiddenSlotCapsule(column_.headerText), 0, Qt::AlignVCenter);
    } else {
        row->addWidget(new PillBadge(column_.headerText, JudgingColors::fg2), 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    if (column_.durationText) {
        duration_ = new KitText(*column_.durationText, JudgingFonts::caption(), JudgingColors::fg3);
        // " · disclosed after verdict" goes on under the time where the card
        // is narrow, so the two cards fit side by side at the Workspace's
        // minimum width.
        duration_->setWordWrap(true);
        duration_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(duration_, 0, Qt::AlignVCenter);
    }
    return header;
}

void SplitTestColumnView::buildBody(QVBoxLayout* stack)
{
    auto* body = new QWidget;
    auto* pieces = new QVBoxLayout(body);
    pieces->setContentsMargins(14, 10, 14, 10);
    pieces->setSpacing(0);
    stack->addWidget(body);
    if (!column_.result) {
        auto* missing = new KitText(QStringLiteral("Retained output and provider attribution unavailable \u2014 this "
                                                   "slot is missing or was pruned."),
                                    JudgingFonts::bodySmall(), JudgingColors::fg2);
        missing->setWordWrap(true);
        pieces->addWidget(missing);
        return;
    }
    const SessionResult& result = *column_.result;
    // Output, running bars and failure message are tested one by one, not as alternatives: a
    // running result with partial output shows its text and, under it, the bars.
    if (!result.output.isEmpty()) {
        auto* text = new SelectableTextBlock(result.output, JudgingFonts::bodySmall(), JudgingColors::fg1);
        text->setObjectName(QStringLiteral("splitTestsOutput"));
        text->setExtraLineSpacing(4);
        output_ = new OutputScroll(text);
        output_->setAccessibleName(column_.outputName);
        pieces->addWidget(output_);
    }
    if (result.status == SessionResultStatus::Running) {
        running_ = new ShimmerBars(QStringLiteral("running\u2026"));
        pieces->addSpacing(4);
        pieces->addWidget(running_);
    }
    if (column_.failureMessage) {
        failure_ = new TintedBox(JudgingColors::error, 0.08, 6);
        auto* inset = new QVBoxLayout(failure_);
        inset->setContentsMargins(10, 10, 10, 10);
        auto* message = new KitText(*column_.failureMessage, JudgingFonts::codeSmall(), JudgingColors::error);
        message->setObjectName(QStringLiteral("splitTestsFailureMessage"));
        message->setWordWrap(true);
        inset->addWidget(message);
        pieces->addWidget(failure_);
    }
}

void SplitTestColumnView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    kit::fillRoundedRect(painter, card, 6, JudgingColors::glass.resolve(*this));
    const QColor border = column_.winner ? kit::withOpacity(JudgingColors::fg2.resolve(*this), 0.4)
                                         : JudgingColors::glassBorder.resolve(*this);
    kit::strokeRoundedRect(painter, card, 6, border, 1.0);
    // The glow follows the look the card is drawn in.
    if (auto* glow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect())) {
        const QColor color = kit::withOpacity(JudgingColors::fg2.resolve(*this), 0.18);
        // Changing the effect's colour from inside a paint asks for another draw. The comparison
        // ends this after one round, as the next paint finds the same colour.
        if (glow->color() != color) {
            glow->setColor(color);
        }
    }
}

// MARK: section

SplitTestsJudgingView::SplitTestsJudgingView(WorkspaceState& state, std::function<void()> startAgain, QWidget* parent)
    : QWidget(parent), state_(state), startAgain_(std::move(startAgain))
{
    // Lays out the fixed frame from top to bottom. The provenance and banner slots are layouts
    // whose widgets come and go, while the tie row and the note stay and are just shown or hidden.
    setObjectName(QStringLiteral("splitTestsJudging"));
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(kJudgingSideMargin, 0, kJudgingSideMargin, 0);
    stack_->setSpacing(0);

    provenanceSlot_ = new QVBoxLayout;
    provenanceSlot_->setContentsMargins(0, 12, 0, 0);
    stack_->addLayout(provenanceSlot_);
    bannerSlot_ = new QVBoxLayout;
    bannerSlot_->setContentsMargins(0, 0, 0, 0);
    stack_->addLayout(bannerSlot_);

    columnsRow_ = new QWidget;
    auto* columns = new QHBoxLayout(columnsRow_);
    columns->setContentsMargins(0, 12, 0, 0);
    columns->setSpacing(12);
    stack_->addWidget(columnsRow_);

    tieRow_ = new QWidget;
    auto* tieLine = new QHBoxLayout(tieRow_);
    tieLine->setContentsMargins(0, 10, 0, 0);
    tie_ = new StyledButton(QStringLiteral("Tie \u2014 no winner"), std::make_unique<SurfaceButtonStyle>());
    tie_->setObjectName(QStringLiteral("splitTestsTie"));
    // A tie goes through the same call as a win, with "tie" in place of the slot's letter.
    connect(tie_, &QAbstractButton::clicked, this, [this] { state_.splitTests().judgeTest(QStringLiteral("tie")); });
    markConsequential(*tie_);
    tieLine->addStretch(1);
    tieLine->addWidget(tie_);
    tieLine->addStretch(1);
    stack_->addWidget(tieRow_);

    noteRow_ = new QWidget;
    auto* noteLine = new QVBoxLayout(noteRow_);
    noteLine->setContentsMargins(0, 10, 0, 0);
    note_ = new KitText(QStringLiteral("Judging is available only for a live, unjudged batch with two successful "
                                       "outputs. Restored or incomplete results are display-only."),
                        JudgingFonts::caption(), JudgingColors::fg2);
    note_->setObjectName(QStringLiteral("splitTestsDisplayOnly"));
    note_->setWordWrap(true);
    noteLine->addWidget(note_);
    stack_->addWidget(noteRow_);
    refresh();
}

void SplitTestsJudgingView::refresh()
{
    SplitTestsPresentation::Judging next = SplitTestsPresentation::judging(state_);
    // drawn_ is needed for the first call, when shown_ is still a default value: a first
    // presentation equal to it would otherwise not be drawn. Later, an equal presentation leaves
    // every widget as it is, and with it the focus, text selection and scroll position.
    if (drawn_ && next == shown_) {
        return;
    }
    // shown_ must hold the new value before the helpers run, as refreshBanners reads it; previous
    // keeps the old one for the comparisons. drawn_ turns true here and stays so, which makes
    // first true in the first drawing call alone.
    const SplitTestsPresentation::Judging previous = std::exchange(shown_, std::move(next));
    const bool first = !std::exchange(drawn_, true);

    if (first || shown_.provenance != previous.provenance) {
        auto* view = new WorkspaceSubmissionProvenanceView(shown_.provenance);
        if (provenance_) {
            // The disclosure stays as the user left it.
            view->setExpanded(provenance_->isExpanded());
            // replaceWidget hands back the old layout item, which the caller has to delete. The
            // old view is a separate object and goes with deleteLater.
            delete provenanceSlot_->replaceWidget(provenance_, view);
            provenance_->deleteLater();
        } else {
            provenanceSlot_->addWidget(view);
        }
        provenance_ = view;
    }
    // These four are the fields refreshBanners reads; one used there but not compared here would
    // leave an outdated banner standing. The step comes before the columns, so refreshBanners
    // still finds the old cards, whose judge buttons may be about to go.
    if (first || shown_.verdictSlot != previous.verdictSlot || shown_.revealText != previous.revealText
        || shown_.showsFailureBanner != previous.showsFailureBanner || shown_.rerunDisabled != previous.rerunDisabled) {
        refreshBanners();
    }
    // The cards are compared one by one, so a change in A leaves B's scroll position and text
    // selection alone.
    if (first || shown_.a != previous.a) {
        columnA_ = replaceColumn(columnA_, shown_.a);
    }
    if (first || shown_.b != previous.b) {
        columnB_ = replaceColumn(columnB_, shown_.b);
    }
    tieRow_->setVisible(shown_.showsTieButton);
    tie_->setEnabled(shown_.tieEnabled);
    noteRow_->setVisible(shown_.showsDisplayOnlyNote);
}

SplitTestColumnView* SplitTestsJudgingView::replaceColumn(SplitTestColumnView* old,
                                                         const SplitTestsPresentation::JudgingColumn& column)
{
    auto* view = new SplitTestColumnView(state_, column);
    auto* row = static_cast<QHBoxLayout*>(columnsRow_->layout());
    if (old) {
        // The old card may hold the button whose click brought us here.
        old->hide();
        // The new card takes the old one's place in the row, so A stays before B. The returned
        // layout item belongs to the caller and is deleted at once, while the old card lives until
        // control is back in the event loop, after its button's click has ended.
        delete row->replaceWidget(old, view);
        old->deleteLater();
    } else {
        row->addWidget(view, 1);
    }
    // Both cards take the row's height, the taller one's, so their buttons
    // stand at one height; each card keeps its content at the top.
    row->setStretchFactor(view, 1);
    return view;
}

QWidget* SplitTestsJudgingView::firstAction() const
{
    // refreshBanners makes at most one of these two and clears both pointers before it does, so a
    // button of a removed banner is not returned.
    for (StyledButton* button : {insights_, back_}) {
        if (button && button->isEnabled()) {
            return button;
        }
    }
    for (SplitTestColumnView* column : {columnA_, columnB_}) {
        StyledButton* judge = column ? column->judgeButton() : nullptr;
        // Visibility is asked relative to the card, so the answer doesn't depend on whether the
        // window is on screen yet.
        if (judge && judge->isVisibleTo(column) && judge->isEnabled()) {
            return judge;
        }
    }
    // Null when no banner stands and neither card has an enabled judge button, so a caller must
    // test for it. The tie and copy buttons are not offered.
    return nullptr;
}

void SplitTestsJudgingView::refreshBanners()
{
    // hide takes the old banner off the screen at once, since deleteLater waits for the event
    // loop. The wait is needed because the banner may hold the button whose click led here.
    for (QWidget* gone : {reveal_, failure_}) {
        if (gone) {
            gone->hide();
            bannerSlot_->removeWidget(gone);
            gone->deleteLater();
        }
    }
    reveal_ = failure_ = nullptr;
    // The buttons go with their banner, so their pointers are cleared too; firstAction reads
    // insights_ and back_ and would otherwise reach buttons that are gone.
    insights_ = runAnother_ = back_ = rerun_ = nullptr;
    // The condition groups as (verdictSlot or showsFailureBanner) ? 12 : 0, so the gap above goes
    // when the banner does.
    bannerSlot_->setContentsMargins(0, shown_.verdictSlot || shown_.showsFailureBanner ? 12 : 0, 0, 0);
    // A verdict outranks a failure: if both are set, just the reveal banner is built.
    if (shown_.verdictSlot) {
        insights_ = new StyledButton(QStringLiteral("See Insights \u2192"), std::make_unique<LinkButtonStyle>(JudgingFonts::labelMedium()));
        connect(insights_, &QAbstractButton::clicked, this, [this] { state_.setScreen(WorkspaceScreen::Insights); });
        runAnother_ = new StyledButton(QStringLiteral("Run another"), std::make_unique<SurfaceButtonStyle>());
        connect(runAnother_, &QAbstractButton::clicked, this, [this] { state_.splitTests().runAnotherTest(); });
        reveal_ = judgingBanner(QStringLiteral("checkmark"), shown_.revealText, JudgingColors::signal,
                                {insights_, runAnother_});
        reveal_->setObjectName(QStringLiteral("splitTestsReveal"));
        bannerSlot_->addWidget(reveal_);
        // What a verdict made: the keys go from the verdict's button, as it
        // goes, to the banner's link, which decides nothing.
        for (SplitTestColumnView* column : {columnA_, columnB_}) {
            // The first refresh builds the banner before there are cards, and a card may have no
            // judge button; both cases are passed over.
            if (StyledButton* judge = column ? column->judgeButton() : nullptr) {
                setKeysAfter(*judge, *insights_);
            }
        }
        setKeysAfter(*tie_, *insights_);
    } else if (shown_.showsFailureBanner) {
        back_ = new StyledButton(QStringLiteral("Back to tests"), std::make_unique<GhostButtonStyle>());
        connect(back_, &QAbstractButton::clicked, this, [this] { state_.splitTests().cancelTestSetup(); });
        rerun_ = new StyledButton(QStringLiteral("Run Current Revision Again"), std::make_unique<SurfaceButtonStyle>());
        rerun_->setEnabled(!shown_.rerunDisabled);
        // startAgain_ must hold a function, as calling an empty one throws.
        connect(rerun_, &QAbstractButton::clicked, this, [this] { startAgain_(); });
        failure_ = judgingBanner(QStringLiteral("exclamationmark.triangle"),
                                 QStringLiteral("A provider failed \u2014 this test can't be judged."),
                                 JudgingColors::error, {back_, rerun_});
        failure_->setObjectName(QStringLiteral("splitTestsFailure"));
        bannerSlot_->addWidget(failure_);
    }
}

} // namespace scrivlet
