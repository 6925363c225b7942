#pragma once

#include "foundation/Uuid.h"
#include "models/compare/CompareTargetSelection.h"
#include "models/compare/ParagraphDiff.h"
#include "models/history/HistoryModels.h"
#include "models/improve/ImprovementTarget.h"
#include "models/improve/LastResultRecord.h"
#include "models/improve/ScrivletError.h"
#include "models/palette/PaletteModels.h"
#include "models/prompts/SavePromptForm.h"
#include "models/settings/ImprovementInstruction.h"
#include "services/clipboard/ClipboardBroker.h"
#include "services/compare/CompareWindowSurface.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace scrivlet {

class ImprovementJobCoordinator;
class SettingsStore;

// The state behind the Compare window: the compose draft and its revisions,
// the one to three targets chosen, the result columns of the job coordinator's
// group or of a History entry, and the actions on them. It never runs a model
// call itself: runs, reruns, cancels, keeps and copies go through the job
// coordinator, and every refusal or outcome the user must see is the one line
// of `guidance`. Main thread only: every entry point aborts elsewhere.
class CompareWindowController final : public QObject {
    Q_OBJECT

public:
    // The application's answers to the window.
    struct Callbacks {
        // Hands a result over to be saved as a prompt; empty where nothing
        // can be saved, and then no result offers it.
        std::function<void(const SavePromptSource&)> onSave;
        // Opens a section of the Settings window.
        std::function<void(PaletteSettingsSection)> onOpenSettings;
        // Starts agent recovery; false when it cannot.
        std::function<bool(const ImprovementRecovery&)> onRecovery;
    };

    // One result column: an attempt of the current group, or a History response.
    struct Column {
        Uuid id;        // the attempt's or the response's
        Uuid targetID;  // the key of rerunChoices
        QString name;
        std::optional<QString> requestedModel;  // stands in for the model label until there is an output
        ImprovementAttemptPhase phase;
        std::optional<StubResponse> historicalResponse;
        std::optional<ImprovementRecovery> recovery = {};

        // The output of a complete or incomplete phase.
        std::optional<PaletteRetainedOutput> output() const;
        // The output's model label, else the requested model, else the name.
        QString modelLabel() const;
        // A complete, uncut, non-empty output, and for a History column only
        // one whose response carries palette metadata.
        bool canKeep() const;

        bool operator==(const Column&) const = default;
    };

    // The byte limits the window checks before a run, as the coordinator does.
    static constexpr qsizetype kSourceByteLimit = 262'144;
    static constexpr qsizetype kNudgeByteLimit = 4'096;
    static constexpr qsizetype kEffectiveInstructionByteLimit = 65'536;

    // Builds the window on the first presentation.
    using WindowFactory = std::function<std::unique_ptr<CompareWindowSurface>(CompareWindowController&)>;

    // Seeds an empty draft with the settings' default instruction, chooses
    // the first three configured targets and starts following the job
    // coordinator's group and the settings. The stores outlive the controller.
    CompareWindowController(SettingsStore& settingsStore, ImprovementJobCoordinator& jobs, Callbacks callbacks,
                            QObject* parent = nullptr);
    ~CompareWindowController() override;

    // The shared stores the views read beside the controller.
    SettingsStore& settingsStore() const { return settingsStore_; }
    ImprovementJobCoordinator& jobs() const { return jobs_; }

    // Without a factory the window operations only keep the state.
    void setWindowFactory(WindowFactory factory);

    // ---- observed state (each signal only when the value changed) ----

    ComparePresentationStage stage() const;
    const QString& source() const;
    const std::optional<Uuid>& instructionID() const;
    const QString& nudge() const;
    const CompareTargetSelection& targetSelection() const;
    const QList<ImprovementTarget>& availableTargets() const;
    // For a column's target ID, the configured target chosen for its rerun,
    // in the current group: another group's columns start from their own.
    const QMap<Uuid, Uuid>& rerunChoices() const;
    const std::optional<QString>& guidance() const;
    // How many presses were refused with the guidance unchanged: each one is
    // shown again, so a press that changes nothing else is still seen.
    int repeatedRefusals() const { return repeatedRefusals_; }
    // Why no agent tool can run at all: the keeper beside scrivlet is missing
    // or cannot be run. Said before a run, and nothing offered can mend it.
    std::optional<QString> keeperNotice() const;
    const std::optional<ParagraphDiff::Comparison>& comparison() const;
    // Renewed with every seeded draft, so the compose editors start afresh.
    const Uuid& editorID() const;
    const std::optional<PromptStub>& historicalStub() const;
    const QList<StubResponse>& historicalResponses() const;
    // The window is shown.
    bool isVisible() const;
    // The two results diffed.
    const std::optional<Uuid>& diffLeftID() const;
    const std::optional<Uuid>& diffRightID() const;

