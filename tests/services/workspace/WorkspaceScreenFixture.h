/*
 * Drives a whole Workspace from saved files to finished requests. A test usually calls install()
 * to have tools detected, then open(), which writes a session file and lets build() create the
 * stores and the state over it. Started requests are recorded with their event sinks, and
 * complete() or fail() sends an event into the newest sink for a provider, from where the real
 * engine carries on. Toasts, cancellations and effects are recorded along the way for the test to
 * check.
 */
#pragma once

#include "database/SQLiteDatabase.h"
#include "models/session/PromptSessionEnvelope.h"
#include "services/providers/ProviderRegistry.h"
#include "services/providers/ProviderRunner.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/WorkspaceStateTesting.h"
#include "stores/DocumentStoreTesting.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"
#include "support/EventLoop.h"
#include "support/FakeClipboard.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace scrivlet::test {

using namespace std::chrono_literals;

// A Workspace over a detected set of agent tools, a recording request driver,
// the production effect executor over a real verdict log, a clipboard broker
// on a fake pasteboard and stores on an in-memory folder. The screens'
// operations run through the real request engine; a test finishes a request
// by sending its event.
class WorkspaceScreenTest : public ::testing::Test {
protected:
    static inline const QString kSessionPath = QStringLiteral("/data/current-session.json");
    static inline const QString kDraftPath = QStringLiteral("/data/local-prompt-draft.json");
    // Classified as debugging.
    static inline const QString kPrompt = QStringLiteral("Fix the crash: Traceback (most recent call last)");

    // The sink is kept next to its operation because an event must carry that operation's request
    // ID and go back through the same sink.
    struct Started {
        WorkspaceOperation operation;
        WorkspaceRequestDriver::EventSink sink;
    };

