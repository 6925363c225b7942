/*
 * Sets up the command palette for tests so that everything around it can be steered and observed.
 * The constructor opens the stores and the coordinator; a test then calls make(), which builds the
 * palette and connects its callbacks and panel to plain members that record each call. Tests act
 * on the palette and read those records, the stores or the fakes. Nothing asynchronous finishes by
 * itself: the test advances the scheduler, calls deliver() for recipe results and completes the
 * answers in `services`. Flags for read-only folders must be set before the open method that reads
 * them.
 */
#pragma once

#include "database/SQLiteDatabase.h"
#include "foundation/UserDefaults.h"
#include "services/clipboard/ClipboardBroker.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/editing/PaletteTextSession.h"
#include "services/launcher/LauncherTargetAdapter.h"
#include "models/prompts/SavePromptForm.h"
#include "services/palette/CommandPaletteController.h"
#include "stores/HistoryStore.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"
#include "support/EventLoop.h"
#include "support/FakeClipboard.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "services/jobs/ImprovementJobCoordinatorTesting.h"
#include "services/launcher/FakeLauncherSystem.h"
#include "RepositoryQuestionTesting.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace scrivlet::test {

using Palette = CommandPaletteController;
using ModeKind = PaletteMode::Kind;
using RowKind = Palette::SearchRow::Kind;

// The palette over real stores in a temporary folder: settings, history,
// recipes.sqlite (whose deliveries wait until the test hands them over), the
// job coordinator with a fake service per attempt, a broker over an in-memory
// clipboard, and the real launcher over a fake desktop. Time moves by hand.
class PaletteTest : public ::testing::Test {
public:
    // The coordinator takes the settings, the history and the broker by reference, so it is opened
    // after all three. No palette exists yet; make() builds it.
    PaletteTest()
    {
        // Set before the broker takes the fake over, so a snapshot it asks for right away already
        // has its text.
        materializer->setResult(
            snapshotOf({{{ClipboardSnapshot::kPlainText.toString(), QByteArrayLiteral("before")}}}));
        openSettings();
        auto opened = SQLiteDatabase::open(folder.filePath(QStringLiteral("history.sqlite")));
        history =
            std::make_unique<HistoryStore>(std::move(*opened), StorageHealth::Mode::Persistent, std::nullopt, clock);
        // The broker owns both fakes from here on. The raw members stay as handles for the tests
        // and are valid only while the broker lives.
        broker = std::make_unique<ClipboardBroker>(std::unique_ptr<ClipboardPasteboard>(pasteboard),
                                                   std::unique_ptr<ClipboardSnapshotMaterializing>(materializer),
                                                   std::make_unique<ClipboardScheduler>(scheduler), clock);
        openCoordinator();
        openRecipes();
    }

    ~PaletteTest() override
    {
        // The palette goes first because it refers to the question, the coordinator, the recipes
        // and the broker, which are torn down after it.
        palette.reset();
        question.reset();
        // A test may have dropped the coordinator itself, so both this step and the wait below
        // allow for null.
        if (jobs) {
            jobs->beginShutdown();
        }
        // An attempt the test left open would keep the coordinator running, and the wait below
        // would not see it finish.
        for (const auto& service : services) {
            service->answer.complete(cancellation());
        }
        runEventLoopUntil([&] { return !jobs || !jobs->isRunning(); });
        jobs.reset();
        recipes.reset();
        broker.reset();
        // Runs what teardown posted while the settings, the history and the fakes still exist;
        // those go with the members afterwards.
        drainPostedEvents();
    }

    // The live file operations, whose writes fail as on a full disk while `diskFull` is set.
    void openSettings()
    {
        using Files = SettingsStore::FileOperations;
        Files files = Files::live();
        // The capture copies the live write before the assignment replaces it, so the wrapper
        // calls the real one and not itself.
        files.write = [this, live = files.write](const QByteArray& bytes,
                                                 const QString& path) -> std::expected<void, Files::Error> {
            // Looked at on each write, so a test can fill and empty the disk while the store is
            // open.
            if (diskFull) {
                return std::unexpected(Files::Error(FileError{ENOSPC, QStringLiteral("write")}));
            }
            return live(bytes, path);
        };
        // Looked at once, here: changing the flag later needs another openSettings().
        if (readOnlyMount) {
            files.readOnlyFolder = [](const QString&) {
                return std::optional(FileError{EROFS, QStringLiteral("access")});
            };
        }
        // The assignment destroys an earlier store. Before a second call, reset the palette and
        // the coordinator, which refer to it.
        settings = std::make_unique<SettingsStore>(folder.filePath(QStringLiteral("settings.json")), std::move(files),
                                                   std::chrono::milliseconds(500), &scheduler);
    }

