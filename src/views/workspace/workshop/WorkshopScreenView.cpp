/*
 * Draws the coaching screen from a snapshot of the Workspace state. Changes in the state, request
 * engine, workshop, session or provider registry ask for a redraw. refresh() then takes a new
 * snapshot into shown_, compares it with the last one and rebuilds just the slots that differ. The
 * three slots below the header hold the provenance, the current Coach phase and a replacement
 * question, so one can be replaced without touching its neighbours. Outcomes of hand-offs come
 * back through applyHandler() and stay in applyFeedback_, outside the snapshot, so a redraw does
 * not lose them.
 */
#include "views/workspace/workshop/WorkshopScreenView.h"

#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/SelectableTextBlock.h"
#include "components/StyledButton.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/workspace/WorkspaceViews.h"
#include "models/workspace/CoachWorkshop.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/workshop/WorkshopState.h"
#include "views/workspace/WorkspaceResultViews.h"
#include "views/workspace/workshop/WorkshopSuggestionViews.h"

#include <QBoxLayout>
#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <memory>
#include <utility>

namespace scrivlet {
namespace {

using WorkshopScreenPresentation::StrengthTier;

constexpr int kWorkshopSideMargin = 24;
// Used by the idle, loading and failure cards. The other bands pass 0 in its place, and the ready
// cards share whatever width the screen has.
constexpr int kWorkshopCardWidth = 640;

// Scales the alpha of each appearance instead of replacing it, so a colour that is already
// translucent stays in proportion: an alpha of 0.5 faded by 0.3 becomes 0.15.
AdaptiveColor workshopFaded(AdaptiveColor color, double opacity)
{
    return AdaptiveColor{color.dark, color.darkAlpha * opacity, color.light, color.lightAlpha * opacity};
}

// Sharp and Surgical share one colour, so the caption, not the colour, has to tell them apart.
AdaptiveColor workshopTierColor(StrengthTier tier)
{
    switch (tier) {
    case StrengthTier::Vague: return WorkspaceColors::pulse;
    case StrengthTier::Workable: return WorkspaceColors::warning;
    case StrengthTier::Sharp:
    case StrengthTier::Surgical: return WorkspaceColors::cortex;
    }
    // Reached only by a value that no case names. The switch has no default label, so a compiler
    // can warn when a new tier is left out.
    return WorkspaceColors::cortex;
}

// The label has no parent yet; the layout it is added to gives it one. A lineSpacing of 0 keeps
// the font's own spacing.
KitText* workshopText(const QString& text, const QFont& font, AdaptiveColor color, double lineSpacing = 0)
{
    auto* label = new KitText(text, font, color);
    label->setWordWrap(true);
    if (lineSpacing > 0) {
        label->setExtraLineSpacing(lineSpacing);
    }
    return label;
}

// The constructor installs the layout on `owner`, which must not have one already, since Qt keeps
// the first layout and refuses a second.
QVBoxLayout* workshopColumn(QWidget* owner, int margin, int spacing)
{
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);
    return column;
}

// A card on the depth colour with a 1-point fg4 border inside its rounded edge.
class WorkshopDepthPanel final : public QWidget {
public:
    explicit WorkshopDepthPanel(double radius) : radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Colours are resolved at each paint, so a change of appearance needs nothing more than a
        // repaint.
        kit::fillRoundedRect(painter, rect(), radius_, WorkspaceColors::depth.resolve(*this));
        kit::strokeRoundedRect(painter, rect(), radius_, WorkspaceColors::fg4.resolve(*this), 1.0);
    }

private:
    double radius_;
};

