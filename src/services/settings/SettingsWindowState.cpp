/*
 * Keeps what the Settings window shows beyond the stored settings, such as the chosen section,
 * open questions, editors and feedback lines, and carries its actions to the stores. Signals from
 * the stores and the navigation are relayed as one changed signal, with settings saves filtered to
 * the fields the window shows. Resetting, discarding, deleting and testing a connection take two
 * steps: a request records the question, and the confirmation clears it before acting. The
 * connection test and the target editor also remember the state they were opened on and are
 * refused if that has changed.
 */
#include "services/settings/SettingsWindowState.h"

#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/setup/AgentSetupCoordinator.h"
#include "stores/HistoryStore.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"

#include <QMetaType>
#include <QTextBoundaryFinder>

#include <utility>

namespace scrivlet {

namespace {

// The result says whether the value differed, so a caller can make several assignments and still
// emit one signal.
template <typename T>
bool assignField(T& field, T value)
{
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

// A duplicate's name: "Copy of " and the original, cut to the name limit
// between user-perceived characters, so the copy stays a name Improve takes.
QString copyName(const QString& original)
{
    const QString name = QStringLiteral("Copy of ") + original;
    // The limit counts UTF-8 bytes while the sizes below count UTF-16 units. Since the result is a
    // prefix of the name, its size is also a valid position in it.
    const QString fitting = text::prefixWithinUtf8Bytes(name, ImprovementJobCoordinator::kNameByteLimit);
    if (fitting.size() == name.size())
        return name;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    // The byte cut can fall inside one visible character. If an "e" fits but its combining accent
    // does not, the position between them is no boundary, so it moves back and the whole letter is
    // dropped instead of losing its accent.
    graphemes.setPosition(fitting.size());
    if (!graphemes.isAtBoundary())
        graphemes.toPreviousBoundary();
    return name.left(graphemes.position());
}

// What the window shows of the settings: all but the palette's draft and
// last result and the Workspace's own choices.
constexpr AppSettings::Fields kSettingsWindowFields =
    AppSettings::Fields::all()
        .without(AppSettings::paletteSessionFields())
        .without({AppSettings::CodingKeys::WorkspaceActiveProviderID, AppSettings::CodingKeys::WorkspaceTaskDefaults,
                  AppSettings::CodingKeys::WorkspaceTaskAutoApply, AppSettings::CodingKeys::WorkspaceAddedProviderIDs,
                  AppSettings::CodingKeys::WorkspaceBlindTests});

// No issue gives no text, so storing the result after a success also clears an older recovery
// message.
std::optional<QString> guidanceOf(const std::optional<StorageIssue>& issue)
{
    return issue ? std::optional(issue->guidance()) : std::nullopt;
}

} // namespace

SettingsWindowState::SettingsWindowState(Inputs inputs, QObject* parent) : QObject(parent), inputs_(std::move(inputs))
{
    requireMainThread();
    // Both stores are used without a null check from here on. The recipe store, the navigation and
    // the coordinator may be absent and are tested where they are used.
    Q_ASSERT(inputs_.settingsStore && inputs_.historyStore);
    const auto relay = [this] { Q_EMIT changed(); };
    // The fields say what a save touched; one that touches only the palette's draft or the
    // Workspace choices causes no signal here.
    connect(inputs_.settingsStore, &SettingsStore::settingsChanged, this, [this](AppSettings::Fields fields) {
        if (fields.intersects(kSettingsWindowFields))
            Q_EMIT changed();
    });
    // The store tells of every save it begins, one per keystroke in the
    // palette's editor; the banner shows only the health it leads to.
    shownHealth_ = inputs_.settingsStore->storageHealth();
    connect(inputs_.settingsStore, &SettingsStore::storageHealthChanged, this, [this] {
        if (inputs_.settingsStore->storageHealth() == shownHealth_)
            return;
        shownHealth_ = inputs_.settingsStore->storageHealth();
        Q_EMIT changed();
    });
    connect(inputs_.settingsStore, &SettingsStore::writeProtectedChanged, this, relay);
    connect(inputs_.historyStore, &HistoryStore::stubsChanged, this, relay);
    connect(inputs_.historyStore, &HistoryStore::storageHealthChanged, this, relay);
    if (inputs_.recipeStore)
        connect(inputs_.recipeStore, &RecipeStore::recipesChanged, this, relay);
    if (inputs_.navigation)
        connect(inputs_.navigation, &PaletteSettingsNavigation::sectionChanged, this, relay);
    coordinator_ = inputs_.agentSetupCoordinator;
    // A start function supplied by the caller takes precedence. The default one holds the
    // coordinator weakly, so it does nothing once the coordinator is destroyed.
    if (inputs_.agentSetupCoordinator && !inputs_.startConnectionTest) {
        inputs_.startConnectionTest = [coordinator = QPointer(inputs_.agentSetupCoordinator)](const Uuid& id) {
            // The test runs on in the coordinator; its progress shows in the rows.
            if (coordinator)
                coordinator->testConnection(id);
        };
    }
}

AgentSetupCoordinator* SettingsWindowState::agentSetupCoordinator() const
{
    // The constructor fills coordinator_ from a pointer of this very type, so the static cast back
    // is exact.
    return static_cast<AgentSetupCoordinator*>(coordinator_.data());
}

// ---- sections ----

PaletteSettingsSection SettingsWindowState::section() const
{
    // With a navigation object its section is the only one that counts, and localSection_ is
    // neither read nor written.
    return inputs_.navigation ? inputs_.navigation->section() : localSection_;
}

void SettingsWindowState::selectSection(PaletteSettingsSection section)
{
    requireMainThread();
    if (section == this->section())
        return;
    if (inputs_.navigation) {
        inputs_.navigation->setSection(section);  // relayed through sectionChanged
        // Emitting here as well would announce one change twice.
        return;
    }
    localSection_ = section;
    Q_EMIT changed();
}

QString SettingsWindowState::sectionTitle(PaletteSettingsSection section)
{
    return PaletteSettingsSections::rawValue(section);
}

QString SettingsWindowState::sectionIcon(PaletteSettingsSection section)
{
    // There is no default case, so compilers that check enum switches can point out a section
    // added without an icon. The return after the switch serves values outside the enum.
    switch (section) {
    case PaletteSettingsSection::Instructions: return QStringLiteral("text.quote");
    case PaletteSettingsSection::Providers: return QStringLiteral("terminal");
    case PaletteSettingsSection::SavedPrompts: return QStringLiteral("bookmark");
    case PaletteSettingsSection::History: return QStringLiteral("clock");
    case PaletteSettingsSection::General: return QStringLiteral("gearshape");
    }
    return {};
}

QString SettingsWindowState::sectionSubtitle(PaletteSettingsSection section)
{
    switch (section) {
    case PaletteSettingsSection::Instructions:
        return QStringLiteral(
            "How Scrivlet rewrites. The default is preselected in the palette; a nudge is added on top per run.");
    case PaletteSettingsSection::Providers:
        return QStringLiteral(
            "Choose an agent in Improve. Manage each saved agent independently; changes affect future requests.");
    case PaletteSettingsSection::SavedPrompts:
        return QStringLiteral("Saved entries and exact revision slots from your local library.");
    case PaletteSettingsSection::History:
        return QStringLiteral("Retained prompts and responses. Reuse and Run Again require a fresh submission.");
    case PaletteSettingsSection::General:
        return QStringLiteral("Palette, clipboard, notifications and app preferences.");
    }
    return {};
}

std::optional<QString> SettingsWindowState::sectionCount(PaletteSettingsSection section) const
{
    switch (section) {
    case PaletteSettingsSection::SavedPrompts:
        if (!inputs_.recipeStore)
            return std::nullopt;
        // An empty library still shows "0" here, whereas an empty history below shows no count.
        return QString::number(inputs_.recipeStore->recipes().size());
    case PaletteSettingsSection::History: {
        const auto count = inputs_.historyStore->stubs().size();
        return count == 0 ? std::nullopt : std::optional(QString::number(count));
    }
    default:
        return std::nullopt;
    }
}

QString SettingsWindowState::versionLine() const
{
    // The type is checked because a QVariant would also convert other values: a number 3 would
    // read as "3". Anything but a real string, an unset value included, falls back to the app's
    // name.
    if (inputs_.shortVersion.metaType() == QMetaType::fromType<QString>())
        return inputs_.shortVersion.toString();
    return QStringLiteral("Scrivlet");
}

// ---- settings recovery ----

bool SettingsWindowState::offersSettingsRecovery() const
{
    requireMainThread();
    return inputs_.settingsStore->storageHealth().mode() != StorageHealth::Mode::MemoryOnly;
}

std::optional<QString> SettingsWindowState::settingsStorageGuidance() const
{
    const std::optional<ReadOnlyFolder>& folder = inputs_.settingsStore->readOnlyFolder();
    return folder ? std::optional(folder->shownFromIt(QStringLiteral("the settings shown are"))) : std::nullopt;
}

std::optional<QString> SettingsWindowState::historyStorageGuidance() const
{
    // History is kept in the same data folder as the settings.
    const std::optional<ReadOnlyFolder>& folder = inputs_.settingsStore->readOnlyFolder();
    return folder ? std::optional(folder->shownFromIt(QStringLiteral("the history shown is"))) : std::nullopt;
}

void SettingsWindowState::retrySettings()
{
    requireMainThread();
    // Asked again here, so a call that arrives after the recovery offer has ended does nothing.
    if (!offersSettingsRecovery()) {
        return;
    }
    // When the store demands a discard first, this call only raises the question, and the reload
    // happens in confirmDiscardAndReload. If the question is already open, nothing is emitted.
    if (inputs_.settingsStore->requiresDiscardBeforeRetry()) {
        if (assignField(showDiscardConfirmation_, true))
            Q_EMIT changed();
        return;
    }
    recoveryFeedback_ = guidanceOf(inputs_.settingsStore->retry(false));
    Q_EMIT changed();
}

void SettingsWindowState::confirmDiscardAndReload()
{
    requireMainThread();
    if (!showDiscardConfirmation_)
        return;
    // Cleared before the store is called, so a signal raised during the reload already finds the
    // dialog closed, and a second confirmation does nothing.
    showDiscardConfirmation_ = false;
    recoveryFeedback_ = guidanceOf(inputs_.settingsStore->retry(true));
    Q_EMIT changed();
}

void SettingsWindowState::requestReset()
{
    requireMainThread();
    if (assignField(showResetConfirmation_, true))
        Q_EMIT changed();
}

void SettingsWindowState::confirmReset()
{
    requireMainThread();
    // The reset is only ever run from its confirmation.
    if (!showResetConfirmation_)
        return;
    showResetConfirmation_ = false;
    // As with a retry, an issue leaves its guidance in the feedback line and a success empties it.
    recoveryFeedback_ = guidanceOf(inputs_.settingsStore->resetToDefaults(true));
    Q_EMIT changed();
}

void SettingsWindowState::cancelRecoveryDialogs()
{
    requireMainThread();
    // Both assignments run before the test. Written as one condition with ||, closing the first
    // dialog would skip the second and leave it open.
    const bool discard = assignField(showDiscardConfirmation_, false);
    const bool reset = assignField(showResetConfirmation_, false);
    if (discard || reset)
        Q_EMIT changed();
}

// ---- connection test ----

std::uint64_t SettingsWindowState::connectionTestRevision() const
{
    // As the test itself is fenced: the palette's draft, saved at every
    // keystroke, must not make the question stale.
    return inputs_.settingsStore->revisionOf(AppSettings::targetAndSelectionFields());
}

void SettingsWindowState::requestConnectionTest(const Uuid& targetID)
{
    requireMainThread();
    // The revision is stored with the target so that the confirmation can tell whether targets or
    // selection changed while the question was open. A second request replaces the first.
    connectionTest_ = ConnectionTestConfirmation{targetID, connectionTestRevision()};
    Q_EMIT changed();
}

void SettingsWindowState::confirmConnectionTest()
{
    requireMainThread();
    // Taking the question out first means that one request can start at most one test.
    const std::optional<ConnectionTestConfirmation> pending = std::exchange(connectionTest_, std::nullopt);
    // A question asked at revision 7 and confirmed at 8 is refused with the stale notice. The same
    // notice appears when no question is pending or there is no way to start a test.
    if (pending && pending->revision == connectionTestRevision() && inputs_.startConnectionTest) {
        // Emitted before the start, so the question is already gone from view when the test
        // begins.
        Q_EMIT changed();
        inputs_.startConnectionTest(pending->id);
        return;
    }
    providerFeedback_ = kStaleConnectionTest;
    Q_EMIT changed();
}

void SettingsWindowState::cancelConnectionTest()
{
    requireMainThread();
    if (assignField(connectionTest_, std::optional<ConnectionTestConfirmation>()))
        Q_EMIT changed();
}

// ---- target editor ----

SettingsWindowState::TargetSettings SettingsWindowState::TargetSettings::of(const AppSettings& settings)
{
    // These values decide whether an open editor may still save; a change to any other setting
    // does not block it. The initialisers are positional and must follow the order of the struct's
    // members.
    return TargetSettings{settings.improvementTargets,        settings.primaryImprovementTargetID,
                          settings.primaryImprovementTargetMetadata, settings.primaryImprovementTargetRemoved,
                          settings.improvementExecution,      settings.claudeCodeCLIPath};
}

void SettingsWindowState::requestTargetEditor(std::optional<ImprovementTargetPreference> existing)
{
    requireMainThread();
    const SettingsStore& store = *inputs_.settingsStore;
    // The fresh identifier makes each opening distinct, even for the same target. The target
    // settings are copied, so later edits in the store do not alter what saveTarget compares
    // against.
    targetEditor_ = TargetEditorPresentation{Uuid::generate(), std::move(existing), store.currentRevision(),
                                             TargetSettings::of(store.settings())};
    Q_EMIT changed();
}

std::optional<QString> SettingsWindowState::saveTarget(const ImprovementTargetPreference& target)
{
    requireMainThread();
    // A returned text means refusal and no value means success. A refusal leaves the editor open,
    // so the user's input is not lost.
    if (!targetEditor_)
        return kTargetRefused;
    // A copy, because the store calls below can raise signals, and a handler that closes the
    // editor would otherwise empty the value still in use.
    const TargetEditorPresentation presentation = *targetEditor_;
    SettingsStore& store = *inputs_.settingsStore;
    // Only a change to the targets refuses the save: a background Improve
    // that records its result must not make the user's edits unsavable.
    if (TargetSettings::of(store.settings()) != presentation.targetsAtOpen)
        return kTargetRefused;
    // A presentation without an existing target adds a new one, otherwise the target is updated.
    // The update passes the store's current revision, since the one noted at opening may be behind
    // after changes that the comparison above allows.
    if (!presentation.existing) {
        if (!store.setImprovementTarget(target))
            return kTargetRefused;
    } else if (!store.updateImprovementTarget(target, store.currentRevision())) {
        return kTargetRefused;
    }
    providerFeedback_ = kTargetSaved;
    targetEditor_.reset();
    Q_EMIT changed();
    return std::nullopt;
}

void SettingsWindowState::cancelTargetEditor()
{
    requireMainThread();
    if (assignField(targetEditor_, std::optional<TargetEditorPresentation>()))
        Q_EMIT changed();
}

void SettingsWindowState::setProviderFeedback(std::optional<QString> feedback)
{
    // No value clears the line, and repeating the same text emits nothing.
    if (assignField(providerFeedback_, std::move(feedback)))
        Q_EMIT changed();
}

// ---- instruction editor ----

void SettingsWindowState::openInstructionEditor(std::optional<ImprovementInstruction> existing)
{
    requireMainThread();
    // saveInstruction later chooses between adding and updating by this flag, not by looking the
    // instruction up.
    isAddingNew_ = !existing.has_value();
    editorInstruction_ = std::move(existing);
    showEditor_ = true;
    Q_EMIT changed();
}

void SettingsWindowState::saveInstruction(const ImprovementInstruction& instruction)
{
    requireMainThread();
    // Saving closes the editor, so a second save of the same dialog is ignored and cannot add the
    // instruction twice.
    if (!showEditor_)
        return;
    if (isAddingNew_)
        inputs_.settingsStore->addInstruction(instruction);
    else
        inputs_.settingsStore->updateInstruction(instruction);
    showEditor_ = false;
    Q_EMIT changed();
}

void SettingsWindowState::cancelInstructionEditor()
{
    requireMainThread();
    if (assignField(showEditor_, false))
        Q_EMIT changed();
}

void SettingsWindowState::setSelectedID(std::optional<Uuid> id)
{
    if (assignField(selectedID_, std::move(id)))
        Q_EMIT changed();
}

// ---- instruction list ----

namespace {
// The pointer leads into the settings' own list and holds only until that list changes, so callers
// copy what they need before they update the store.
const ImprovementInstruction* findInstruction(const AppSettings& settings, const std::optional<Uuid>& id)
{
    if (!id)
        return nullptr;
    for (const ImprovementInstruction& instruction : settings.instructions) {
        if (instruction.id == *id)
            return &instruction;
    }
    return nullptr;
}
} // namespace

bool SettingsWindowState::isDefaultInstruction(const Uuid& id) const
{
    return inputs_.settingsStore->settings().defaultInstructionID == id;
}

bool SettingsWindowState::canEditSelected() const
{
    // Only the selection is tested. The instruction itself is looked up in editSelected, which
    // opens nothing if the identifier is no longer in the list.
    return selectedID_.has_value();
}

// Two instructions are the minimum for a deletion, so one is left afterwards.
bool SettingsWindowState::canDeleteSelected() const
{
    // Deleted from settings that cannot be written, it would come back at
    // the next start.
    return selectedID_.has_value() && inputs_.settingsStore->settings().instructions.size() >= 2 &&
           !inputs_.settingsStore->readOnlyFolder();
}

bool SettingsWindowState::canSetSelectedAsDefault() const
{
    return selectedID_.has_value() && !isDefaultInstruction(*selectedID_);
}

void SettingsWindowState::addInstruction()
{
    openInstructionEditor(std::nullopt);
}

void SettingsWindowState::editSelected()
{
    requireMainThread();
    if (const ImprovementInstruction* found = findInstruction(inputs_.settingsStore->settings(), selectedID_))
        openInstructionEditor(*found);
}

void SettingsWindowState::duplicateSelected()
{
    requireMainThread();
    const ImprovementInstruction* found = findInstruction(inputs_.settingsStore->settings(), selectedID_);
    if (!found)
        return;
    // One clock reading fills both dates of the copy, so they are exactly equal.
    const Date now = inputs_.clock->now();
    const ImprovementInstruction copy{Uuid::generate(), copyName(found->name),
                                      found->instructionText, now, now};
    inputs_.settingsStore->addInstruction(copy);
    // The selection moves to the copy, so a following edit or delete applies to it and not to the
    // original.
    selectedID_ = copy.id;
    Q_EMIT changed();
}

void SettingsWindowState::requestDeleteSelected()
{
    requireMainThread();
    if (!canDeleteSelected())
        return;
    // The identifier is kept apart from the selection, so selecting another row while the question
    // is open does not change what gets deleted.
    pendingDelete_ = selectedID_;
    Q_EMIT changed();
}

void SettingsWindowState::confirmDelete()
{
    requireMainThread();
    const std::optional<Uuid> id = std::exchange(pendingDelete_, std::nullopt);
    if (!id)
        return;
    // Counted again because the list may have shrunk since the request. With two instructions then
    // and one now, nothing is removed, but the signal below still closes the question.
    if (inputs_.settingsStore->settings().instructions.size() >= 2) {
        inputs_.settingsStore->removeInstruction(*id);
        const auto& remaining = inputs_.settingsStore->settings().instructions;
        // After a removal the first remaining instruction is selected, whichever one was selected
        // before.
        selectedID_ = remaining.isEmpty() ? std::nullopt : std::optional(remaining.front().id);
    }
    Q_EMIT changed();
}

void SettingsWindowState::cancelDelete()
{
    requireMainThread();
    if (assignField(pendingDelete_, std::optional<Uuid>()))
        Q_EMIT changed();
}

void SettingsWindowState::setAsDefault()
{
    requireMainThread();
    if (!selectedID_)
        return;
    const Uuid id = *selectedID_;
    // No signal is emitted here; a change reaches the window through the store's settingsChanged
    // handler.
    inputs_.settingsStore->updateSettings([id](AppSettings& settings) { settings.defaultInstructionID = id; });
}

// ---- launch at login ----

void SettingsWindowState::refreshLaunchAtLogin()
{
    requireMainThread();
    // Without this callback the real state cannot be observed, so the stored setting stands.
    if (!inputs_.launchAtLogin.isEnabled)
        return;
    const bool observed = inputs_.launchAtLogin.isEnabled();
    // The observed state wins over the stored one, but equal values skip the update, so coming
    // back to the window does not write settings each time.
    if (observed == inputs_.settingsStore->settings().launchAtLogin)
        return;
    inputs_.settingsStore->updateSettings([observed](AppSettings& settings) { settings.launchAtLogin = observed; });
}

void SettingsWindowState::setAppearsActive(bool active)
{
    requireMainThread();
    // Only the step from inactive to active counts. This picks up a login setting changed
    // elsewhere while the window was inactive, and a repeated true does not check again.
    const bool becameActive = active && !appearsActive_;
    appearsActive_ = active;
    if (becameActive)
        refreshLaunchAtLogin();
}

// ---- saved prompts and general ----

void SettingsWindowState::viewRemoved()
{
    requireMainThread();
    // Moving the counter on makes a slot-binding read still under way stale: its answer carries
    // the older token and is dropped.
    ++recipeBindingsRevision_;  // unsigned: wraps at the limit
}

// This setter and the three after it work alike: no value clears the line, and an unchanged value
// emits nothing.
void SettingsWindowState::setShortcutFeedback(std::optional<QString> feedback)
{
    if (assignField(shortcutFeedback_, std::move(feedback)))
        Q_EMIT changed();
}

void SettingsWindowState::setLoginFeedback(std::optional<QString> feedback)
{
    if (assignField(loginFeedback_, std::move(feedback)))
        Q_EMIT changed();
}

void SettingsWindowState::setLauncherPermissionFeedback(std::optional<QString> feedback)
{
    if (assignField(launcherPermissionFeedback_, std::move(feedback)))
        Q_EMIT changed();
}

void SettingsWindowState::setUsageFeedback(std::optional<QString> feedback)
{
    if (assignField(usageFeedback_, std::move(feedback)))
        Q_EMIT changed();
}

} // namespace scrivlet
