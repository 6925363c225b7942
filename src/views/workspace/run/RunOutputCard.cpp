/*
 * Builds the card's widgets once, from a snapshot of the Workspace state, and has no way to update
 * them: a change in the snapshot calls for a new card. `read` takes the values that decide what is
 * shown, the constructor picks the failure, result and missing-note parts from them, and the
 * button handlers call back into the Run and Workspace states. The card keeps references to both
 * states, so they must outlive it. While a result is running, a small event filter keeps the
 * streaming caret at the end of the answer.
 */
#include "views/workspace/run/RunOutputCard.h"

#include "components/KitText.h"
#include "components/SelectableTextBlock.h"
#include "components/StyledButton.h"
#include "components/WrappingRow.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/workspace/WorkspaceViews.h"
#include "models/workspace/WorkspaceLabels.h"
#include "models/workspace/WorkspaceResults.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/run/RunScreenPresentation.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "views/workspace/WorkspaceResultViews.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace scrivlet {

namespace {

namespace OutputColors = ScrivletWorkspaceTheme::Colors;
namespace OutputFonts = ScrivletWorkspaceTheme::Fonts;

StyledButton* outputSurfaceButton(const QString& title, QWidget* parent)
{
    return new StyledButton(title, std::make_unique<SurfaceButtonStyle>(), parent);
}

StyledButton* outputGhostButton(const QString& title, QWidget* parent)
{
    return new StyledButton(title, std::make_unique<GhostButtonStyle>(), parent);
}

// The layout installs itself on `widget`, which must not have one yet. Margins are cleared because
// Qt would otherwise add the style's own at each nesting level; a caller that wants some sets them
// afterwards, as the card does with 16.
QVBoxLayout* stack(QWidget* widget, int spacing)
{
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// A row of the card's buttons, 4 points below what is above it: in a
// column narrower than the row, it goes on onto a new line rather than
// widen the screen.
WrappingRowLayout* actionRow(QWidget* holder)
{
    auto* row = new WrappingRowLayout(holder, 10);
    row->setContentsMargins(0, 4, 0, 0);
    return row;
}

// Keeps the streaming caret right after the answer's last character as the
// answer's width changes; it never leaves the answer's frame.
class CaretAfterText final : public QObject {
public:
    // Being a child of the text block, the filter is deleted with it and needs no other owner. The
    // caret lets mouse events through so that it does not get in the way of selecting the text
    // beneath it. The filter hears later events only, hence the first placing here.
    CaretAfterText(SelectableTextBlock* text, StreamingCaret* caret) : QObject(text), text_(text), caret_(caret)
    {
        caret->setAttribute(Qt::WA_TransparentForMouseEvents);
        text->installEventFilter(this);
        place();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A resize can wrap the text anew and move its end; a show covers a block that was placed
        // while still hidden. The event is only observed: the block goes on to handle it as usual.
        if (watched == text_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
            place();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static constexpr int kGap = 3;

    // Works in the text block's coordinates. If the text ends at x 100.2, the caret wants 101 + 3
    // = 104; in a block 108 wide with a caret 8 wide it is held at 100, overlapping the text
    // rather than being cut off. Vertically it is centred on the end rectangle: a centre at 20 and
    // a height of 14 give 13. The lower bound of 0 matters when the block is narrower than the
    // caret, where 5 - 8 would give -3.
    void place()
    {
        const QRectF end = text_->endOfText();
        const int x = std::min(static_cast<int>(std::ceil(end.right())) + kGap, text_->width() - caret_->width());
        const int y = static_cast<int>(std::round(end.center().y() - caret_->height() / 2.0));
        caret_->move(std::max(x, 0), std::max(y, 0));
        caret_->raise();
    }

    SelectableTextBlock* text_;
    StreamingCaret* caret_;
};

} // namespace

RunOutputCardInputs RunOutputCardInputs::read(const WorkspaceState& state)
{
    RunOutputCardInputs inputs;
    inputs.phase = state.run().runPhase();
    inputs.copied = state.run().runCopied();
    inputs.runDisabled = RunScreenPresentation::runDisabled(state);
    inputs.submission = state.requests().visibleSubmission(SessionAction::Run);
    // The last entry of the list counts as the newest; with an empty list `result` stays unset,
    // which leaves room for the missing note.
    const QList<SessionResult> results = state.requests().visibleResults(SessionAction::Run);
    if (!results.isEmpty()) {
        inputs.result = results.last();
    }
    if (state.session()) {
        inputs.sessionID = state.session()->sessionID;
    }
    // Kept as a yes or no instead of the revision number, so that typing seldom changes the
    // inputs. With a submission of revision 4, the edit from 4 to 5 turns this false and makes the
    // inputs differ, while the edit from 5 to 6 leaves it as it was. Without a submission it is
    // false.
    inputs.fromCurrentRevision = inputs.submission && inputs.sessionID == inputs.submission->sessionID
        && inputs.submission->editRevision == state.editRevision();
    inputs.resultIsMissing = RunScreenPresentation::showsMissingResultNote(state);
    inputs.offersSaveAsPrompt = inputs.result && RunScreenPresentation::offersSaveAsPrompt(state, *inputs.result);
    return inputs;
}

RunOutputCard::RunOutputCard(RunState& run, WorkspaceState& state, RunOutputCardInputs inputs, QWidget* parent)
    : QWidget(parent), run_(run), state_(state), inputs_(std::move(inputs))
{
    setObjectName(QStringLiteral("runOutputCard"));
    auto* outer = stack(this, 0);
    auto* content = new QWidget(this);
    auto* column = stack(content, 10);
    column->setContentsMargins(16, 16, 16, 16);
    outer->addWidget(content);
    glassCard(content, OutputColors::glassBorder, 6);

    // Independent of the result below: when the phase is failed and a result is visible, the card
    // shows both, the failure on top. The missing note, in contrast, gives way to a result.
    if (inputs_.phase.kind == RunPhase::Kind::Failed) {
        column->addWidget(failedOutput(inputs_.phase.message, content));
    }
    if (inputs_.result) {
        column->addWidget(liveOutput(*inputs_.result, content));
    } else if (inputs_.resultIsMissing) {
        auto* note = new KitText(
            QStringLiteral("Result attribution unavailable \u2014 the submitted snapshot is missing or was pruned."),
            OutputFonts::bodySmall(), OutputColors::fg2, content);
        note->setObjectName(QStringLiteral("runOutputMissing"));
        note->setWordWrap(true);
        column->addWidget(note);
    }
}

QWidget* RunOutputCard::failedOutput(const QString& message, QWidget* parent)
{
    auto* failure = new QWidget(parent);
    failure->setObjectName(QStringLiteral("runOutputFailure"));
    auto* column = stack(failure, 10);
    column->addWidget(new PillBadge(QStringLiteral("\u25CF failed"), OutputColors::error, failure), 0, Qt::AlignLeft);
    auto* text = new SelectableTextBlock(message, OutputFonts::codeSmall(), OutputColors::fg2, failure);
    text->setObjectName(QStringLiteral("runOutputFailureMessage"));
    text->setExtraLineSpacing(3);
    column->addWidget(text);

    auto* buttons = new QWidget(failure);
    auto* row = actionRow(buttons);
    // The handlers capture plain pointers to the two states. The card is the context object of
    // each connection, so the connections end with the card, but nothing here notices a state that
    // goes first.
    WorkspaceState* state = &state_;
    RunState* run = &run_;
    // The message text itself decides whether Reconnect is offered, so rewording a failure where
    // it is produced can change the buttons here.
    if (RunScreenPresentation::offersReconnect(message)) {
        auto* reconnect = outputSurfaceButton(QStringLiteral("Reconnect"), buttons);
        connect(reconnect, &QAbstractButton::clicked, this, [state] { state->setScreen(WorkspaceScreen::Providers); });
        row->addWidget(reconnect);
    }
    auto* again = outputSurfaceButton(QStringLiteral("Run Current Revision Again"), buttons);
    // Fixed at the moment of the snapshot. `runDisabled` is one of the compared inputs, so when
    // the gate changes, the inputs differ and a new card brings the right state.
    again->setEnabled(!inputs_.runDisabled);
    connect(again, &QAbstractButton::clicked, this, [run] { run->startRun(); });
    startsWork(*again);
    row->addWidget(again);
    column->addWidget(buttons);
    return failure;
}

QWidget* RunOutputCard::liveOutput(const SessionResult& result, QWidget* parent)
{
    auto* live = new QWidget(parent);
    live->setObjectName(QStringLiteral("runOutputResult"));
    auto* column = stack(live, 10);
    const bool completed = result.status == SessionResultStatus::Completed;
    const bool running = result.status == SessionResultStatus::Running;

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    header->addWidget(new ProviderDot(WorkspaceResultPresentation::providerColor(result.provider), completed, live), 0,
                      Qt::AlignVCenter);
    auto* name = new KitText(WorkspaceResultPresentation::providerName(result.provider), OutputFonts::labelLarge(),
                             OutputColors::fg1, live);
    name->setObjectName(QStringLiteral("runOutputProvider"));
    header->addWidget(name, 0, Qt::AlignVCenter);
    // A result without a duration still gets the label, with empty text, so the header has the
    // same widgets in either case.
    auto* duration = new KitText(result.durationMs ? WorkspaceFormat::seconds(*result.durationMs) : QString(),
                                 OutputFonts::caption(), OutputColors::fg3, live);
    duration->setObjectName(QStringLiteral("runOutputDuration"));
    header->addWidget(duration, 0, Qt::AlignVCenter);
    header->addStretch(1);
    // The stretch may shrink to nothing in a narrow card; this fixed space still holds the status
    // apart from the duration.
    header->addSpacing(8);
    auto* status = new WorkspaceResultStatusView(result, live);
    status->setObjectName(QStringLiteral("runOutputStatus"));
    header->addWidget(status, 0, Qt::AlignVCenter);
    // The copied flag belongs to the Run state, not to the result, so it is paired with
    // `completed`: a running or failed result gets no badge even while the flag is set.
    if (inputs_.copied && completed) {
        auto* copied =
            new PillBadge(WorkspaceResultPresentation::copiedBadge(result), OutputColors::signal, live);
        copied->setObjectName(QStringLiteral("runOutputCopied"));
        header->addWidget(copied, 0, Qt::AlignVCenter);
    }
    column->addLayout(header);

    // Read from the state at build time because the inputs hold only `fromCurrentRevision`, not
    // the number itself.
    const std::uint64_t currentRevision = state_.editRevision();
    column->addWidget(new WorkspaceSubmissionProvenanceView(
        WorkspaceSubmissionProvenance{inputs_.submission, {result}, inputs_.sessionID, currentRevision, false}, live));

    // An empty answer takes no room: a failed run would otherwise show an empty line.
    if (running || !result.output.isEmpty()) {
        // A running result gets its block even before any text has arrived, since the caret is
        // positioned by the block's end of text.
        auto* output = new SelectableTextBlock(result.output, OutputFonts::bodyMedium(), OutputColors::fg1, live);
        output->setObjectName(QStringLiteral("runOutputText"));
        output->setExtraLineSpacing(4);
        // An answer of up to 128 KB: the screen shows before all of it is shaped.
        output->setLaysOutOnDemand(true);
        column->addWidget(output);
        if (running) {
            // Neither object is stored: the filter makes itself a child of `output`, and the caret
            // is created with `output` as its parent.
            new CaretAfterText(output, new StreamingCaret(output));
        }
    }

    WorkspaceState* state = &state_;
    RunState* run = &run_;
    if (running) {
        auto* cancel = outputGhostButton(QStringLiteral("Cancel Run"), live);
        connect(cancel, &QAbstractButton::clicked, this, [run] { run->cancelRun(); });
        // It ends the run at once: the keys rest there only by the user's Tab or click.
        markConsequential(*cancel);
        column->addWidget(cancel, 0, Qt::AlignLeft);
    }
    // A partial output with nothing to do takes no empty row.
    if (completed || inputs_.offersSaveAsPrompt) {
        // A completed result gets Copy, the comparison and the new run, with Save as Prompt where
        // offered. A result that is not completed gets this row for Save as Prompt alone.
        auto* buttons = new QWidget(live);
        buttons->setObjectName(QStringLiteral("runOutputActions"));
        auto* actions = actionRow(buttons);
        if (completed) {
            auto* copy = outputSurfaceButton(WorkspaceResultPresentation::copyLabel(result), buttons);
            connect(copy, &QAbstractButton::clicked, this, [run] { run->copyRunOutput(); });
            actions->addWidget(copy);
        }
        if (inputs_.offersSaveAsPrompt) {
            auto* saveAsPrompt = outputSurfaceButton(QStringLiteral("Save as Prompt"), buttons);
            // `result` is captured by value, since the parameter is a reference; the prompt is
            // saved from exactly the result this card shows, whatever the state holds by the time
            // of the click.
            connect(saveAsPrompt, &QAbstractButton::clicked, this,
                    [state, result] { state->savePrompt().captureWorkspaceResult(result); });
            actions->addWidget(saveAsPrompt);
        }
        // A second check of `completed`, not merged with the one for Copy, because the order of
        // adding sets the order in the row: Save as Prompt comes between Copy and these two.
        if (completed) {
            auto* compare = outputGhostButton(QStringLiteral("Would another CLI do better? \u2192"), buttons);
            connect(compare, &QAbstractButton::clicked, this, [state] { state->goToCompare(); });
            actions->addTrailingWidget(compare);
            auto* again = outputSurfaceButton(QStringLiteral("Run Current Revision Again"), buttons);
            again->setEnabled(!inputs_.runDisabled);
            connect(again, &QAbstractButton::clicked, this, [run] { run->startRun(); });
            startsWork(*again);
            actions->addTrailingWidget(again);
        }
        column->addWidget(buttons);
    }
    return live;
}

} // namespace scrivlet