// Drops the widget at the end of a slot's layout once the click that may be
// running in it is done.
void clearWorkshopSlot(QVBoxLayout* slot)
{
    // takeAt() hands over the item but not its widget, so the two are disposed of separately: the
    // item at once, the widget later.
    while (QLayoutItem* item = slot->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Until the event loop deletes it, the widget is still a child of the screen. Hiding
            // it keeps it from being drawn over its replacement.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace

// ---- style ----

ButtonLook WorkshopCortexButtonStyle::look(const ButtonState& state, Appearance appearance, const QPalette&) const
{
    // Disabled is tested first, so a disabled button stays at 0.4 even if it also reports being
    // pressed.
    double opacity = 1.0;
    if (!state.enabled) {
        opacity = 0.4;
    } else if (state.pressed) {
        opacity = 0.8;
    }
    return ButtonLook{
        .label = ScrivletTheme::Colors::textInverse.resolve(appearance),
        .fill = WorkspaceColors::accentFill.resolve(appearance),
        .border = kit::withOpacity(WorkspaceColors::cortex.resolve(appearance), 0.6),
        .borderInset = true,
        .opacity = opacity,
    };
}

const QFont& WorkshopCortexButtonStyle::font() const
{
    return WorkspaceFonts::labelMedium();
}

// ---- strength bar ----

WorkshopStrengthBar::WorkshopStrengthBar(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kWidth, 6);
    move_.setDuration(400);
    move_.setEasingCurve(QEasingCurve::OutCubic);
    // fill_ is the width painted now and target_ the width the motion ends at. Only fill_ changes
    // from frame to frame.
    connect(&move_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        fill_ = value.toDouble();
        update();
    });
}

// Turns the score into a width within kWidth and slides the bar there from wherever it is. A
// negative target_ means that no score has been set yet.
void WorkshopStrengthBar::setScore(std::int64_t score)
{
    const double target = WorkshopScreenPresentation::strengthFillWidth(score, kWidth);
    // Each refresh of the screen passes the score again, so an unchanged one must return here or
    // it would restart a running motion. The exact comparison works because equal scores give
    // equal widths.
    if (target == target_) {
        return;
    }
    const bool first = target_ < 0;
    target_ = target;
    // A motion under way is stopped and the next starts from the width on screen, so the bar never
    // jumps back. If it is at 35 on its way from 20 to 60 when a target of 90 comes, it goes on
    // from 35 to 90.
    move_.stop();
    // The first score, or one set while the bar is hidden, is taken at once, as there is no
    // earlier width on view to slide from.
    if (first || !isVisible()) {
        fill_ = target;
        update();
        return;
    }
    move_.setStartValue(fill_);
    move_.setEndValue(target);
    move_.start();
}

void WorkshopStrengthBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    kit::fillRoundedRect(painter, rect(), 3, WorkspaceColors::depth.resolve(*this));
    // At zero width only the track is drawn. Without this return the enlarged glow shapes below
    // would still paint a blot at the left end.
    if (fill_ <= 0) {
        return;
    }
    const QRectF fill(0, 0, fill_, height());
    const QColor cortex = WorkspaceColors::cortex.resolve(*this);
    // A soft glow: the fill's shape drawn a little larger, fainter each step.
    for (int step = 3; step >= 1; --step) {
        // The largest shape comes first with the least opacity: about 0.06 at step 3, 0.08 at step
        // 2 and 0.17 at step 1. The shapes overlap, so the glow gets denser towards the fill. The
        // radius grows with the step to keep the corners parallel.
        kit::fillRoundedRect(painter, fill.adjusted(-step, -step, step, step), 3 + step,
                             kit::withOpacity(cortex, 0.5 / (step * 3.0)));
    }
    // The gradient spans the fill and not the track, so the bar's tip has the full cortex colour
    // at any score.
    QLinearGradient gradient(fill.topLeft(), fill.topRight());
    gradient.setColorAt(0, WorkspaceColors::cortex2.resolve(*this));
    gradient.setColorAt(1, cortex);
    QPainterPath path;
    path.addRoundedRect(fill, 3, 3);
    painter.fillPath(path, gradient);
}

// ---- screen ----

