// The Workspace window's storage rows over a session store on an in-memory
// folder: what the bar says for each state of the session file, which
// question each button asks, what a confirmed recovery leaves on disk, and
// that a question asked before the Workspace changed is asked again.
#include "components/KitText.h"
#include "components/ScrivletTheme.h"
#include "components/SelectableText.h"
#include "components/StyledButton.h"
#include "components/ToastCenter.h"
#include "database/SQLiteDatabase.h"
#include "models/workspace/WorkspaceScreens.h"
#include "services/workspace/WorkspaceScreenFixture.h"
#include "services/workspace/recipes/RecipesScreenPresentation.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"
#include "support/WidgetRendering.h"
#include "views/settings/StorageStatusBanner.h"
#include "views/workspace/WorkspaceRootView.h"
#include "views/workspace/WorkspaceStorageBar.h"
#include "views/workspace/recipes/RecipesScreenView.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::drainPostedEvents;
using namespace std::chrono_literals;
using Kind = WorkspaceRootDialogKind;

const QString kRecoveryPath = QStringLiteral("/data/current-session.json.recovery");
const QString kProtectedDetail =
    QStringLiteral("The workspace file is invalid and has been preserved. Repair and Retry, or Reset with a recovery "
                   "copy.");

class WorkspaceStorageBarTest : public test::WorkspaceScreenTest {
protected:
    ~WorkspaceStorageBarTest() override
    {
        root.reset();
        drainPostedEvents();
    }

    // The Workspace over a session file holding these bytes.
    WorkspaceState& openOnFile(const QByteArray& bytes)
    {
        state.reset();
        sessionStore.reset();
        draftStore.reset();
        folder.put(kSessionPath, bytes);
        return build(true);
    }

    WorkspaceRootView& showRoot(WorkspaceState& workspace, std::function<bool()> openSettings = [] { return false; })
    {
        root = std::make_unique<WorkspaceRootView>(workspace, &toastCenter, std::move(openSettings),
                                                   WorkspaceAgentRecovery{});
        root->resize(1240, 780);
        root->show();
        drainPostedEvents();
        return *root;
    }

    WorkspaceStorageBar& bar() const { return *root->storageBar(); }

    QStringList lines() const
    {
        QStringList shown;
        for (KitText* line : {bar().title(), bar().modeQualifier(), bar().detail(), bar().feedback()}) {
            if (line->isVisibleTo(root.get())) {
                shown << line->text();
            }
        }
        return shown;
    }

    QStringList buttons() const
    {
        QStringList shown;
        for (StyledButton* button : {bar().retryButton(), bar().resetButton(), bar().clearButton()}) {
            if (button->isVisibleTo(root.get())) {
                shown << button->title();
            }
        }
        return shown;
    }

    // Presses the dialog's confirm or cancel button as the user would:
    // Return on the action, reached with Tab, or Escape.
    void answer(bool confirm)
    {
        WorkspaceRootDialogView* box = root->dialog();
        ASSERT_NE(box, nullptr);
        if (confirm) {
            box->actionButton()->setFocus(Qt::TabFocusReason);
        }
        QTest::keyClick(box->focusWidget(), confirm ? Qt::Key_Return : Qt::Key_Escape);
        drainPostedEvents();
    }

    void renderBothLooks(const QString& name)
    {
        for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
            ScrivletTheme::applyToWindow(*root, appearance);
            drainPostedEvents();
            const QImage image = test::renderWidget(*root, QSize(1240, 780));
            ASSERT_FALSE(image.isNull());
            test::keepRender(image, name + (appearance == Appearance::Dark ? QStringLiteral("-dark")
                                                                           : QStringLiteral("-light")));
        }
    }

    ToastCenter toastCenter{scheduler};
    std::unique_ptr<WorkspaceRootView> root;
};

