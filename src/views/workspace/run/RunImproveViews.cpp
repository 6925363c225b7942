/*
 * Lets the user start, cancel and recover an Improve, and shows its result with the buttons that
 * copy, save or apply it. Both widgets work the same way: change signals from the Workspace state
 * and its parts pass through small filters into redraw_, a refresh takes a new reading from
 * RunImprovePresentation, and a reading equal to the one on screen changes nothing. The controls
 * then update what differs, while the card is rebuilt whole. Clicks go to ImproveState, the
 * request engine or the Workspace state, and what they alter comes back through the next reading.
 * Replaced widgets are hidden at once and deleted later, since the click that replaced them may
 * still be running.
 */
#include "views/workspace/run/RunImproveViews.h"

#include "components/KitText.h"
#include "components/PlainKeys.h"
#include "components/PlainText.h"
#include "components/PopUpPicker.h"
#include "components/SelectableTextBlock.h"
#include "components/ShownAgain.h"
#include "components/StyledButton.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/WorkspaceViews.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/run/ImproveState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "stores/SettingsStore.h"
#include "views/history/ImprovementModelAttribution.h"
#include "views/palette/AgentPicker.h"
#include "views/workspace/WorkspaceResultViews.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QShortcut>
#include <QSignalBlocker>

namespace scrivlet {
namespace {


KitText* improveText(const QString& text, const QFont& font, AdaptiveColor color, QWidget* parent)
{
    auto* label = new KitText(text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

// Style is named by the caller and the rest deduced; the extra arguments go to the style's
// constructor, and the button is handed the finished style.
template <typename Style, typename... Arguments>
StyledButton* styledButton(const QString& title, QWidget* parent, Arguments... arguments)
{
    return new StyledButton(title, std::make_unique<Style>(arguments...), parent);
}

// The row starts without a parent, so the caller must add it to a layout or set it on a widget.
// Zero margins keep nested rows flush with the column.
QHBoxLayout* improveRow(int spacing)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

} // namespace

// ---- controls ----

RunImproveControls::RunImproveControls(ImproveState& improve, WorkspaceState& state,
                                       std::function<bool(const ImprovementRecovery&)> onAgentRecovery,
                                       std::function<bool()> submissionDisabled, QWidget* parent)
    : QWidget(parent), improveState_(improve), state_(state), alive_(&state), onAgentRecovery_(std::move(onAgentRecovery)),
      submissionDisabled_(std::move(submissionDisabled))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    SettingsStore& settings = state_.settingsStore();
    // The picker is given a function rather than values, so a call reads the settings as they are
    // then. Capturing settings by reference outlives this constructor because it refers to the
    // store itself, not to the local name.
    agentPicker_ = new AgentPicker(
        [this, &settings] {
            AgentPickerChoices choices;
            choices.targets = settings.listedImprovementTargets();
            choices.selectedID = settings.settings().selectedImprovementTargetID;
            choices.unavailableReason = improveState_.unavailableImprovementTargetReason();
            choices.isDisabled = settings.isWriteProtected();
            if (const auto& folder = settings.readOnlyFolder()) {
                // Why it cannot be changed, nor run, in the folder's words.
                choices.hint = folder->refusal(QStringLiteral("Improve"));
            }
            return choices;
        },
        [this](const std::optional<Uuid>& id) { improveState_.selectImprovementTarget(id); }, this);
    agentPicker_->setMaximumWidth(420);
    column->addWidget(agentPicker_);

    // Holds just the instruction picker at first. Improve and Cancel are put in by
    // replaceButton(), which counts on the picker being item 0.
    actionRow_ = improveRow(10);
    auto* instruction = new QWidget(this);
    auto* instructionRow = improveRow(6);
    instruction->setLayout(instructionRow);
    auto* instructionTitle = new KitText(QStringLiteral("Improvement instruction"), WorkspaceFonts::labelMedium(),
                                         WorkspaceColors::fg1, instruction);
    // Clicks on the title fall through to the widget behind it.
    instructionTitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    instructionRow->addWidget(instructionTitle);
    instructions_ = new PopUpPicker(instruction);
    instructions_->setAccessibleName(QStringLiteral("Improvement instruction"));
    instructions_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // With a minimum length above zero, QComboBox leaves the item texts out of its minimum width,
    // so a long instruction name does not force the row wide.
    instructions_->setMinimumContentsLength(1);
    instructionRow->addWidget(instructions_, 1);
    instruction->setMaximumWidth(320);
    actionRow_->addWidget(instruction);
    // QComboBox sends activated for a user's choice and not for setCurrentIndex(), so a selection
    // set by refresh() does not come back here as a choice.
    connect(instructions_, &QComboBox::activated, this, &RunImproveControls::chooseInstruction);
    column->addLayout(actionRow_);

    guidance_ = improveText(QString(), WorkspaceFonts::caption(), WorkspaceColors::warning, this);
    column->addWidget(guidance_);
    // Stays empty until the first refresh() puts the recovery button in it.
    recoveryRow_ = improveRow(0);
    column->addLayout(recoveryRow_);
    column->addWidget(improveText(
        QStringLiteral("Improve rewrites with the selected instruction; Run executes the editable revision."),
        WorkspaceFonts::caption(), WorkspaceColors::fg2, this));
    // Added last, so the model attribution that refresh() appends to the column lands directly
    // below the failure it belongs to.
    failure_ = improveText(QString(), WorkspaceFonts::bodySmall(), WorkspaceColors::error, this);
    column->addWidget(failure_);

    // The prompt, the gates of a new request, and the Improve shown.
    redraw_.follow(state_, &WorkspaceState::changed, [](WorkspaceState::Field field) {
        using Field = WorkspaceState::Field;
        // A filter answers with the parts to redraw; zero names none, so the state's other fields
        // are passed over.
        return field == Field::Session || field == Field::IsTerminating ? ScreenRedraw::kWhole : 0U;
    });
    redraw_.follow(state_.requests(), &WorkspaceRequestEngine::changed, [](WorkspaceRequestEngine::Field field) {
        using RequestField = WorkspaceRequestEngine::Field;
        return field == RequestField::CancellingImprovements || field == RequestField::PendingRevisionReplacement
            ? ScreenRedraw::kWhole
            : 0U;
    });
    redraw_.follow(state_.sessionState(), &SessionState::changed, [](SessionState::Field field) {
        return field == SessionState::Field::PendingSessionOpen ? ScreenRedraw::kWhole : 0U;
    });
    redraw_.follow(improveState_, &ImproveState::changed, [](ImproveState::Field field) {
        using ImproveField = ImproveState::Field;
        // With no default label, a compiler can warn when a new field is added without deciding
        // here whether it redraws the controls.
        switch (field) {
        case ImproveField::ImprovementPhase:
        case ImproveField::ImprovementRecovery:
        case ImproveField::LiveImproveRequestID:
        case ImproveField::ImprovementFailureRequestID:
        case ImproveField::ImprovementCleanupUnconfirmed: return ScreenRedraw::kWhole;
        // The first two matter to the card, which follows them itself. A repeated refusal leaves
        // the controls' reading alone and is handled by the connection below.
        case ImproveField::ImproveRequestID:
        case ImproveField::AppliedImprovementIDs:
        case ImproveField::RepeatedRefusals: return 0U;
        }
        return 0U;
    });
    // A press refused with the same failure already shown: that line is shown again.
    connect(&improveState_, &ImproveState::changed, this, [this](ImproveState::Field field) {
        // A hidden failure line has nothing to repeat, so the signal is dropped.
        if (field == ImproveState::Field::RepeatedRefusals && failure_->isVisible()) {
            showAgain(*failure_);
        }
    });
    connect(&settings, &SettingsStore::settingsChanged, this, [this](AppSettings::Fields changed) {
        // A change made up of palette session fields alone is ignored. If one such field and one
        // other change together, the other remains after the subtraction and the controls redraw.
        if (!changed.without(AppSettings::paletteSessionFields()).isEmpty()) {
            redraw_.schedule(ScreenRedraw::kWhole);
        }
    });
    connect(&settings, &SettingsStore::writeProtectedChanged, this,
            [this] { redraw_.schedule(ScreenRedraw::kWhole); });
    // Comes last because the first refresh needs the labels and rows made above: it fills the
    // texts and inserts the buttons.
    redraw_.refreshNow(ScreenRedraw::kWhole);
}

// Compares a new reading with shown_ piece by piece and touches what differs, so an unchanged
// button keeps its widget and the keyboard focus with it.
void RunImproveControls::refresh()
{
    // state_ is a reference and cannot be tested, so alive_ is checked before anything reads
    // through it.
    if (!alive_) {
        return;
    }
    // Named so that it lives until the function returns, spanning both the picker's refresh and
    // the controls' reading.
    const SettingsStore::TargetReading reading(state_.settingsStore());
    // Placed before the early return, so the picker is refreshed even when the controls' own
    // reading has not changed.
    agentPicker_->refresh();
    // An unset submissionDisabled_ counts as not disabled; calling an empty std::function would
    // throw.
    RunImprovePresentation::Controls next =
        RunImprovePresentation::controls(state_, submissionDisabled_ && submissionDisabled_());
    // The first pass has to run to the end even if the reading equals a default shown_: the
    // buttons do not exist yet, and improve_ is used without a null check below.
    const bool first = !built_;
    built_ = true;
    if (!first && next == shown_) {
        return;
    }
    if (first || next.instructionRows != shown_.instructionRows) {
        // Refilled only when the rows change, so an open pop-up stays open.
        const QSignalBlocker blocker(instructions_);
        instructions_->clear();
        for (const auto& row : next.instructionRows) {
            instructions_->addItem(row.text);
        }
    }
    // Refilling an empty box makes its first row current. With selectedRow 2, a refill leaves 0
    // and this moves it to 2. It also covers a selection that changed while the rows did not.
    if (instructions_->currentIndex() != next.selectedRow) {
        const QSignalBlocker blocker(instructions_);
        instructions_->setCurrentIndex(static_cast<int>(next.selectedRow));
    }

    // A changed title brings a new button in the same place rather than a renamed one.
    if (first || next.improveTitle != shown_.improveTitle) {
        auto* fresh = styledButton<AccentOutlineButtonStyle>(next.improveTitle, this, WorkspaceColors::cortex);
        setPlainToolTip(*fresh, QStringLiteral("Rewrite the current prompt using the selected instruction. Apply the "
                                               "result separately."));
        connect(fresh, &QAbstractButton::clicked, this, [this] { improveState_.startImprove(); });
        startsWork(*fresh);
        replaceButton(improve_, fresh);
    }
    // Outside the title check, because a new button starts enabled and the gate can change while
    // the title stays the same.
    improve_->setEnabled(next.improveEnabled);
    // Unlike recovery, Cancel is removed when it is not offered. The null test below matters when
    // it returns: the title may equal the last one although the button is gone.
    if (!next.showsCancel) {
        replaceButton(cancel_, nullptr);
    } else if (!cancel_ || next.cancelTitle != shown_.cancelTitle) {
        auto* fresh = styledButton<GhostButtonStyle>(next.cancelTitle, this);
        connect(fresh, &QAbstractButton::clicked, this, [this] { improveState_.cancelImprove(); });
        // It ends the Improve at once: the keys rest there only by the user's Tab or click.
        markConsequential(*fresh);
        replaceButton(cancel_, fresh);
    }
    if (cancel_) {
        cancel_->setEnabled(next.cancelEnabled);
    }

    // Without guidance the label is hidden as well as emptied, so the column keeps no space for
    // it.
    guidance_->setText(next.guidance.value_or(QString()));
    guidance_->setVisible(next.guidance.has_value());
    // Made on the first pass whether or not recovery is offered; showsRecovery then just switches
    // its visibility.
    if (first || next.recoveryTitle != shown_.recoveryTitle) {
        auto* fresh = styledButton<GhostButtonStyle>(next.recoveryTitle, this);
        connect(fresh, &QAbstractButton::clicked, this, &RunImproveControls::recover);
        replaceButton(recovery_, fresh);
    }
    recovery_->setVisible(next.showsRecovery);

    failure_->setText(next.failureMessage.value_or(QString()));
    failure_->setVisible(next.failureMessage.has_value());
    // The message is compared too, because the attribution is shown only beside one. If the
    // message goes while the metadata stays equal, the old attribution must still be taken away.
    if (first || next.failureMetadata != shown_.failureMetadata || next.failureMessage != shown_.failureMessage) {
        if (failureAttribution_) {
            failureAttribution_->hide();
            failureAttribution_->deleteLater();
            failureAttribution_ = nullptr;
        }
        if (next.failureMessage && next.failureMetadata) {
            failureAttribution_ = new ImprovementModelAttribution(*next.failureMetadata, this);
            static_cast<QBoxLayout*>(layout())->addWidget(failureAttribution_);
        }
    }
    // Stored last, since the comparisons above need the previous reading. From here its
    // instruction rows match the picker's, which chooseInstruction() relies on to turn an index
    // into an id.
    shown_ = std::move(next);
}

// Puts fresh in the member slot and in the row that belongs to it; a null fresh just removes the
// old button. The slot is recognised by its address, so pass the member itself: a local copy would
// be placed as if it were Cancel.
void RunImproveControls::replaceButton(StyledButton*& slot, StyledButton* fresh)
{
    if (slot) {
        // A button may be replaced from its own click: it goes once that returns.
        slot->hide();
        slot->deleteLater();
    }
    slot = fresh;
    if (!fresh) {
        return;
    }
    if (&slot == &recovery_) {
        recoveryRow_->insertWidget(0, fresh);
        // The count is 1 only for the first button, which then gets the trailing stretch. On a
        // replacement the old button is still in the row until its deletion, so the count is 3 and
        // no second stretch is added.
        if (recoveryRow_->count() == 1) {
            recoveryRow_->addStretch(1);
        }
    } else {
        // Improve sits after the instruction picker, and Cancel after Improve.
        const int at = &slot == &improve_ ? 1 : actionRow_->indexOf(improve_) + 1;
        actionRow_->insertWidget(at, fresh);
        // Two items means the picker and the first Improve button; a replacement counts at least
        // four, with the old button and the stretch.
        if (actionRow_->count() == 2 && &slot == &improve_) {
            actionRow_->addStretch(1);
        }
    }
}

void RunImproveControls::chooseInstruction(int index)
{
    // The index refers to the rows last shown; -1, which QComboBox uses for no row, selects
    // nothing.
    if (index >= 0 && index < shown_.instructionRows.size()) {
        improveState_.selectInstruction(shown_.instructionRows[index].id);
    }
    // A choice the state refused shows the state's choice again.
    refresh();
    // After a refusal the reading is unchanged and refresh() returns early, leaving the picker on
    // the user's row. If row 1 is the state's choice and the user picks 3, the picker is put back
    // from 3 to 1 here.
    if (instructions_->currentIndex() != shown_.selectedRow) {
        const QSignalBlocker blocker(instructions_);
        instructions_->setCurrentIndex(static_cast<int>(shown_.selectedRow));
    }
}

void RunImproveControls::recover()
{
    // Read at the click, not when the button was drawn, so the handler gets the recovery that
    // applies now. A handler that returns true has dealt with it; otherwise the toast is tried.
    const ImprovementRecovery recovery = RunImprovePresentation::recoveryToOffer(state_);
    if (onAgentRecovery_ && onAgentRecovery_(recovery)) {
        return;
    }
    // show is a callable that may be unset, hence the test before the call.
    if (state_.toastCenter().show) {
        state_.toastCenter().show(RunImprovePresentation::recoveryUnavailableToast(), WorkspaceToasts::Kind::Info, 2.0);
    }
}

// ---- card ----

ImprovementCard::ImprovementCard(ImproveState& improve, WorkspaceState& state, QWidget* parent)
    : QWidget(parent), improveState_(improve), state_(state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    redraw_.follow(state_, &WorkspaceState::changed, [](WorkspaceState::Field field) {
        return field == WorkspaceState::Field::Session ? ScreenRedraw::kWhole : 0U;
    });
    redraw_.follow(state_.requests(), &WorkspaceRequestEngine::changed, [](WorkspaceRequestEngine::Field field) {
        return field == WorkspaceRequestEngine::Field::PendingRevisionReplacement ? ScreenRedraw::kWhole : 0U;
    });
    // A text waiting to replace the session holds Apply.
    redraw_.follow(state_.sessionState(), &SessionState::changed, [](SessionState::Field field) {
        return field == SessionState::Field::PendingSessionOpen ? ScreenRedraw::kWhole : 0U;
    });
    redraw_.follow(improveState_, &ImproveState::changed, [](ImproveState::Field field) {
        using ImproveField = ImproveState::Field;
        // Lists the exceptions, the reverse of the controls' filter: these three concern the
        // controls, and a field added later redraws the card by default.
        return field == ImproveField::ImprovementRecovery || field == ImproveField::ImprovementFailureRequestID
                || field == ImproveField::RepeatedRefusals
            ? 0U
            : ScreenRedraw::kWhole;
    });
    // A Run's output card stands in for an Improve result without its submission.
    redraw_.follow(state_.run(), &RunState::changed, [](RunState::Field field) {
        return field == RunState::Field::RunPhase || field == RunState::Field::RunResultID ? ScreenRedraw::kWhole : 0U;
    });
    redraw_.refreshNow(ScreenRedraw::kWhole);
}

void ImprovementCard::refresh()
{
    RunImprovePresentation::Card next = RunImprovePresentation::card(state_, improvementFeedback_);
    // The first pass goes on even when the reading equals a default shown_, because rebuild() is
    // what hides the widget for an empty card. Later, equality spares the card, along with its
    // text selection and focus.
    if (built_ && next == shown_) {
        return;
    }
    built_ = true;
    // Stored before rebuild(), which draws from shown_ and takes no arguments.
    shown_ = std::move(next);
    rebuild();
}

// Both Apply and Replace Current Revision bring their outcome here. The feedback belongs to the
// card and its change sends no signal, so refresh() is called directly.
void ImprovementCard::handleImprovementApply(const RevisionApplyResult& result)
{
    improvementFeedback_ = RunImprovePresentation::applyFeedback(result);
    refresh();
}

void ImprovementCard::rebuild()
{
    if (card_) {
        // The old card may hold the button whose click led here.
        card_->hide();
        card_->deleteLater();
        card_ = nullptr;
    }
    // card_ is already null here, so button() and shownTexts() find nothing while the card is
    // empty.
    if (shown_.kind == RunImprovePresentation::Card::Kind::Empty) {
        hide();
        return;
    }
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    // An unattributed result shows its provenance alone. resultContent() is kept to the other
    // kind, as it dereferences shown_.result.
    if (shown_.kind == RunImprovePresentation::Card::Kind::UnattributedResult) {
        column->addWidget(new WorkspaceSubmissionProvenanceView(shown_.provenance, content));
    } else {
        column->addWidget(resultContent(content));
    }
    card_ = new GlassCard(content, WorkspaceColors::glassBorder, 6, this);
    layout()->addWidget(card_);
    // Undoes the hide() left by an earlier empty reading.
    show();
}

// Builds the rows from shown_, top to bottom: header, provenance, output, notes, actions, then the
// replacement question and feedback. shown_.result must be set.
QWidget* ImprovementCard::resultContent(QWidget* parent)
{
    const SessionResult& result = *shown_.result;
    // Copied for the click handlers: result refers into shown_, which a later refresh() replaces
    // while the old buttons may still exist.
    const Uuid requestID = result.requestID;
    auto* rows = new QWidget(parent);
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* header = improveRow(8);
    header->addWidget(
        new KitText(QStringLiteral("Improve output"), WorkspaceFonts::labelLarge(), WorkspaceColors::fg1, rows), 0,
        Qt::AlignVCenter);
    header->addWidget(new WorkspaceResultStatusView(result, rows), 0, Qt::AlignVCenter);
    header->addStretch(1);
    column->addLayout(header);
    column->addWidget(new WorkspaceSubmissionProvenanceView(shown_.provenance, rows));
    if (result.improvementMetadata) {
        column->addWidget(new ImprovementModelAttribution(*result.improvementMetadata, rows));
    }
    if (!result.output.isEmpty()) {
        auto* output = new SelectableTextBlock(result.output, WorkspaceFonts::bodyMedium(), WorkspaceColors::fg1, rows);
        output->setAccessibleName(QStringLiteral("Improve output"));
        // Shaped as it is shown, as the Run output is.
        output->setLaysOutOnDemand(true);
        column->addWidget(output);
    }

    if (shown_.note) {
        column->addWidget(improveText(*shown_.note, WorkspaceFonts::bodySmall(), WorkspaceColors::fg2, rows));
    }
    if (shown_.showsIncompleteNote) {
        column->addWidget(improveText(QStringLiteral("Incomplete output \u00B7 your editable source was retained."),
                                      WorkspaceFonts::bodySmall(), WorkspaceColors::warning, rows));
        auto* copyIncomplete = styledButton<SurfaceButtonStyle>(QStringLiteral("Copy Incomplete Output"), rows);
        // Incomplete output is copied through ImproveState, apart from the ordinary Copy button,
        // which uses copyOutput().
        connect(copyIncomplete, &QAbstractButton::clicked, this,
                [this, requestID] { improveState_.copyIncompleteImprovement(requestID); });
        column->addWidget(copyIncomplete, 0, Qt::AlignLeft);
    }
    // Stays null when the card offers no Apply; the question below checks it before naming the
    // button to return to.
    StyledButton* apply = nullptr;
    if (shown_.showsCopy || shown_.showsSaveAsPrompt || shown_.showsApply) {
        auto* actions = improveRow(10);
        if (shown_.showsCopy) {
            auto* copy = styledButton<SurfaceButtonStyle>(WorkspaceResultPresentation::copyLabel(result), rows);
            connect(copy, &QAbstractButton::clicked, this, [this, requestID] { state_.copyOutput(requestID); });
            actions->addWidget(copy);
        }
        if (shown_.showsSaveAsPrompt) {
            auto* saveAsPrompt = styledButton<SurfaceButtonStyle>(QStringLiteral("Save as Prompt"), rows);
            // Capturing result by value copies the whole SessionResult although it is a reference
            // here, so the click saves what this card was built from.
            connect(saveAsPrompt, &QAbstractButton::clicked, this,
                    [this, result] { state_.savePrompt().captureWorkspaceResult(result); });
            actions->addWidget(saveAsPrompt);
        }
        if (shown_.showsApply) {
            apply =
                styledButton<NeonButtonStyle>(QStringLiteral("Apply Improvement"), rows, WorkspaceColors::accentFill);
            apply->setEnabled(shown_.applyEnabled);
            setPlainToolTip(*apply, QStringLiteral("Replace the editable revision with this candidate. This edit can "
                                                   "be undone."));
            // The outcome is returned at once and may rebuild the card inside this very click,
            // which is why rebuild() defers the deletion.
            connect(apply, &QAbstractButton::clicked, this,
                    [this, requestID] { handleImprovementApply(state_.requests().applyImprovement(requestID)); });
            actions->addWidget(apply);
        }
        actions->addStretch(1);
        column->addLayout(actions);
    }
    if (shown_.pendingReplacementID) {
        const Uuid pendingID = *shown_.pendingReplacementID;
        // The question and its answers come into view together.
        auto* question = new QWidget(rows);
        // Kept so that keyPressEvent() can tell the question's buttons from the card's others.
        question_ = question;
        auto* questionColumn = new QVBoxLayout(question);
        questionColumn->setContentsMargins(0, 0, 0, 0);
        questionColumn->setSpacing(10);
        questionColumn->addWidget(improveText(
            QStringLiteral("Your revision changed after Improve. Replace the current revision with this candidate?"),
            WorkspaceFonts::bodySmall(), WorkspaceColors::warning, question));
        auto* consent = improveRow(10);
        auto* replace = styledButton<SurfaceButtonStyle>(QStringLiteral("Replace Current Revision"), question);
        connect(replace, &QAbstractButton::clicked, this,
                [this, pendingID] { handleImprovementApply(state_.requests().confirmRevisionReplacement(pendingID)); });
        auto* keep = styledButton<GhostButtonStyle>(QStringLiteral("Keep Editing"), question);
        // Declining also drops the feedback of the earlier attempt. That sends no signal, so the
        // card is refreshed here.
        connect(keep, &QAbstractButton::clicked, this, [this, pendingID] {
            state_.requests().cancelRevisionReplacement(pendingID);
            improvementFeedback_.reset();
            refresh();
        });
        // The window's cancel key answers the question the same way.
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), keep);
        escape->setContext(Qt::WindowShortcut);
        connect(escape, &QShortcut::activated, keep, &QAbstractButton::click);
        consent->addWidget(replace);
        consent->addWidget(keep);
        consent->addStretch(1);
        questionColumn->addLayout(consent);
        column->addWidget(question);
        // Replacing decides at once: only the user's Tab or click puts the keys there.
        markConsequential(*replace);
        // Answered, it gives the keys back to Apply, built anew with the card.
        if (apply) {
            setQuestionAsker(*question, *apply);
        }
        // A new question opens on Keep Editing, below a long card.
        if (focusedReplacementID_ != pendingID) {
            // Remembered across rebuilds. While the same replacement is pending, a card rebuilt
            // for another reason does not move the focus again; a different id does.
            focusedReplacementID_ = pendingID;
            openQuestionOn(*question, *keep);
        }
    }
    if (shown_.feedback) {
        column->addWidget(improveText(*shown_.feedback, WorkspaceFonts::bodySmall(), WorkspaceColors::warning, rows));
    }
    return rows;
}

void ImprovementCard::keyPressEvent(QKeyEvent* event)
{
    // Return answers the question with the button that has the keys, as Space does.
    QAbstractButton* answer = focusedPushButton(*window());
    // The key arrives here once the focused child has ignored it. A focused button outside the
    // question, such as Copy, does not match and the event goes to the base class.
    if (isPlainReturn(*event) && answer && question_ && question_->isAncestorOf(answer)) {
        answer->click();
        // The event stays accepted, so the same Return is not handled again by a parent.
        return;
    }
    QWidget::keyPressEvent(event);
}

// Finds a button by its exact title in the current card; null when there is no card or no match. A
// replaced card awaiting deletion is not searched.
StyledButton* ImprovementCard::button(const QString& title) const
{
    if (!card_) {
        return nullptr;
    }
    for (StyledButton* found : card_->findChildren<StyledButton*>()) {
        if (found->title() == title) {
            return found;
        }
    }
    return nullptr;
}

QStringList ImprovementCard::shownTexts() const
{
    // Qualified because this member hides the free function of the same name.
    return card_ ? scrivlet::shownTexts(*card_) : QStringList();
}

} // namespace scrivlet