WorkshopScreenView::WorkshopScreenView(WorkshopState& workshop, WorkspaceState& state, QWidget* parent)
    : QWidget(parent), workshop_(workshop), state_(state)
{
    setObjectName(QStringLiteral("workshopScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 28);
    column->setSpacing(0);

    auto* headerBand = new QWidget;
    auto* header = new QHBoxLayout(headerBand);
    header->setContentsMargins(kWorkshopSideMargin, 20, kWorkshopSideMargin, 8);
    header->setSpacing(12);
    auto* title = new WorkspaceScreenHeader(
        QStringLiteral("Prompt Workshop"),
        QStringLiteral("Get suggestions explicitly, append additions, then open Run or Compare."));
    // While nothing of the screen is on (no prompt to coach) the keys rest on its title.
    title->holdsKeys();
    header->addWidget(title, 0, Qt::AlignBottom);
    header->addStretch(1);
    readout_ = new QWidget;
    readout_->setObjectName(QStringLiteral("workshopStrengthReadout"));
    auto* readoutColumn = new QVBoxLayout(readout_);
    readoutColumn->setContentsMargins(0, 0, 0, 0);
    readoutColumn->setSpacing(6);
    auto* scoreRow = new QHBoxLayout;
    scoreRow->setSpacing(6);
    score_ = new KitText(QString(), WorkspaceFonts::statNumber(), WorkspaceColors::cortex);
    auto* glow = new QGraphicsDropShadowEffect(score_);
    // With no offset the shadow spreads evenly and reads as a halo. Its colour is set in
    // glowScore(), since it depends on the score and the appearance.
    glow->setOffset(0, 0);
    glow->setBlurRadius(14);
    score_->setGraphicsEffect(glow);
    strengthCaption_ = new KitText(QString(), WorkspaceFonts::labelMedium(), WorkspaceColors::fg2);
    scoreRow->addStretch(1);
    scoreRow->addWidget(score_, 0, Qt::AlignBaseline);
    scoreRow->addWidget(strengthCaption_, 0, Qt::AlignBaseline);
    readoutColumn->addLayout(scoreRow);
    bar_ = new WorkshopStrengthBar;
    readoutColumn->addWidget(bar_, 0, Qt::AlignRight);
    header->addWidget(readout_, 0, Qt::AlignBottom);
    column->addWidget(headerBand);

    notice_ = new KitText(QString(), WorkspaceFonts::caption(), WorkspaceColors::fg2);
    notice_->setWordWrap(true);
    // The band is what refresh() shows and hides, so the margins around an absent notice go with
    // it.
    noticeBand_ = workspaceScreenBand(notice_, 10, 0, kWorkshopSideMargin);
    column->addWidget(noticeBand_);

    // The slots are empty layouts that fix the order on screen: provenance, phase, confirmation.
    // Each has one rebuild method that clears and refills it.
    provenanceSlot_ = new QVBoxLayout;
    provenanceSlot_->setSpacing(0);
    column->addLayout(provenanceSlot_);
    phaseSlot_ = new QVBoxLayout;
    phaseSlot_->setSpacing(0);
    column->addLayout(phaseSlot_);
    confirmationSlot_ = new QVBoxLayout;
    confirmationSlot_->setSpacing(0);
    column->addLayout(confirmationSlot_);

    feedback_ = new KitText(QString(), WorkspaceFonts::bodySmall(), WorkspaceColors::warning);
    feedback_->setWordWrap(true);
    feedbackBand_ = workspaceScreenBand(feedback_, 10, 0, kWorkshopSideMargin);
    column->addWidget(feedbackBand_);
    // Takes up the spare height, so the content stays at the top when it is short.
    column->addStretch(1);

    // Each of these filters maps a changed field to the parts to redraw; 0 asks for none. This
    // screen has no finer parts, so the answer is the whole or nothing.
    redraw_.follow(state_, &WorkspaceState::changed, [](WorkspaceState::Field field) {
        using Field = WorkspaceState::Field;
        return field == Field::Session || field == Field::IsTerminating ? ScreenRedraw::kWhole : 0U;
    });
    redraw_.follow(state_.requests(), &WorkspaceRequestEngine::changed, [](WorkspaceRequestEngine::Field field) {
        return field == WorkspaceRequestEngine::Field::PendingRevisionReplacement ? ScreenRedraw::kWhole : 0U;
    });
    redraw_.follow(workshop_, &WorkshopState::changed, [](WorkshopState::Field field) {
        // The token is the one workshop field that does not cause a redraw by itself.
        return field == WorkshopState::Field::CoachToken ? 0U : ScreenRedraw::kWhole;
    });
    // A text waiting to replace the session holds the Coach request and the hand-offs.
    redraw_.follow(state_.sessionState(), &SessionState::changed, [](SessionState::Field field) {
        return field == SessionState::Field::PendingSessionOpen ? ScreenRedraw::kWhole : 0U;
    });
    // The availability notice and the gate follow the registry's first pass.
    ProviderRegistry& registry = state_.registry();
    // The list can be looped over because the three signals have the same signature. They carry no
    // field to filter on, so each one asks for the whole screen.
    for (auto signal : {&ProviderRegistry::statusesChanged, &ProviderRegistry::isScanningChanged,
                        &ProviderRegistry::hasScannedChanged}) {
        connect(&registry, signal, this, [this] { redraw_.schedule(ScreenRedraw::kWhole); });
    }
    // Must stay last: the redraw writes into the labels, bands and slots created above.
    redraw_.refreshNow(ScreenRedraw::kWhole);
}

// Keeps the message as a member, so it outlives later redraws until another result or
// clearApplyFeedback() replaces it. A result that yields no message hides the band.
void WorkshopScreenView::handleApply(const RevisionApplyResult& result)
{
    applyFeedback_ = WorkshopScreenPresentation::applyFeedback(result);
    refresh();
}

// Given to both the footer and the replacement question. It holds a QPointer and not a bare
// `this`, so a result that comes after the view is destroyed is dropped.
std::function<void(const RevisionApplyResult&)> WorkshopScreenView::applyHandler()
{
    // A hand-off that opens another screen makes the Workspace replace this one
    // before the hand-off returns.
    return [view = QPointer(this)](const RevisionApplyResult& result) {
        if (view) {
            view->handleApply(result);
        }
    };
}

// The replacement question gets this as its callback, so an old message can be removed without a
// new result.
void WorkshopScreenView::clearApplyFeedback()
{
    applyFeedback_.reset();
    refresh();
}

void WorkshopScreenView::refresh()
{
    using WorkshopScreenPresentation::Screen;
    // The snapshot is swapped in before anything is drawn, because the helpers below read shown_.
    // The old one is kept only to be compared with.
    Screen next = WorkshopScreenPresentation::screen(state_);
    // A first snapshot could equal the default-made shown_, in which case no comparison would
    // report a change. This flag forces every slot to be built once.
    const bool first = !drawn_;
    const Screen previous = std::exchange(shown_, std::move(next));
    drawn_ = true;

    refreshReadout();
    notice_->setText(shown_.notice.value_or(QString()));
    noticeBand_->setVisible(shown_.notice.has_value());
    if (first || previous.showsProvenance != shown_.showsProvenance || previous.provenance != shown_.provenance) {
        rebuildProvenance();
    }
    // An unchanged phase keeps its widgets, and with them any focus or text selection inside. Then
    // only the Coach button's enabled state needs updating; a rebuilt button gets it in
    // coachRequestButton(). The loading card has no such button, hence the null test.
    if (first || previous.phase != shown_.phase) {
        rebuildPhase();
    } else if (coachButton_ != nullptr) {
        coachButton_->setEnabled(!shown_.submissionDisabled);
    }
    // Runs after a rebuild as well as without one, because readyContent() leaves its texts empty
    // for refreshReady() to fill.
    if (shown_.phase.kind == CoachPhase::Kind::Ready) {
        refreshReady();
    }
    // Comes after the phase, since a new question is tied to the buttons of footer_, which the
    // phase rebuild may just have replaced.
    if (first || previous.confirmation != shown_.confirmation) {
        rebuildConfirmation();
    }
    feedback_->setText(applyFeedback_.value_or(QString()));
    feedbackBand_->setVisible(applyFeedback_.has_value());
}

void WorkshopScreenView::refreshReadout()
{
    const bool ready = shown_.phase.kind == CoachPhase::Kind::Ready;
    // Visibility goes first because setScore() slides a visible bar but sets a hidden one at once.
    // In the other order, a score that changes as the readout appears would show no motion.
    readout_->setVisible(ready);
    const AdaptiveColor color = workshopTierColor(WorkshopScreenPresentation::strengthTier(shown_.score));
    score_->setText(QString::number(shown_.score));
    score_->setColor(color);
    glowScore();
    strengthCaption_->setText(WorkshopScreenPresentation::strengthCaption(shown_.score));
    bar_->setScore(shown_.score);
}

// The effect takes a plain QColor, which cannot follow the appearance by itself. The score's
// adaptive colour is therefore resolved here, at a third of its strength, after each score and
// each palette change.
void WorkshopScreenView::glowScore()
{
    if (auto* glow = qobject_cast<QGraphicsDropShadowEffect*>(score_->graphicsEffect())) {
        glow->setColor(kit::withOpacity(score_->color().resolve(*this), 0.33));
    }
}

void WorkshopScreenView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A palette change can reach the widget before the constructor has made the score label, hence
    // the null test.
    if (event->type() == QEvent::PaletteChange && score_) {
        glowScore();
    }
}

void WorkshopScreenView::rebuildProvenance()
{
    clearWorkshopSlot(provenanceSlot_);
    // The old card is already waiting to be deleted, so the pointer is cleared before the early
    // return.
    provenanceCard_ = nullptr;
    if (!shown_.showsProvenance) {
        return;
    }
    auto* content = new QWidget;
    auto* column = workshopColumn(content, 14, 8);
    column->addWidget(new WorkspaceSubmissionProvenanceView(shown_.provenance, content));
    for (const SessionResult& result : shown_.provenance.results) {
        column->addWidget(new WorkspaceResultStatusView(result, content));
        // Each result shows its status, but only a completed one gets a copy button.
        if (result.status == SessionResultStatus::Completed) {
            auto* copy = new StyledButton(WorkspaceResultPresentation::copyLabel(result),
                                          std::make_unique<SurfaceButtonStyle>(), content);
            setPlainToolTip(*copy, QStringLiteral("Copy the retained Coach response, including its suggestions."));
            // The ID is copied because `result` refers into shown_, which the next refresh
            // replaces while the button's handler may still be in use.
            const Uuid requestID = result.requestID;
            connect(copy, &QAbstractButton::clicked, this, [this, requestID] { state_.copyOutput(requestID); });
            column->addWidget(copy, 0, Qt::AlignLeft);
        }
    }
    provenanceCard_ = new GlassCard(content, WorkspaceColors::glassBorder, 6);
    provenanceCard_->setObjectName(QStringLiteral("workshopProvenanceCard"));
    provenanceSlot_->addWidget(workspaceScreenBand(provenanceCard_, 12, 0, kWorkshopSideMargin));
}

// Makes the request button for the idle, failure and ready phases. All three send the same
// request, and coachButton_ points to the current one so that refresh() can enable or disable it
// without a rebuild.
StyledButton* WorkshopScreenView::coachRequestButton(const QString& title, std::unique_ptr<ButtonStyle> style)
{
    auto* button = new StyledButton(title, std::move(style));
    button->setObjectName(QStringLiteral("workshopCoachButton"));
    button->setEnabled(!shown_.submissionDisabled);
    connect(button, &QAbstractButton::clicked, this, [this] { workshop_.requestCoach(true); });
    coachButton_ = button;
    return button;
}

// Replaces the whole content of the phase slot. The pointers cleared here all lead into the
// widgets being dropped, and each builder sets again only those its phase has. Null therefore
// means "not in this phase", which refresh() and rebuildConfirmation() rely on for coachButton_
// and footer_.
void WorkshopScreenView::rebuildPhase()
{
    clearWorkshopSlot(phaseSlot_);
    phaseContent_ = nullptr;
    coachButton_ = nullptr;
    baseText_ = nullptr;
    candidateText_ = nullptr;
    afterCaption_ = nullptr;
    copyPrompt_ = nullptr;
    suggestions_ = nullptr;
    footer_ = nullptr;
    switch (shown_.phase.kind) {
    case CoachPhase::Kind::Idle: phaseContent_ = idleCard(); break;
    case CoachPhase::Kind::Loading: phaseContent_ = loadingCard(); break;
    case CoachPhase::Kind::Failed: phaseContent_ = failurePanel(shown_.phase.message); break;
    case CoachPhase::Kind::Ready: phaseContent_ = readyContent(); break;
    }
    phaseSlot_->addWidget(phaseContent_);
}

QWidget* WorkshopScreenView::idleCard()
{
    auto* content = new QWidget;
    auto* column = workshopColumn(content, 24, 14);
    column->addWidget(workshopText(QStringLiteral("Get suggestions from Claude Code for the current Run prompt. "
                                                  "Choose additions to append to the base prompt."),
                                   WorkspaceFonts::bodyMedium(), WorkspaceColors::fg2, 3));
    StyledButton* button =
        coachRequestButton(QStringLiteral("Get suggestions"), std::make_unique<WorkshopCortexButtonStyle>());
    setPlainToolTip(*button, QStringLiteral("Submit the current editable revision once for coaching."));
    // The screen opens on it while it is on, ahead of the title.
    setFirstControl(*this, *button);
    column->addWidget(button, 0, Qt::AlignLeft);
    auto* card = new GlassCard(content, WorkspaceColors::glassBorder, 6);
    card->setObjectName(QStringLiteral("workshopIdleCard"));
    return workspaceScreenBand(card, 12, kWorkshopCardWidth, kWorkshopSideMargin);
}

// Offers no Coach button, so coachButton_ stays null while a request is loading.
QWidget* WorkshopScreenView::loadingCard()
{
    auto* content = new QWidget;
    auto* column = workshopColumn(content, 24, 14);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new NeonSpinner(WorkspaceColors::cortex), 0, Qt::AlignVCenter);
    row->addWidget(new KitText(QStringLiteral("Claude Code is reading your prompt\u2026"), WorkspaceFonts::bodyMedium(),
                               WorkspaceColors::fg2),
                   0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addLayout(row);
    column->addWidget(new ShimmerBars());
    auto* card = new GlassCard(content, WorkspaceColors::glassBorder, 6);
    card->setObjectName(QStringLiteral("workshopLoadingCard"));
    return workspaceScreenBand(card, 12, kWorkshopCardWidth, kWorkshopSideMargin);
}

// Shows the phase's own message. Retry comes from coachRequestButton(), so it is disabled whenever
// submission is held, just like the other request buttons.
QWidget* WorkshopScreenView::failurePanel(const QString& message)
{
    auto* panel = new WorkshopDepthPanel(8);
    panel->setObjectName(QStringLiteral("workshopFailurePanel"));
    auto* column = workshopColumn(panel, 16, 12);
    column->addWidget(workshopText(message, WorkspaceFonts::bodySmall(), WorkspaceColors::fg2, 3));
    column->addWidget(coachRequestButton(QStringLiteral("Retry"), std::make_unique<SurfaceButtonStyle>()), 0,
                      Qt::AlignLeft);
    return workspaceScreenBand(panel, 12, kWorkshopCardWidth, kWorkshopSideMargin);
}

// Builds only the frame of the ready phase, with empty texts. Values from the snapshot are left to
// refreshReady(), so a changed candidate does not recreate the cards.
QWidget* WorkshopScreenView::readyContent()
{
    auto* ready = new QWidget;
    ready->setObjectName(QStringLiteral("workshopReady"));
    auto* column = new QVBoxLayout(ready);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* refreshRow = new QWidget;
    auto* refreshLayout = new QHBoxLayout(refreshRow);
    refreshLayout->setContentsMargins(kWorkshopSideMargin, 12, kWorkshopSideMargin, 0);
    refreshLayout->setSpacing(12);
    refreshLayout->addWidget(workshopText(QStringLiteral("Suggestions below use the base prompt shown here. Refresh "
                                                         "uses the current Run prompt."),
                                          WorkspaceFonts::bodySmall(), WorkspaceColors::fg3),
                             1, Qt::AlignVCenter);
    refreshLayout->addSpacing(12);
    refreshLayout->addWidget(
        coachRequestButton(QStringLiteral("Refresh suggestions"), std::make_unique<SurfaceButtonStyle>()), 0,
        Qt::AlignVCenter);
    column->addWidget(refreshRow);

    auto* cards = new QWidget;
    auto* cardsLayout = new QHBoxLayout(cards);
    cardsLayout->setContentsMargins(kWorkshopSideMargin, 12, kWorkshopSideMargin, 0);
    cardsLayout->setSpacing(12);

    auto* base = new WorkshopDepthPanel(12);
    base->setObjectName(QStringLiteral("workshopBaseCard"));
    auto* baseColumn = workshopColumn(base, 14, 8);
    auto* baseTitle = new KitText(QStringLiteral("Submitted base prompt").toUpper(), WorkspaceFonts::labelSmall(),
                                  WorkspaceColors::fg3);
    baseTitle->setKerning(0.6);
    baseColumn->addWidget(baseTitle);
    baseText_ = new SelectableTextBlock(QString(), WorkspaceFonts::bodyMedium(), WorkspaceColors::fg2);
    baseText_->setExtraLineSpacing(4);
    baseColumn->addWidget(baseText_);
    // The two cards share a row and so a height. The stretch keeps the shorter card's text at its
    // top.
    baseColumn->addStretch(1);
    // Both cards have a stretch of 1, which divides the row evenly between base and candidate.
    cardsLayout->addWidget(base, 1);

    auto* candidateContent = new QWidget;
    auto* candidateColumn = workshopColumn(candidateContent, 14, 8);
    auto* headingRow = new QHBoxLayout;
    headingRow->setSpacing(6);
    auto* candidateTitle = new KitText(QStringLiteral("Candidate with additions").toUpper(),
                                       WorkspaceFonts::labelSmall(), WorkspaceColors::cortex);
    candidateTitle->setKerning(0.6);
    headingRow->addWidget(candidateTitle, 0, Qt::AlignVCenter);
    afterCaption_ = new KitText(QString(), WorkspaceFonts::caption(), WorkspaceColors::fg3);
    headingRow->addWidget(afterCaption_, 0, Qt::AlignVCenter);
    headingRow->addStretch(1);
    candidateColumn->addLayout(headingRow);
    candidateText_ = new SelectableTextBlock(QString(), WorkspaceFonts::bodyMedium(), WorkspaceColors::fg1);
    candidateText_->setExtraLineSpacing(4);
    candidateText_->setAccessibleName(QStringLiteral("Candidate with additions"));
    candidateColumn->addWidget(candidateText_);
    auto* copyRow = new QHBoxLayout;
    copyRow->addStretch(1);
    copyPrompt_ = new StyledButton(QStringLiteral("Copy Prompt"), std::make_unique<SurfaceButtonStyle>());
    setPlainToolTip(*copyPrompt_, QStringLiteral("Copy the base prompt with the additions you have applied."));
    connect(copyPrompt_, &QAbstractButton::clicked, this, [this] {
        // The prompt is read at the click, so it includes additions applied after the button was
        // made. The toast appears only if the copy succeeded and a handler for showing it is set.
        if (state_.copyToClipboard(workshop_.workshopResult()) && state_.toastCenter().show) {
            state_.toastCenter().show(QStringLiteral("Candidate prompt copied"), WorkspaceToasts::Kind::Success, 2.0);
        }
    });
    copyRow->addWidget(copyPrompt_);
    candidateColumn->addLayout(copyRow);
    candidateColumn->addStretch(1);
    auto* candidate = new GlassCard(candidateContent, workshopFaded(WorkspaceColors::cortex, 0.3), 6);
    candidate->setObjectName(QStringLiteral("workshopCandidateCard"));
    cardsLayout->addWidget(candidate, 1);
    column->addWidget(cards);

    suggestions_ = new WorkshopSuggestionsSection(workshop_);
    // Needs copyPrompt_, so the section has to be set up after the candidate card.
    suggestions_->setResult(*copyPrompt_);
    column->addWidget(suggestions_);
    // The footer reports the outcome of a hand-off through this handler, which puts it in the
    // feedback band.
    footer_ = new WorkshopFooter(workshop_, applyHandler());
    column->addWidget(footer_);
    return ready;
}

// Call it only in the ready phase: in the others these pointers are null, and refresh() checks the
// phase first.
void WorkshopScreenView::refreshReady()
{
    // The submitted text may no longer be kept while its suggestions are; the card then says so
    // instead of standing empty.
    baseText_->setText(shown_.baseText.value_or(
        QStringLiteral("Submitted base prompt unavailable \u2014 this result was pruned.")));
    candidateText_->setText(shown_.candidate.text);
    // The mark's start and length count within the candidate text, so the new text is set before
    // them.
    candidateText_->setMark(shown_.candidate.markStart, shown_.candidate.markLength,
                            workshopFaded(WorkspaceColors::cortex, 0.15));
    afterCaption_->setText(shown_.afterCaption);
    suggestions_->showScreen(shown_);
    footer_->setHandoffDisabled(shown_.handoffDisabled);
}

// The question is never updated in place: a changed one replaces the old widget, and none leaves
// the slot empty.
void WorkshopScreenView::rebuildConfirmation()
{
    clearWorkshopSlot(confirmationSlot_);
    confirmation_ = nullptr;
    if (!shown_.confirmation) {
        return;
    }
    confirmation_ = new WorkshopReplacementConfirmation(state_, *shown_.confirmation, applyHandler(),
                                                        [view = QPointer(this)] {
                                                            if (view) {
                                                                view->clearApplyFeedback();
                                                            }
                                                        });
    confirmationSlot_->addWidget(confirmation_);
    // Answered, it gives the keys back to the hand-off that asked it.
    if (footer_) {
        setQuestionAsker(*confirmation_,
                         shown_.confirmation->opensCompare ? *footer_->compareButton() : *footer_->runButton());
    }
    // It opens on "Keep Editing", below a long candidate.
    openQuestionOn(*confirmation_, *confirmation_->keepButton());
}

} // namespace scrivlet