    // The editors and pickers write these; every real change of the draft
    // makes a new revision.
    void setSource(const QString& source);
    void setNudge(const QString& nudge);
    void setInstructionID(const std::optional<Uuid>& instructionID);
    // Picking a configuration for a column's rerun; none goes back to the
    // column's own target.
    void setRerunChoice(const Uuid& columnTargetID, const std::optional<Uuid>& chosenTargetID);

    // ---- the draft's bookkeeping (not observed) ----

    bool draftHasEdits() const;
    const std::optional<Uuid>& draftGroupID() const;
    const Uuid& draftRevisionID() const;

    // ---- derived values, computed on each read ----

    bool isHistorical() const;
    std::optional<ImprovementInstruction> selectedInstruction() const;
    QList<ImprovementTarget> selectedTargets() const;
    bool canSubmit() const;
    // Agent setup can save nothing while the settings' folder cannot be
    // written: the window then offers none, and says why.
    bool offersAgentSetup() const;
    // Providers can help a failed column, unless no tool could run at all.
    bool offersProviders() const;
    // "Save as Prompt" on a result: only with somewhere to hand it over.
    bool offersSave() const;
    QString displayedInstruction() const;
    std::optional<QString> displayedNudge() const;
    QList<Column> columns() const;
    QList<PaletteRetainedOutput> completeOutputs() const;
    std::optional<Uuid> keptResultID() const;

    // ---- targets and stages ----

    void toggleTarget(const Uuid& id);
    void refreshTargets(bool selectDefaults);
    // Back to compose from the results, reseeding the draft from the
    // coordinator's group only when it holds nothing of the user's.
    void edit();

    // ---- the window ----

    // Opens the window on a prompt handed over (the palette, History's Run
    // Again), or without one (the menu command) on the current job or the
    // kept draft. Always leaves a History replay.
    void show(const std::optional<QString>& source, const std::optional<Uuid>& instructionID,
              const std::optional<QString>& nudge);
    // Replays a History entry: its own responses become the columns and its
    // prompt the draft; with two complete responses it opens on their diff.
    void showHistory(const PromptStub& stub, const QList<StubResponse>& responses);
    // The window goes away; its state stays for the next show.
    void hide();
    // The close button only hides the window: always false.
    bool windowShouldClose();
    // Final: releases the window; show, showHistory and the following of
    // shared state do nothing afterwards.
    void shutdown();
    bool isStopped() const;

    // The window's title for the current stage and columns.
    QString windowTitle() const;

    // ---- the diff ----

    void openDiff();
    void swapDiff();
    // Choosing the result shown on the other side swaps the two sides.
    void chooseDiffLeft(const Uuid& id);
    void chooseDiffRight(const Uuid& id);

    // ---- keys ----

    // One step back: diff to results, results to compose, compose hides.
    void escape();
    // Keeps and copies the column at `index` when it can be kept.
    void keepColumn(qsizetype index);
    // What the window's key monitor does with a press, given the stage.
    CompareKeyCommand keyCommand(const CompareKeyPress& press) const;
    void perform(const CompareKeyCommand& command);

    // ---- actions ----

    void submit();
    void cancel();
    void cancelTarget(const Column& column);
    std::optional<Uuid> rerunChoice(const Column& column) const;
    void rerun(const Column& column);
    void select(const Column& column);
    void copy(const PaletteRetainedOutput& output, bool keep);
    void save(const Column& column);
    void showCurrentJob();
    void openRecovery(const std::optional<ImprovementRecovery>& recovery);
    void openSettings(PaletteSettingsSection section);