TEST_F(WorkspaceStorageBarTest, AHealthySessionShowsSavedWithOnlyClear)
{
    useVerdictLog(StorageHealth::Mode::Persistent, std::nullopt);
    WorkspaceState& workspace = open();
    showRoot(workspace);
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("Workspace Saved"), QStringLiteral("Persistent local storage")}));
    EXPECT_EQ(buttons(), QStringList{QStringLiteral("Clear Session\u2026")});
    EXPECT_EQ(bar().clearButton()->accessibleName(), QStringLiteral("Clear workspace session and its recovery copy"));
    EXPECT_FALSE(root->storageWarnings()->isVisibleTo(root.get()));
    EXPECT_EQ(root->storageArea()->height(), root->storageBar()->height()) << "no banner, no height";
    renderBothLooks(QStringLiteral("workspace-storage-bar-saved"));
}

// A session read from a folder that cannot be written shows as read, names
// the folder, and offers no button: a retry or reset could write nothing and
// a clear would come back at the next start.
TEST_F(WorkspaceStorageBarTest, AReadOnlyFolderShowsItsSessionNamesTheFolderAndOffersNothing)
{
    readOnlyFolder = true;
    useVerdictLog(StorageHealth::Mode::MemoryOnly, std::nullopt);
    WorkspaceState& workspace = open();
    showRoot(workspace);
    EXPECT_EQ(workspace.prompt(), kPrompt);
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("Workspace Failed \u2014 Some changes were not saved"),
                                    QStringLiteral("Memory only \u2014 kept for this session only"),
                                    QStringLiteral("Scrivlet cannot write to its data folder /data: the workspace "
                                                   "shown is read from it, and what changes here is kept for this "
                                                   "session only. To change that, make the folder writable with chmod "
                                                   "u+w /data and start Scrivlet again.")}));
    EXPECT_EQ(buttons(), QStringList());
    // The verdict log kept in memory there says so in its own words, leaves
    // the folder to the bar, and sends nobody to Settings, which cannot
    // write there either.
    StorageStatusBanner* verdicts = root->storageWarnings()->verdictBanner();
    ASSERT_TRUE(verdicts->isVisibleTo(root.get()));
    EXPECT_EQ(verdicts->line().status, QStringLiteral("Verdict/run: kept for this session only"));
    EXPECT_EQ(verdicts->line().guidance, std::nullopt);
    EXPECT_FALSE(verdicts->guidanceText()->isVisibleTo(root.get()));
    EXPECT_EQ(verdicts->actionButton(), nullptr);
    // Without a local copy there is nothing to resume: the draft file's only
    // problem is the folder, which nothing here can mend.
    EXPECT_FALSE(RecipesScreenPresentation::header(workspace).showsResumeLocalCopy);
    EXPECT_FALSE(workspace.localPrompt().resumeLocalPromptDraft());
    renderBothLooks(QStringLiteral("workspace-storage-bar-read-only"));
    sessionStore->flush();
    drainPostedEvents();
    EXPECT_TRUE(folder.onlyRead());
}

