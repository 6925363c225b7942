/*
 * Builds a Workspace over a real recipe store while its other surroundings are kept inert:
 * verdicts live in memory, the request driver never answers and effects are dropped. The
 * constructor opens the store before the state that points to it, and the destructor takes them
 * down in the opposite order. Tests add recipes with saved(), place a session with holdSession(),
 * and then look at the state, the recorded toasts and the count of clipboard reads.
 */
#pragma once

#include "services/workspace/WorkspaceState.h"
#include "services/workspace/WorkspaceStateTesting.h"
#include "stores/RecipeStoreTesting.h"

#include "database/SQLiteDatabase.h"
#include "services/providers/ProviderRegistry.h"
#include "services/providers/ProviderRunner.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"
#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

namespace scrivlet::test {

using namespace std::chrono_literals;

// One fixed time for the clock, the saved recipes and the held sessions, so that tests can compare
// dates exactly.
inline const Date kWorkspaceNow(800'000'000.0);

struct WorkspaceToast {
    QString message;
    WorkspaceToasts::Kind kind;
    double seconds;
    bool operator==(const WorkspaceToast&) const = default;
};

// The Workspace over a real recipe store in a temporary folder, whose
// completions reach the main thread only when the test settles it.
class WorkspaceRecipeStoreTest : public RecipeStoreTest {
protected:
    WorkspaceRecipeStoreTest()
    {
        settings = std::make_unique<SettingsStore>(home.path() + QStringLiteral("/settings.json"),
                                                   SettingsStore::FileOperations::live(), 500ms, &scheduler);
        // An in-memory SQLite database belongs to its connection, so each test starts with an
        // empty verdict log.
        verdicts = std::make_unique<VerdictStore>(std::move(*SQLiteDatabase::open(QStringLiteral(":memory:"))),
                                                  StorageHealth::Mode::MemoryOnly, std::nullopt, clock);
        store = open();
        state = build();
    }

    ~WorkspaceRecipeStoreTest() override
    {
        // The state goes first because it holds a plain pointer to the store. Settling then
        // delivers the store's unfinished work while the store still exists, and draining clears
        // the events this may have posted.
        state.reset();
        settle(*store);
        test::drainPostedEvents();
    }

    // A test can call this again for another Workspace over the same stores. The caller keeps
    // ownership of the draft store, which must outlive the returned state.
    std::unique_ptr<WorkspaceState> build(LocalPromptDraftStore* localPromptDraftStore = nullptr)
    {
        WorkspaceStateOptions options;
        options.localPromptDraftStore = localPromptDraftStore;
        options.clipboardReader = [this] {
            ++clipboardReads;
            return clipboardText;
        };
        options.recipeStore = store.get();
        // The event sink is dropped, so a request started here gets no partial text, result or
        // failure.
        options.workspaceDriver = WorkspaceRequestDriver{
            .start = [](const WorkspaceOperation&, WorkspaceRequestDriver::EventSink) {},
            .cancel = [](const Uuid&) {},
        };
        options.workspaceEffects = [](const WorkspaceEffect&) {};
        options.clock = &clock;
        return std::make_unique<WorkspaceState>(
            registry, runner, *verdicts, *settings,
            WorkspaceToasts{[this](const QString& message, WorkspaceToasts::Kind kind, double seconds) {
                toasts.push_back({message, kind, seconds});
            }},
            std::move(options));
    }

    // A recipe saved straight through the store.
    RecipeStoreSnapshot saved(const QString& name, const QString& text,
                              RecipeContentKind kind = RecipeContentKind::SlotTemplate)
    {
        test::Reply<RecipeStoreSnapshot> reply;
        // The store answers through the callback, and that answer arrives only when settle()
        // delivers it. The reply therefore has to be read after settling and must stay alive until
        // then.
        EXPECT_TRUE(store->createRecipe(name, text, 1, kind, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                        Uuid::generate(), kWorkspaceNow, reply.callback()));
        settle(*store);
        return *reply.value();
    }

    void holdSession(const QString& text, std::optional<QString> original = std::nullopt)
    {
        PromptSession session = *PromptSession::create(text, SessionProvenance::typed(), Uuid::generate(), kWorkspaceNow);
        // Set after creation because create() is not given an original text; by default the
        // session has none.
        session.originalText = std::move(original);
        WorkspaceStateTesting::setSession(*state, std::move(session));
    }

    // Members are destroyed in reverse order, so the clock and the scheduler, declared first,
    // outlast the stores built on them.
    test::FakeClock clock{kWorkspaceNow};
    test::ManualScheduler scheduler{clock};
    std::unique_ptr<SettingsStore> settings;
    ProviderRegistry registry{QStringList(), [](const QStringList&) {}, [] { return QString(); }};
    ProviderRunner runner;
    std::unique_ptr<VerdictStore> verdicts;
    std::unique_ptr<RecipeStore> store;
    std::unique_ptr<WorkspaceState> state;
    std::vector<WorkspaceToast> toasts;
    std::optional<QString> clipboardText;
    int clipboardReads = 0;
};

} // namespace scrivlet::test