    // The message line a copy or keep leaves for each clipboard outcome; a
    // written copy of a cut output says so.
    static QString copyGuidance(ClipboardBroker::Outcome outcome, bool truncated = false);

Q_SIGNALS:
    void stageChanged();
    void sourceChanged();
    void instructionIDChanged();
    void nudgeChanged();
    void targetSelectionChanged();
    void availableTargetsChanged();
    void rerunChoicesChanged();
    void guidanceChanged();
    void repeatedRefusalsChanged();
    void comparisonChanged();
    void editorIDChanged();
    void historicalStubChanged();
    void historicalResponsesChanged();
    void visibleChanged();
    void diffLeftIDChanged();
    void diffRightIDChanged();

private:
    // The first check canSubmit fails, in its order.
    enum class SubmitBlock {
        None,
        Running,
        CleanupUnconfirmed,
        KeeperMissing,
        BlankSource,
        NoInstruction,
        NoTargets,
        SourceLimit,
        NudgeLimit,
        InstructionWithNudgeLimit,
    };
    SubmitBlock submitBlock() const;
    // Why nothing can run while the settings' folder cannot be written, in
    // words that name it; none while it can.
    std::optional<QString> readOnlyRefusal() const;

    void seedDraft(const QString& source, const std::optional<Uuid>& instructionID, const QString& nudge,
                   const std::optional<Uuid>& groupID);
    void draftDidChange();
    void setStage(ComparePresentationStage stage);
    bool synchronizeChoicesForAdmission();
    bool hasInstruction(const Uuid& id) const;
    std::optional<ImprovementTarget> availableTarget(const Uuid& id) const;
    Column historicalColumn(const StubResponse& response) const;

    void presentWindow();
    void rebuildDiff();
    void updateWindowGeometry(bool center);
    void updateWindowStyle();
    void installKeyMonitor();
    void removeKeyMonitor();
    void observeSharedState();
    void sharedStateChanged();
    void setVisible(bool visible);
    void setDiffLeftID(std::optional<Uuid> id);
    void setDiffRightID(std::optional<Uuid> id);

    void setGuidance(std::optional<QString> guidance);
    // Says why a press did nothing; said again when it already stands.
    void refuse(const QString& why);
    void setTargetSelection(CompareTargetSelection selection);
    void setAvailableTargets(QList<ImprovementTarget> targets);
    void setComparison(std::optional<ParagraphDiff::Comparison> comparison);
    void setEditorID(const Uuid& id);
    void setHistoricalStub(std::optional<PromptStub> stub);
    void setHistoricalResponses(QList<StubResponse> responses);

    SettingsStore& settingsStore_;
    ImprovementJobCoordinator& jobs_;
    Callbacks callbacks_;
    ComparePresentationStage stage_ = ComparePresentationStage::Compose;
    QString source_;
    std::optional<Uuid> instructionID_;
    QString nudge_;
    CompareTargetSelection targetSelection_;
    QList<ImprovementTarget> availableTargets_;
    QMap<Uuid, Uuid> rerunChoices_;
    // The group whose columns `rerunChoices_` were made for.
    std::optional<Uuid> rerunChoicesGroupID_;
    std::optional<QString> guidance_;
    int repeatedRefusals_ = 0;
    // `guidance_` tells the outcome of a copy.
    bool guidanceReportsCopy_ = false;
    std::optional<ParagraphDiff::Comparison> comparison_;
    Uuid editorID_ = Uuid::generate();
    std::optional<PromptStub> historicalStub_;
    QList<StubResponse> historicalResponses_;
    bool seedingDraft_ = false;
    bool draftHasEdits_ = false;
    std::optional<Uuid> draftGroupID_;
    Uuid draftRevisionID_ = Uuid::generate();
    bool isVisible_ = false;
    std::optional<Uuid> diffLeftID_;
    std::optional<Uuid> diffRightID_;
    const Uuid visibilityOwner_ = Uuid::generate();
    WindowFactory windowFactory_;
    std::unique_ptr<CompareWindowSurface> window_;
    bool keyMonitorInstalled_ = false;
    bool stopped_ = false;
    // A change of the group or the settings is waiting for its one refresh.
    bool sharedStatePending_ = false;
};

} // namespace scrivlet