// For a user who cannot write the data folder, the settings, the verdict
// log, the session and the recipes are all read from it: the folder's
// sentence is said once above every screen, by the storage bar, with what
// lets Scrivlet write there; the banners keep their status lines, and the
// Recipes screen says only what the folder means for the recipes. At 960 x
// 540 the rows above the screens leave them most of the window.
TEST_F(WorkspaceStorageBarTest, AReadOnlyDataFolderIsNamedOnceAboveEveryScreen)
{
    readOnlyFolder = true;
    SettingsStore::FileOperations files = SettingsStore::FileOperations::live();
    files.readOnlyFolder = [](const QString&) { return std::optional(FileError{EACCES, QStringLiteral("access")}); };
    settings = std::make_unique<SettingsStore>(home.filePath(QStringLiteral("settings.json")), files, 500ms,
                                               &scheduler);
    RecipeStore recipes(
        [file = home.filePath(QStringLiteral("recipes.sqlite"))] { return SQLiteDatabase::openCopyInMemory(file); });
    drainPostedEvents();
    ASSERT_TRUE(recipes.readOnlyFolder());
    recipeStore = &recipes;
    WorkspaceState& workspace = open();
    showRoot(workspace);
    root->resize(958, 515);
    drainPostedEvents();

    const QString folderSentence = QStringLiteral("cannot write to its data folder");
    for (const WorkspaceScreen screen : kAllWorkspaceScreens) {
        SCOPED_TRACE(rawValue(screen).toStdString());
        workspace.setScreen(screen);
        for (int round = 0; round < 3; ++round) {
            drainPostedEvents();
        }
        const QStringList said = shownTexts(*root).filter(folderSentence);
        EXPECT_EQ(said.size(), 1) << said.join(QStringLiteral(" | ")).toStdString();
    }
    EXPECT_TRUE(bar().detail()->text().startsWith(QStringLiteral("Scrivlet cannot write to its data folder /data:")));
    for (StorageStatusBanner* banner : {root->storageWarnings()->settingsBanner(),
                                        root->storageWarnings()->verdictBanner()}) {
        ASSERT_TRUE(banner->isVisibleTo(root.get()));
        EXPECT_TRUE(banner->line().status.endsWith(QStringLiteral(": kept for this session only")))
            << banner->line().status.toStdString();
        EXPECT_FALSE(banner->guidanceText()->isVisibleTo(root.get())) << banner->line().status.toStdString();
        EXPECT_EQ(banner->actionButton(), nullptr) << "an action that cannot be done is offered";
    }
    workspace.setScreen(WorkspaceScreen::Recipes);
    drainPostedEvents();
    const auto* recipesScreen = qobject_cast<RecipesScreenView*>(root->screenView());
    ASSERT_NE(recipesScreen, nullptr);
    EXPECT_EQ(recipesScreen->storageHeadline()->text(), QStringLiteral("Memory only \u00B7 Recipe storage unavailable"));
    EXPECT_EQ(recipesScreen->storageGuidance()->text(),
              QStringLiteral("The recipes shown are read from the data folder, and none can be saved or changed "
                             "here."));
    EXPECT_FALSE(recipesScreen->newPromptButton()->isVisibleTo(root.get())) << "a save that cannot be done is offered";
    EXPECT_EQ(buttons(), QStringList());
    EXPECT_LE(root->storageArea()->height(), 515 / 3)
        << "the rows above the screens take " << root->storageArea()->height() << " of 515";
    renderBothLooks(QStringLiteral("workspace-storage-read-only-folder-once"));
    recipeStore = nullptr;
    root.reset();
    state.reset();
}

// An unprotected failure retries at once and says how it went; the issue it
// ended with keeps Retry offered.
TEST_F(WorkspaceStorageBarTest, AWriteFailureRetriesAtOnceWithoutAsking)
{
    WorkspaceState& workspace = open();
    showRoot(workspace);
    folder.failing(QStringLiteral("write"), kSessionPath);
    ASSERT_EQ(workspace.sessionState().setEditableText(QStringLiteral("edited")), std::nullopt);
    sessionStore->flush();
    drainPostedEvents();
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("Workspace Failed \u2014 Some changes were not saved"),
                                    QStringLiteral("Persistent local storage"),
                                    QStringLiteral("Some workspace changes or recovery-copy deletion were not saved. "
                                                   "Check disk space and access, then Retry.")}));
    EXPECT_EQ(buttons(), (QStringList{QStringLiteral("Retry"), QStringLiteral("Clear Session\u2026")}));

    bar().retryButton()->click();
    drainPostedEvents();
    EXPECT_EQ(root->dialog(), nullptr) << "nothing to confirm";
    EXPECT_EQ(root->recoveryFeedback(), QStringLiteral("Some workspace changes or recovery-copy deletion were not "
                                                       "saved. Check disk space and access, then Retry."));
    EXPECT_TRUE(root->recoveryIssue());
    // The retry ended where the store already was: the bar says it once.
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("Workspace Failed \u2014 Some changes were not saved"),
                                    QStringLiteral("Persistent local storage"),
                                    QStringLiteral("Some workspace changes or recovery-copy deletion were not saved. "
                                                   "Check disk space and access, then Retry.")}));

    folder.stopFailing();
    bar().retryButton()->click();
    drainPostedEvents();
    EXPECT_EQ(root->recoveryFeedback(), QStringLiteral("Workspace storage recovery completed."));
    EXPECT_EQ(bar().feedback()->accessibleName(),
              QStringLiteral("Workspace storage action: Workspace storage recovery completed."));
    EXPECT_EQ(buttons(), QStringList{QStringLiteral("Clear Session\u2026")}) << "healthy again";
    EXPECT_EQ(PromptSessionEnvelope::decode(*folder.file(kSessionPath))->session->editableText,
              QStringLiteral("edited"));
}