    void openCoordinator()
    {
        jobs = std::make_unique<ImprovementJobCoordinator>(
            *settings, *history, *broker,
            [this](const ImprovementTarget&) {
                // Shared between the coordinator and the test, in order of creation:
                // services.at(0) answers the first attempt. The list is not cleared when the
                // coordinator is reopened, so the index goes on counting.
                auto service = std::make_shared<FakeAttemptService>();
                services.push_back(service);
                return service;
            },
            clock);
    }

    void openRecipes()
    {
        const QString path = folder.filePath(QStringLiteral("recipes.sqlite"));
        // The callbacks capture the flag by value and the shared state by shared pointer, not the
        // fixture, so work still under way in the store does not reach into members of the test.
        recipes = std::make_unique<RecipeStore>(
            [path, readOnly = readOnlyRecipes] {
                return readOnly ? SQLiteDatabase::openCopyInMemory(path) : SQLiteDatabase::open(path);
            },
            QStringLiteral("org.scrivlet.Scrivlet.recipes.test"),
            [hook = hook_](RecipeStore::Operation operation) -> DatabaseResult<void> {
                std::lock_guard lock(hook->mutex);
                // Counted before the failure is decided, so a run that is made to fail is included
                // in storeRuns().
                ++hook->entries[operation];
                if (hook->failing.contains(operation)) {
                    return databaseFailure(SQLiteError::stepFailed(10));
                }
                return {};
            },
            [held = held_](std::function<void()> delivery) {
                // The result is only parked here. deliver() runs it later on the test's own
                // thread.
                std::lock_guard lock(held->mutex);
                held->deliveries.push_back(std::move(delivery));
            });
    }

    // Replaces the palette, so a reference from an earlier call no longer holds. Records, counters
    // and the panel's state carry over, so a test that calls this twice must allow for what the
    // first palette left.
    Palette& make()
    {
        // The old palette points to the question that is replaced just below, so it has to go
        // first.
        palette.reset();
        questionService = std::make_shared<FakeQuestionService>();
        // A factory set by the test takes precedence, and the fake question service made above is
        // then not passed to it.
        question = questionFactory
                       ? questionFactory()
                       : std::make_unique<RepositoryQuestion>(
                             *settings, questionService,
                             UserDefaults::open(folder.filePath(QStringLiteral("defaults.conf"))),
                             std::nullopt);
        Palette::Callbacks callbacks;
        callbacks.onOpenSettings = [this](PaletteSettingsSection section) { openedSections.push_back(section); };
        callbacks.onOpenCompare = [this](const std::optional<QString>& source,
                                         const std::optional<Uuid>& instructionID,
                                         const std::optional<QString>& nudge) {
            compared.push_back({source, instructionID, nudge});
        };
        // Both this and the recovery callback return a flag that is read at the time of the call,
        // so a test can switch between a window that opens and one that does not.
        callbacks.onMoreOptions = [this](const SavePromptSource& source) {
            moreOptions.push_back(source);
            return moreOptionsOpen;
        };
        callbacks.onOpenWorkspace = [this] {
            // The palette is already hidden when the Workspace opens.
            workspaceOpenedWhileShown.push_back(palette->isVisible());
        };
        callbacks.onRecovery = [this](const ImprovementRecovery& recovery) {
            recoveriesOpened.push_back(recovery);
            return recoveryOpens;
        };
        Palette::Environment environment;
        // Plain pointers to members that are declared before the palette and so outlive it.
        environment.scheduler = &scheduler;
        environment.clock = &clock;
        // Read when asked, so a test can change the input source or the held keys after make().
        environment.currentInputSource = [this] { return inputSource; };
        environment.heldModifiers = [this] { return held; };
        palette = std::make_unique<Palette>(*settings, *recipes, *jobs, *broker, std::move(callbacks),
                                            LauncherTargetAdapter(system.operations()), question.get(), environment);
        Palette::Panel panel;
        panel.exists = [this] { return panelBuilt; };
        panel.isShown = [this] { return panelShown; };
        panel.present = [this](bool key, bool initial) {
            presents.push_back({key, initial});
            panelBuilt = true;
            panelShown = true;
        };
        panel.orderOut = [this] {
            ++orderOuts;
            panelShown = false;
        };
        panel.resize = [this] { ++resizes; };
        panel.focusEditor = [this] { ++focuses; };
        panel.moveFocus = [this](bool backward) -> std::optional<bool> {
            // The direction is recorded in `focusMoves`, while the answer comes from the similarly
            // named `focusMoves_`, which a test sets beforehand.
            focusMoves.push_back(backward);
            return focusMoves_;
        };
        panel.chooseFolder = [this](std::function<void(std::optional<QString>)> chosen) {
            // The answer stays open until the test calls `folderChoice`, with a path or with
            // nullopt.
            folderChoice = std::move(chosen);
        };
        palette->setPanel(panel);
        return *palette;
    }

