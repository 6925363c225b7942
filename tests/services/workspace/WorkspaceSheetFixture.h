/*
 * Builds a WorkspaceState for tests that derive from the fixture, with settings in a temporary
 * folder and verdicts and drafts held in memory. The stores are made before the state, which takes
 * references and pointers to them and does not own them. Its driver drops the event sink, so a
 * started operation never reports anything back. The destructor undoes this in the opposite order,
 * state first.
 */
#pragma once

#include "services/workspace/WorkspaceState.h"

#include "database/SQLiteDatabase.h"
#include "services/providers/ProviderRegistry.h"
#include "services/providers/ProviderRunner.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"
#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace scrivlet::test {

inline const Date kWorkspaceSheetStart(800'000'000.0);

// The Workspace over memory-only stores and a driver that starts nothing,
// for the sheets and their hand-offs into the session.
class WorkspaceSheetFixture : public ::testing::Test {
protected:
    WorkspaceSheetFixture()
    {
        using namespace std::chrono_literals;
        // Settings do use real file operations, but the folder is temporary and the 500 ms delay
        // runs on the manual scheduler, not on wall time.
        settings = std::make_unique<SettingsStore>(home.filePath(QStringLiteral("settings.json")),
                                                   SettingsStore::FileOperations::live(), 500ms, &scheduler);
        verdicts = std::make_unique<VerdictStore>(std::move(*SQLiteDatabase::open(QStringLiteral(":memory:"))),
                                                  StorageHealth::Mode::MemoryOnly, std::nullopt, clock);
        WorkspaceStateOptions options;
        options.localPromptDraftStore = drafts.get();
        options.workspaceDriver = WorkspaceRequestDriver{
            .start = [](const WorkspaceOperation&, WorkspaceRequestDriver::EventSink) {},
            .cancel = [](const Uuid&) {},
        };
        options.workspaceEffects = [](const WorkspaceEffect&) {};
        options.clock = &clock;
        state = std::make_unique<WorkspaceState>(registry, runner, *verdicts, *settings, WorkspaceToasts{},
                                                 std::move(options));
    }

    ~WorkspaceSheetFixture() override
    {
        state.reset();
        drainPostedEvents();
    }

    // Declaration order matters: the scheduler is built from the clock, and drafts is already
    // filled when the constructor body takes its pointer.
    FakeClock clock{kWorkspaceSheetStart};
    ManualScheduler scheduler{clock};
    QTemporaryDir home;
    std::unique_ptr<SettingsStore> settings;
    ProviderRegistry registry{QStringList(), [](const QStringList&) {}, [] { return QString(); }};
    ProviderRunner runner;
    std::unique_ptr<VerdictStore> verdicts;
    std::unique_ptr<LocalPromptDraftStore> drafts = LocalPromptDraftStore::makeMemoryOnly();
    std::unique_ptr<WorkspaceState> state;
};

} // namespace scrivlet::test