// A damaged file stays untouched: Retry asks before discarding edits, and
// the reset leaves a verified copy of the file and an empty Workspace.
TEST_F(WorkspaceStorageBarTest, AProtectedFileOffersRetryAndAResetThatKeepsItsCopy)
{
    folder.erase(kRecoveryPath);
    WorkspaceState& workspace = openOnFile("{ damaged by hand");
    ASSERT_TRUE(sessionStore->isWriteProtected());
    showRoot(workspace);
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("Workspace Failed \u2014 Some changes were not saved"),
                                    QStringLiteral("Persistent local storage"), kProtectedDetail}));
    EXPECT_EQ(buttons(), (QStringList{QStringLiteral("Retry"), QStringLiteral("Reset with Recovery Copy\u2026"),
                                      QStringLiteral("Clear Session\u2026")}));
    renderBothLooks(QStringLiteral("workspace-storage-bar-protected"));

    // Retry asks first; cancelling does nothing.
    bar().retryButton()->click();
    drainPostedEvents();
    ASSERT_NE(root->dialog(), nullptr);
    EXPECT_EQ(root->dialogKind(), Kind::Retry);
    EXPECT_EQ(root->dialog()->title(), QStringLiteral("Discard unsaved workspace edits and reload?"));
    answer(false);
    EXPECT_EQ(root->dialog(), nullptr);
    EXPECT_EQ(root->recoveryFeedback(), std::nullopt);

    // Confirmed, the file is still invalid: it stays protected, and the bar says so.
    bar().retryButton()->click();
    drainPostedEvents();
    answer(true);
    EXPECT_TRUE(sessionStore->isWriteProtected());
    EXPECT_EQ(root->recoveryFeedback(), kProtectedDetail);

    // Reset: the copy is made and verified, the file reset, the Workspace empty.
    bar().resetButton()->click();
    drainPostedEvents();
    ASSERT_NE(root->dialog(), nullptr);
    EXPECT_EQ(root->dialog()->title(), QStringLiteral("Reset protected workspace?"));
    answer(true);
    EXPECT_EQ(root->dialog(), nullptr);
    EXPECT_EQ(folder.file(kRecoveryPath), QByteArray("{ damaged by hand"));
    EXPECT_FALSE(sessionStore->isWriteProtected());
    EXPECT_FALSE(workspace.session());
    EXPECT_EQ(PromptSessionEnvelope::decode(*folder.file(kSessionPath))->session, std::nullopt);
    EXPECT_EQ(root->recoveryFeedback(),
              QStringLiteral("A verified recovery copy was created and the workspace was reset."));
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("Workspace Saved"), QStringLiteral("Persistent local storage"),
                                    QStringLiteral("A verified recovery copy was created and the workspace was "
                                                   "reset.")}));
    EXPECT_EQ(buttons(), QStringList{QStringLiteral("Clear Session\u2026")});
    renderBothLooks(QStringLiteral("workspace-storage-bar-reset"));
}

TEST_F(WorkspaceStorageBarTest, AnExistingRecoveryCopyIsReplacedOnlyAfterItsOwnQuestion)
{
    folder.put(kRecoveryPath, "an earlier copy");
    WorkspaceState& workspace = openOnFile("not json either");
    showRoot(workspace);

    bar().resetButton()->click();
    drainPostedEvents();
    answer(true);
    // The first answer finds the copy: the replacing question follows.
    ASSERT_NE(root->dialog(), nullptr);
    EXPECT_EQ(root->dialogKind(), Kind::Reset);
    EXPECT_EQ(root->dialog()->title(), QStringLiteral("Replace existing recovery copy?"));
    EXPECT_EQ(root->recoveryFeedback(),
              QStringLiteral("An existing recovery copy needs separate confirmation before replacement."));
    EXPECT_EQ(folder.file(kRecoveryPath), QByteArray("an earlier copy"));
    EXPECT_TRUE(sessionStore->isWriteProtected());

    // Cancelled: nothing replaced.
    answer(false);
    EXPECT_EQ(folder.file(kRecoveryPath), QByteArray("an earlier copy"));

    bar().resetButton()->click();
    drainPostedEvents();
    answer(true);
    ASSERT_EQ(root->dialog()->title(), QStringLiteral("Replace existing recovery copy?"));
    answer(true);
    EXPECT_EQ(root->dialog(), nullptr);
    EXPECT_EQ(folder.file(kRecoveryPath), QByteArray("not json either"));
    EXPECT_FALSE(workspace.session());
    EXPECT_EQ(root->recoveryFeedback(),
              QStringLiteral("A verified recovery copy was created and the workspace was reset."));
}