    // Hands over everything the recipe store finished, until it is idle.
    void deliver()
    {
        // A delivery may ask the store for more work, so one pass is not enough: the loop flushes
        // again until a round brings nothing.
        for (;;) {
            recipes->flush();
            std::vector<std::function<void()>> ready;
            {
                // The list is taken out under the lock but run outside it. The store locks the
                // same mutex to park a result, and a std::mutex cannot be locked twice by one
                // thread.
                std::lock_guard lock(held_->mutex);
                ready = std::exchange(held_->deliveries, {});
            }
            if (ready.empty()) {
                return;
            }
            for (auto& delivery : ready) {
                delivery();
            }
        }
    }

    // Runs the due debounce and delivers the search it started.
    void search()
    {
        // Moves time by just the debounce, enough for a search that was typed before the call.
        scheduler.advance(Palette::kSearchDebounce);
        deliver();
    }

    void failRecipes(RecipeStore::Operation operation)
    {
        std::lock_guard lock(hook_->mutex);
        // Applies to runs after this call and lasts for the rest of the test, even across
        // openRecipes(), because the hook is shared.
        hook_->failing.insert(operation);
    }

    // How often the store ran the operation.
    int storeRuns(RecipeStore::Operation operation)
    {
        std::lock_guard lock(hook_->mutex);
        // An operation that has not run yet reads as 0.
        return hook_->entries[operation];
    }

    // A saved literal prompt, pinned to `slot` when given.
    SQLiteDatabase::RecipeWithRevision savePrompt(const QString& name, const QString& text,
                                                  const std::optional<QChar>& slot = std::nullopt,
                                                  const std::optional<QString>& topic = std::nullopt)
    {
        // Writes through a connection of its own, past the store, so the saved prompt neither
        // counts in storeRuns() nor waits in the deliveries.
        auto db = SQLiteDatabase::open(folder.filePath(QStringLiteral("recipes.sqlite")));
        EXPECT_TRUE(db.has_value());
        std::optional<RecipeSlot> pin;
        if (slot) {
            pin = RecipeSlot::fromRawValue(QString(*slot));
        }
        auto created = (*db)->createRecipe(name, text, 1, RecipeContentKind::LiteralPrompt, topic, std::nullopt,
                                           clock.now(), Uuid::generate(), Uuid::generate(), pin, std::nullopt);
        EXPECT_TRUE(created.has_value());
        // On failure the expectation above is recorded and an empty record is returned, so the
        // test goes on without reading a missing value.
        return created.value_or(SQLiteDatabase::RecipeWithRevision{});
    }

    // Waits until the launcher's copy-then-paste task has ended its session.
    void finishLaunch()
    {
        EXPECT_TRUE(runEventLoopUntil([&] { return !palette->launcher().sessionID(); }));
        drainPostedEvents();
    }

    // The default revision is generated anew on each call, so the stored draft looks like another
    // writer's to an editor that is already open. Pass nullopt for a draft without a revision.
    void setPendingDraft(const QString& text, std::optional<Uuid> revision = Uuid::generate(),
                         std::optional<QString> nudge = std::nullopt, std::optional<std::int64_t> cursor = std::nullopt)
    {
        settings->updateSettings([&](AppSettings& document) {
            document.pendingDraft =
                AppSettings::PendingDraft{text, cursor, instructionID(), clock.now(), nudge, revision};
        });
    }

