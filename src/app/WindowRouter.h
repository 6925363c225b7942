#pragma once

#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/Scheduler.h"
#include "models/history/HistoryModels.h"
#include "models/palette/PaletteModels.h"
#include "models/prompts/SavePromptForm.h"
#include "services/compare/CompareWindowController.h"
#include "services/launcher/LauncherTargetAdapter.h"

#include <QAction>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace scrivlet {

class AgentSetupCoordinator;
class AppDelegate;
class CommandPaletteController;
class GlobalButtonPresses;
class PalettePanelWindow;
class RecipeStore;
class SettingsStore;
class WorkspaceState;

// Every window of the application in one place: how each is made, placed,
// brought to the front and closed, and which keys it takes. The delegate
// owns one and sends every request to open a window here.
class WindowRouter : public QObject {
    Q_OBJECT

public:
    struct Factories {
        // Timers and time for the palette's and Compare's windows.
        Scheduler* scheduler = nullptr;
        const Clock* clock = nullptr;
        // The paste target adapter of the palette's launcher; empty: no
        // palette is built and its requests are only logged.
        std::function<LauncherTargetAdapter()> makeLauncherAdapter = {};
        // Mouse presses anywhere on the desktop, which hide the palette;
        // empty: only presses in this application's windows do.
        std::function<std::unique_ptr<GlobalButtonPresses>()> makeDesktopPresses = {};
        // Builds the Compare window on its first presentation; empty: the
        // Compare controller keeps its state without a window.
        CompareWindowController::WindowFactory makeCompareWindow = {};
        // Builds the agent-setup coordinator over the settings store; empty:
        // agent setup cannot be opened.
        std::function<std::unique_ptr<AgentSetupCoordinator>(SettingsStore&)> makeAgentSetupCoordinator = {};
    };

    // Builds what the Settings window shows; the application object injects it.
    using SettingsContentFactory = std::function<std::unique_ptr<QWidget>()>;

    enum class PaletteRequest { toggle, show, showResult };

    // The stores, the jobs and the termination state are the delegate's.
    WindowRouter(AppDelegate& delegate, Factories factories);
    ~WindowRouter() override;

    void setMakeSettingsContent(SettingsContentFactory factory) { makeSettingsContent_ = std::move(factory); }
    // What opens Settings when no content factory was injected.
    void setOpenSettingsAction(std::function<void()> action) { openSettingsAction_ = std::move(action); }
    // The Compare and Settings commands, so their keys work in every window.
    void setWindowCommands(QList<QPointer<QAction>> commands) { windowCommands_ = std::move(commands); }

    // Each window and its controller is made on first use and kept; once the
    // termination has begun nothing new is made or opened.

    // ---- the palette ----
    CommandPaletteController* ensureCommandPalette();
    CommandPaletteController* palette() const { return palette_.get(); }
    PalettePanelWindow* paletteWindow() const { return paletteWindow_.get(); }
    // The one way into the palette; without one (no launcher adapter) the
    // request is logged.
    void presentPalette(PaletteRequest request, const QString& from,
                        const std::optional<Uuid>& groupID = std::nullopt,
                        const std::optional<Uuid>& resultID = std::nullopt);
    // Hides the palette if there is one; makes none.
    void hidePalette();
    // The palette's editor on a History entry's prompt, instruction and nudge.
    void useHistoryStub(const PromptStub& stub);

    // ---- Compare ----
    CompareWindowController* ensureCompareWindow();
    CompareWindowController* compareWindow() const { return compareWindow_.get(); }
    // An empty Compare window, or the current job's.
    void openCompare();
    // Compare composed with a History entry's prompt, instruction and nudge.
    void runHistoryAgain(const PromptStub& stub);
    // A History entry's responses as Compare columns.
    void compareHistory(const PromptStub& stub, const QList<StubResponse>& responses);

    // ---- Settings ----
    // Records the section, then opens the Settings window on it.
    void openSettings(PaletteSettingsSection section);
    // Whether a Settings window was brought up.
    bool openSettingsForRecovery();
    QWidget* settingsWindow() const { return settingsWindow_.get(); }
    // Agent setup for a setup recovery, the Providers section for the others.
    bool openAgentRecovery(const ImprovementRecovery& recovery);

    // ---- agent setup ----
    AgentSetupCoordinator* ensureAgentSetupCoordinator();
    // The coordinator if one was made; makes none.
    AgentSetupCoordinator* agentSetupCoordinator() const { return agentSetupCoordinator_.get(); }
    bool openAgentSetup();
    QWidget* agentSetupWindow() const { return agentSetupWindow_.get(); }
    // A window is closing: the agent-setup window's consent and work end with it.
    void windowWillClose(QObject* window);

    // ---- the Workspace ----
    void openWorkspace();
    void openWorkspaceOnMain();
    void openWorkspaceProviders();
    // The three ways to the Workspace's Recipes screen. Each builds the
    // Workspace without a detection pass and is true when the Workspace took
    // the request and was shown; none shows a message of its own. Only the
    // library hides the palette: the save routes leave it as it is.
    bool openSavedPromptLibrary();
    // The save-prompt form over one History response.
    bool saveHistoryResponseAsPrompt(const PromptStub& stub, const StubResponse& response);
    // The save-prompt form over a palette or Compare result.
    bool saveQuickOutputAsPrompt(const SavePromptSource& source);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool terminating() const;
    // Recipes in front, then the window, if the Workspace has one.
    void showWorkspaceRecipes(WorkspaceState& state);
    void takeWindowCommands(QWidget& window);

    AppDelegate& delegate_;
    Factories factories_;
    Log log_{QStringLiteral("WindowRouter")};

    // The recipe store opened for the palette when none was injected.
    std::unique_ptr<RecipeStore> ownedRecipeStore_;
    std::unique_ptr<GlobalButtonPresses> desktopPresses_;
    std::unique_ptr<CommandPaletteController> palette_;
    std::unique_ptr<PalettePanelWindow> paletteWindow_;

    // Made on first use and kept; members go in reverse order, so each window
    // goes before what it reads.
    QList<QPointer<QAction>> windowCommands_;
    SettingsContentFactory makeSettingsContent_;
    std::function<void()> openSettingsAction_;
    std::unique_ptr<AgentSetupCoordinator> agentSetupCoordinator_;
    std::unique_ptr<CompareWindowController> compareWindow_;
    std::unique_ptr<QWidget> settingsWindow_;
    std::unique_ptr<QWidget> agentSetupWindow_;
};

} // namespace scrivlet