// A question answered after the Workspace changed is asked again with a new
// identity; the action runs only for the Workspace the user saw.
TEST_F(WorkspaceStorageBarTest, AConfirmationOfferedBeforeTheWorkspaceChangedIsAskedAgain)
{
    WorkspaceState& workspace = open();
    showRoot(workspace);
    bar().clearButton()->click();
    drainPostedEvents();
    const std::optional<Uuid> first = root->dialogID();
    ASSERT_TRUE(first);
    EXPECT_EQ(root->dialog()->title(), QStringLiteral("Clear workspace and recovery copy?"));

    ASSERT_EQ(workspace.sessionState().setEditableText(QStringLiteral("typed meanwhile")), std::nullopt);
    answer(true);
    const std::optional<Uuid> renewed = root->dialogID();
    ASSERT_TRUE(renewed);
    EXPECT_NE(*renewed, *first);
    EXPECT_EQ(root->dialogKind(), Kind::Clear);
    EXPECT_EQ(workspace.prompt(), QStringLiteral("typed meanwhile")) << "nothing cleared";
    // A press for the old one does nothing.
    root->confirmDialog(*first);
    EXPECT_EQ(root->dialogID(), renewed);

    answer(true);
    EXPECT_EQ(root->dialog(), nullptr);
    EXPECT_FALSE(workspace.session());
    EXPECT_EQ(root->recoveryFeedback(), QStringLiteral("Workspace content and recovery copy were cleared."));

    // A clear that cannot be flushed is reported as failed.
    ASSERT_EQ(workspace.sessionState().setEditableText(QStringLiteral("again")), std::nullopt);
    folder.failing(QStringLiteral("write"), kSessionPath);
    bar().clearButton()->click();
    drainPostedEvents();
    answer(true);
    EXPECT_EQ(root->recoveryFeedback(), QStringLiteral("Workspace deletion could not be verified. Retry to verify the "
                                                       "latest storage state before relying on deletion."));
    EXPECT_TRUE(bar().retryButton()->isVisibleTo(root.get()));
}

TEST_F(WorkspaceStorageBarTest, ADegradedVerdictLogShowsItsBannerAndSettingsFallsBackToAToast)
{
    useVerdictLog(StorageHealth::Mode::MemoryOnly, std::nullopt);
    WorkspaceState& workspace = open();
    int asked = 0;
    showRoot(workspace, [&] {
        ++asked;
        return false;
    });
    ASSERT_TRUE(root->storageWarnings()->isVisibleTo(root.get()));
    EXPECT_TRUE(root->storageWarnings()->hasStorageWarning());
    EXPECT_FALSE(root->storageWarnings()->settingsBanner()->isVisibleTo(root.get()));
    StorageStatusBanner* banner = root->storageWarnings()->verdictBanner();
    ASSERT_TRUE(banner->isVisibleTo(root.get()));
    EXPECT_TRUE(banner->line().status.contains(QStringLiteral("Verdict/run"))) << banner->line().status.toStdString();
    ASSERT_NE(banner->actionButton(), nullptr);
    EXPECT_EQ(banner->actionButton()->title(), QStringLiteral("Settings"));

    banner->actionButton()->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Settings is unavailable right now. Finish any active improvement, "
                                                 "then try again.")});
    renderBothLooks(QStringLiteral("workspace-storage-warnings"));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