    std::optional<Uuid> instructionID() const
    {
        const auto instruction = settings->defaultInstruction();
        return instruction ? std::optional<Uuid>(instruction->id) : std::nullopt;
    }

    // A group the coordinator accepted and is running.
    void startJob()
    {
        // Goes to the coordinator directly, so the palette has no accepted submission of its own.
        // A failed assertion leaves only this helper; the calling test continues.
        ASSERT_TRUE(jobs->submit(QStringLiteral("Fix the login bug"), makeInstruction(), std::nullopt,
                                 {makeTarget(QStringLiteral("Claude"))}, std::nullopt));
        ASSERT_TRUE(jobs->isRunning());
    }

    std::vector<QString> rowIDs() const
    {
        std::vector<QString> ids;
        for (const auto& row : palette->rows()) {
            ids.push_back(row.id());
        }
        return ids;
    }

    LogCapture logs;
    QTemporaryDir folder;
    FakeClock clock;
    // Built from the clock, which therefore has to be declared before it.
    ManualScheduler scheduler{clock};
    FakePasteboard* pasteboard = new FakePasteboard();
    FakeMaterializer* materializer = new FakeMaterializer();
    std::unique_ptr<SettingsStore> settings;
    // Set on the test's thread, read on the settings store's queue.
    std::atomic<bool> diskFull{false};
    // openSettings() reads the settings from a folder on a read-only mount.
    bool readOnlyMount = false;
    // openRecipes() reads recipes.sqlite as a copy, from a folder that cannot be written.
    bool readOnlyRecipes = false;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<ClipboardBroker> broker;
    std::unique_ptr<ImprovementJobCoordinator> jobs;
    std::vector<std::shared_ptr<FakeAttemptService>> services;
    std::unique_ptr<RecipeStore> recipes;
    FakeLauncherSystem system;
    PromptLauncherController::InputSource inputSource = PromptLauncherController::InputSource::KeyboardLayout;
    Qt::KeyboardModifiers held;
    std::shared_ptr<FakeQuestionService> questionService;
    std::unique_ptr<RepositoryQuestion> question;
    // Makes the palette's repository question; none: one over the settings
    // without a runtime, so no question starts.
    std::function<std::unique_ptr<RepositoryQuestion>()> questionFactory;
    std::unique_ptr<Palette> palette;
    // The folder chooser's answer, while it is open.
    std::function<void(std::optional<QString>)> folderChoice;

    std::vector<PaletteSettingsSection> openedSections;
    std::vector<ImprovementRecovery> recoveriesOpened;
    std::vector<SavePromptSource> moreOptions;
    bool moreOptionsOpen = true;
    std::vector<bool> workspaceOpenedWhileShown;
    // What onOpenCompare was given. Equality lets a test compare a whole record at once.
    struct Compared {
        std::optional<QString> source;
        std::optional<Uuid> instructionID;
        std::optional<QString> nudge;
        bool operator==(const Compared&) const = default;
    };
    std::vector<Compared> compared;
    bool recoveryOpens = true;

    struct Presentation {
        bool key;
        bool initial;
        bool operator==(const Presentation&) const = default;
    };
    bool panelBuilt = false;
    bool panelShown = false;
    std::vector<Presentation> presents;
    int orderOuts = 0;
    int resizes = 0;
    int focuses = 0;
    std::vector<bool> focusMoves;
    std::optional<bool> focusMoves_ = true;

private:
    // Shared by the fixture and the recipe store's callback. The mutex guards both members,
    // because the store may run operations on another thread than the test.
    struct Hook {
        std::mutex mutex;
        std::set<RecipeStore::Operation> failing;
        std::map<RecipeStore::Operation, int> entries;
    };
    // Finished recipe results waiting for deliver(), in the order the store handed them over.
    struct Held {
        std::mutex mutex;
        std::vector<std::function<void()>> deliveries;
    };
    std::shared_ptr<Hook> hook_ = std::make_shared<Hook>();
    std::shared_ptr<Held> held_ = std::make_shared<Held>();
};

} // namespace scrivlet::test