    // Leaves state, sessionStore and draftStore null, so a test can change the settings, flags or
    // verdict log before it calls open().
    WorkspaceScreenTest()
    {
        settings = std::make_unique<SettingsStore>(home.filePath(QStringLiteral("settings.json")),
                                                   SettingsStore::FileOperations::live(), 500ms, &scheduler);
        useVerdictLog(StorageHealth::Mode::MemoryOnly, std::nullopt);
        ProviderRegistry::Dependencies dependencies;
        dependencies.detector = [this](const Provider& provider, const QString&) {
            // The lock allows detection to run on another thread while install() replaces the
            // list.
            std::lock_guard guard(toolsLock);
            if (!installedTools.contains(provider.id)) {
                return ClaudeExecutableResolution::notFound();
            }
            // An installed tool with the ID "x" is reported at "/tools/x". The date and size are
            // constant, so repeated passes describe the same executable.
            return ClaudeExecutableResolution::discovered(
                ExecutableReference{QStringLiteral("/tools/") + provider.id, Date(1'000), 64});
        };
        dependencies.versionProbe = [](const QString&) { return std::optional<QString>(); };
        dependencies.clock = &clock;
        registry = std::make_unique<ProviderRegistry>(QStringList(), [](const QStringList&) {},
                                                      [] { return QString(); }, std::move(dependencies));
        auto pasteboardMade = std::make_unique<FakePasteboard>();
        // The plain pointer is taken before ownership moves to the broker, and it is valid only as
        // long as the broker lives.
        pasteboard = pasteboardMade.get();
        broker = std::make_unique<ClipboardBroker>(std::move(pasteboardMade), std::make_unique<FakeMaterializer>(),
                                                   std::make_unique<ClipboardScheduler>(scheduler), clock);
    }

    ~WorkspaceScreenTest() override
    {
        // The state is released before the session and draft stores because it was given plain
        // pointers to them.
        state.reset();
        sessionStore.reset();
        draftStore.reset();
        drainPostedEvents();
    }

    // `refusingVerdicts`: every verdict write fails, as on a failing disk.
    void useVerdictLog(StorageHealth::Mode mode, std::optional<StorageIssue> issue, bool refusingVerdicts = false)
    {
        // Call this before open() or build(). It destroys the previous log, which an existing
        // state and its effect executor were given to work on.
        auto database = SQLiteDatabase::open(QStringLiteral(":memory:"));
        if (refusingVerdicts) {
            // Only inserts are refused, so reading the log still works. SQLite accepts a trigger
            // only on a table that exists, so cockpit_verdicts must be there once open() returns.
            // If this assertion fails, the function returns and the previous log stays in place.
            ASSERT_TRUE((*database)->run("CREATE TRIGGER refuse BEFORE INSERT ON cockpit_verdicts "
                                         "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        }
        verdicts = std::make_unique<VerdictStore>(std::move(*database), mode, issue, clock);
    }

    // Runs one detection pass that finds exactly these tools.
    void install(const QStringList& ids)
    {
        {
            // The inner scope frees the lock before the refresh and the wait; holding it any
            // longer would block the detector that the wait depends on.
            std::lock_guard guard(toolsLock);
            installedTools = ids;
        }
        registry->refresh(false);
        ASSERT_TRUE(runEventLoopUntil(
            [&] {
                // The pass must have ended and the first check must be recorded, or the wait goes
                // on and fails after five seconds.
                return !registry->isScanning()
                    && registry->initialCheckState() == ProviderRegistry::InitialCheckState::Checked;
            },
            5s));
    }

    void preferences(const std::function<void(AppSettings&)>& change) { settings->updateSettings(change); }

    // The Workspace over a saved session holding `text` (none: no session).
    WorkspaceState& open(const std::optional<QString>& text = kPrompt, bool withBroker = true)
    {
        // The old state and stores are gone before the file is replaced, so nothing they write
        // while closing can overwrite the new session.
        state.reset();
        sessionStore.reset();
        draftStore.reset();
        std::optional<PromptSession> session;
        if (text) {
            auto created = PromptSession::create(*text, SessionProvenance::typed(), Uuid::generate(), clock.now());
            EXPECT_TRUE(created);
            session = *created;
        }
        // Without text an envelope is still written, one that holds no session, so the store finds
        // a file in both cases.
        folder.put(kSessionPath, PromptSessionEnvelope(session, 1).boundedData()->data);
        return build(withBroker);
    }

    // The Workspace started again over the files as they are now.
    WorkspaceState& reopen(bool withBroker = true)
    {
        // Writes out pending session changes so that the new state can read them; a result that
        // tests true counts as a failure. This needs an earlier open() or build(), since
        // sessionStore is null before that.
        EXPECT_FALSE(sessionStore->flush());
        state.reset();
        sessionStore.reset();
        draftStore.reset();
        return build(withBroker);
    }

    // Expects the state and both stores to be reset already, as open() and reopen() do. Replacing
    // a store under a live state would leave that state with a dangling pointer.
    WorkspaceState& build(bool withBroker)
    {
        sessionStore = std::make_unique<PromptSessionStore>(
            kSessionPath,
            readOnlyFolder ? folder.readOnlyOperations<SessionFileOperations>()
                           : folder.operations<SessionFileOperations>(),
            StorageHealth::Mode::Persistent, &scheduler, std::function<void(std::function<void()>)>(), &clock);
        draftStore = std::make_unique<LocalPromptDraftStore>(
            kDraftPath,
            readOnlyFolder ? folder.readOnlyOperations<DraftFileOperations>() : folder.operations<DraftFileOperations>(),
            StorageHealth::Mode::Persistent, &scheduler);
        WorkspaceStateOptions options;
        options.sessionStore = sessionStore.get();
        options.localPromptDraftStore = draftStore.get();
        options.recipeStore = recipeStore;
        // With a driver of the test's own, nothing here fills started or cancelled, so complete()
        // and fail() find a request only if that driver records it.
        options.workspaceDriver = driver ? *driver : WorkspaceRequestDriver{
            .start =
                [this](const WorkspaceOperation& operation, WorkspaceRequestDriver::EventSink sink) {
                    started.push_back(Started{operation, std::move(sink)});
                },
            .cancel = [this](const Uuid& requestID) { cancelled.append(requestID); },
        };
        auto production = WorkspaceRequestEngine::productionWorkspaceEffects(*registry, *verdicts, nullptr, {});
        // The executor is captured by value because the local variable ends with build(). The hook
        // runs after it, so onEffect sees what the effect has already done.
        options.workspaceEffects = [this, production](const WorkspaceEffect& effect) {
            ++effectCount;
            production(effect);
            if (onEffect) {
                onEffect(effect);
            }
        };
        if (withBroker) {
            options.clipboardBroker = broker.get();
        }
        options.clock = &clock;
        state = std::make_unique<WorkspaceState>(
            *registry, runner, *verdicts, *settings,
            WorkspaceToasts{[this](const QString& message, WorkspaceToasts::Kind kind, double) {
                                // The two lists grow together, so one index gives both the words
                                // and the kind of a toast.
                                toasts << message;
                                toastKinds.push_back(kind);
                            },
                            // As a toast centre does: only the toast still up, still reading those words.
                            [this](const QString& shown, const QString& message) {
                                // If the last toast reads "A", replacing "A" with "B" changes it
                                // in place and keeps its kind. Once a newer toast with other words
                                // has been added, the same call does nothing.
                                if (!toasts.isEmpty() && toasts.last() == shown) {
                                    toasts.last() = message;
                                }
                            }},
            std::move(options));
        return *state;
    }

    // The started request of this provider, most recent first.
    const Started* request(const QString& providerID) const
    {
        // Searches backwards so that a repeated request to one provider finds the latest. The
        // pointer refers into the vector and may become invalid when another request starts.
        for (auto it = started.rbegin(); it != started.rend(); ++it) {
            const auto provider = it->operation.provider();
            if (provider && provider->id == providerID) {
                return &*it;
            }
        }
        return nullptr;
    }

    void complete(const QString& providerID, const QString& output, std::int64_t durationMs = 1'200)
    {
        const Started* found = request(providerID);
        // A failed assertion leaves only this helper, not the calling test.
        ASSERT_NE(found, nullptr) << providerID.toStdString();
        // The entry stays in started, so a second call for the same provider addresses the same
        // request unless a newer one has begun.
        found->sink(WorkspaceEvents::Completed{found->operation.requestID, output, durationMs});
    }

    void fail(const QString& providerID)
    {
        const Started* found = request(providerID);
        ASSERT_NE(found, nullptr) << providerID.toStdString();
        // A fixed exit code of 2 stands for the failure, so tests can expect that number.
        found->sink(WorkspaceEvents::Failed{found->operation.requestID, WorkspaceFailure::processExit(2)});
    }

    // Empty both when there is no session and when no result has this ID. The result is a copy, so
    // it stays usable after the session changes.
    std::optional<SessionResult> result(const Uuid& requestID) const
    {
        if (state->session()) {
            for (const SessionResult& found : state->session()->results) {
                if (found.requestID == requestID) {
                    return found;
                }
            }
        }
        return std::nullopt;
    }

    // The ID must be one that byID() knows, because the lookup is dereferenced without a check.
    static QString nameOf(const QString& providerID) { return Provider::byID(providerID)->name; }

    // The clock and scheduler come first because later members use them, and reverse destruction
    // keeps them alive until those are gone.
    FakeClock clock{Date(800'000'000.0)};
    ManualScheduler scheduler{clock};
    QTemporaryDir home;
    FakeDocumentFolder folder;
    // build() opens the session and draft files in a folder that can be read
    // but not written.
    bool readOnlyFolder = false;
    // Guards installedTools, which install() writes and the detector reads.
    std::mutex toolsLock;
    QStringList installedTools;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<ProviderRegistry> registry;
    ProviderRunner runner;
    std::unique_ptr<VerdictStore> verdicts;
    FakePasteboard* pasteboard = nullptr;
    std::unique_ptr<ClipboardBroker> broker;
    std::unique_ptr<PromptSessionStore> sessionStore;
    std::unique_ptr<LocalPromptDraftStore> draftStore;
    std::unique_ptr<WorkspaceState> state;
    // A driver of the test's own in place of the recording one.
    std::optional<WorkspaceRequestDriver> driver;
    // A recipe library of the test's own in place of the state's unavailable one.
    RecipeStore* recipeStore = nullptr;
    std::vector<Started> started;
    QList<Uuid> cancelled;
    // Counts effects before they are carried out, so the hook already sees its own effect
    // included.
    int effectCount = 0;
    std::function<void(const WorkspaceEffect&)> onEffect;
    QStringList toasts;
    std::vector<WorkspaceToasts::Kind> toastKinds;
};

} // namespace scrivlet::test
