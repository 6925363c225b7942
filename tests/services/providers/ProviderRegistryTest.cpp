/*
 * Checks how installed command-line tools are discovered, first through whole registry passes over
 * a fake detector and then through the static detection functions over real scripts. In the first
 * part a test changes the fake tools, asks for a refresh and runs the event loop until a pass is
 * counted as completed or discarded. Detection runs on the pass's thread, so the fake's state and
 * the Claude path have locks, while the plain counters rely on their callbacks arriving on the
 * test's thread. Holding the fake stops a pass inside a lookup, which lets tests place a second
 * refresh or the registry's destruction at a known point. The second part puts a temporary bin
 * folder first on PATH and restores the old value afterwards.
 */
#include "services/providers/ProviderRegistry.h"

#include "models/settings/AppSettings.h"

#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/ProcessChecks.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Kind = ProviderHealth::Kind;

// The same id and size give an equal reference, as the date is fixed. A test passes another size,
// such as 101 for 100, to stand for an updated executable.
ExecutableReference reference(const QString& id, std::int64_t size = 100)
{
    return ExecutableReference{QStringLiteral("/tools/") + id, Date(1'000), size};
}

// What the fake detector finds, changeable between passes; called on the
// pass's thread.
struct FakeTools {
    // Guards the map, the hook, the held flag and the waiting count. The lookup count is atomic
    // instead, because tests read it without the lock.
    std::mutex lock;
    std::condition_variable opened;
    std::map<QString, ClaudeExecutableResolution> found;
    std::function<void()> onDetect;
    // While held, every lookup waits, as one on a slow child does.
    bool held = false;
    int waiting = 0;
    std::atomic<int> lookups = 0;

    // Call this before refresh() to catch the first lookup of a pass; a lookup that is already
    // past its wait is not stopped.
    void hold()
    {
        std::lock_guard guard(lock);
        held = true;
    }
    void release()
    {
        {
            // The flag changes under the lock so that a lookup cannot test it, miss the
            // notification and then sleep on. Notifying after the lock is given up spares the
            // woken thread another wait.
            std::lock_guard guard(lock);
            held = false;
        }
        opened.notify_all();
    }
    // One means that a lookup is stopped inside detect(). Zero does not mean that no pass is
    // running, since a pass may be between lookups or not yet started.
    int waitingLookups()
    {
        std::lock_guard guard(lock);
        return waiting;
    }

    void install(const QString& id, std::int64_t size = 100)
    {
        std::lock_guard guard(lock);
        // Installing an id again replaces its entry, which is how a test simulates an update
        // between passes.
        found.insert_or_assign(id, ClaudeExecutableResolution::discovered(reference(id, size)));
    }
    void remove(const QString& id)
    {
        std::lock_guard guard(lock);
        found.erase(id);
    }
    ClaudeExecutableResolution detect(const Provider& provider)
    {
        // Counted before the wait, so a lookup that is still held is already included in the
        // total.
        ++lookups;
        std::function<void()> hook;
        ClaudeExecutableResolution resolution = ClaudeExecutableResolution::notFound();
        {
            std::unique_lock guard(lock);
            ++waiting;
            // Waiting gives up the lock, so install(), remove() and release() can proceed
            // meanwhile. The map is read after the wait, so a held lookup reports the tools as
            // they are once it is released.
            opened.wait(guard, [&] { return !held; });
            --waiting;
            hook = onDetect;
            if (const auto it = found.find(provider.id); it != found.end()) {
                resolution = it->second;
            }
        }
        // The hook is copied under the lock but runs outside it, so it may take other locks or
        // call install() without deadlock. The resolution is already chosen by then, so a change
        // made by the hook shows only in later lookups.
        if (hook) {
            hook();
        }
        return resolution;
    }
};

class ProviderRegistryTest : public ::testing::Test {
protected:
    std::unique_ptr<ProviderRegistry> make(QStringList added = {})
    {
        ProviderRegistry::Dependencies dependencies;
        // The configured path is ignored, so what a pass finds depends on the fake alone.
        dependencies.detector = [this](const Provider& provider, const QString&) { return tools.detect(provider); };
        // The label is the length of the file name, so "/tools/claude" gives "v-6". No file has to
        // exist at that path.
        dependencies.versionProbe = [](const QString& path) {
            return std::optional<QString>(QStringLiteral("v-") + QString::number(QFileInfo(path).fileName().size()));
        };
        dependencies.onScanCompleted = [this] { ++completed; };
        dependencies.onScanDiscarded = [this] { ++discarded; };
        dependencies.clock = &clock;
        return std::make_unique<ProviderRegistry>(
            std::move(added), [this](const QStringList& ids) { reported.push_back(ids); },
            [this] {
                // Tests can change the path from the pass's thread through the detector hook, so
                // reading it needs the lock.
                std::lock_guard guard(claudePathLock);
                return claudePath;
            },
            std::move(dependencies));
    }

    // The count covers completed passes since the fixture was made, across its registries;
    // discarded ones are not included. The comparison is for equality, so a pass beyond the
    // expected number would make the wait fail.
    void waitForPasses(ProviderRegistry& registry, int count)
    {
        ASSERT_TRUE(test::runEventLoopUntil([&] { return completed == count; }));
        EXPECT_FALSE(registry.isScanning());
    }

    static QStringList ids(const std::vector<ProviderStatus>& statuses)
    {
        QStringList list;
        for (const auto& status : statuses) {
            list << status.id();
        }
        return list;
    }

    // Registries keep callbacks that point into this fixture. The tests hold them as locals, which
    // are destroyed before these members.
    test::FakeClock clock;
    FakeTools tools;
    int completed = 0;
    int discarded = 0;
    std::vector<QStringList> reported;
    std::mutex claudePathLock;
    QString claudePath;
};

TEST_F(ProviderRegistryTest, ANewRegistryIsUncheckedThenCheckingThenSummarisesTheLatestPass)
{
    auto registry = make();
    EXPECT_EQ(registry->initialCheckState(), ProviderRegistry::InitialCheckState::NotChecked);
    EXPECT_EQ(registry->healthySummary(), QStringLiteral("Provider availability not checked"));
    EXPECT_EQ(ids(registry->statuses()),
              (QStringList{QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("gemini"),
                           QStringLiteral("aider")}));
    // The visible tools are listed before any pass has run, as not installed and with neither a
    // reference nor a version.
    for (const auto& status : registry->statuses()) {
        EXPECT_EQ(status.health, ProviderHealth::notInstalled());
        EXPECT_FALSE(status.executableReference || status.version);
    }

    // Three of the four visible tools are installed and gemini is left out, which gives the "3
    // discovered" below.
    tools.install(QStringLiteral("claude"));
    tools.install(QStringLiteral("codex"));
    tools.install(QStringLiteral("aider"));
    registry->refresh(false);
    // The state has to change before refresh() returns, since the event loop has not run in
    // between.
    EXPECT_EQ(registry->initialCheckState(), ProviderRegistry::InitialCheckState::Checking);
    EXPECT_EQ(registry->healthySummary(), QStringLiteral("Checking provider availability…"));
    waitForPasses(*registry, 1);
    // The reference equals the one the pass found, so the mark is accepted and counts as the one
    // success of this session.
    registry->markHealthy(QStringLiteral("codex"), reference(QStringLiteral("codex")));
    EXPECT_EQ(registry->healthySummary(), QStringLiteral("3 discovered · 1 succeeded this session · checked just now"));
    // Only the fake clock moves, so "just now" becomes "5m ago" without another pass.
    clock.advance(5min);
    EXPECT_EQ(registry->healthySummary(), QStringLiteral("3 discovered · 1 succeeded this session · checked 5m ago"));
    EXPECT_EQ(registry->status(QStringLiteral("claude"))->version, QStringLiteral("v-6"));
    EXPECT_EQ(registry->status(QStringLiteral("gemini"))->health, ProviderHealth::notInstalled());

    // A later pass keeps the state checked while it runs.
    registry->refresh(false);
    EXPECT_EQ(registry->initialCheckState(), ProviderRegistry::InitialCheckState::Checked);
    waitForPasses(*registry, 2);
}

TEST_F(ProviderRegistryTest, HealthLearnedFromRequestsHoldsOnlyForTheSameExecutable)
{
    auto registry = make();
    const QString codex = QStringLiteral("codex");
    tools.install(codex);
    registry->refresh(false);
    waitForPasses(*registry, 1);

    // Another modification date is another executable.
    ExecutableReference touched = reference(codex);
    touched.modificationDate = Date(2'000);
    // The path and size still match and the date alone differs, yet the mark must be ignored and
    // the tool stay unverified.
    registry->markHealthy(codex, touched);
    EXPECT_EQ(registry->status(codex)->health, ProviderHealth::unverified());

    struct Step {
        const char* name;
        std::function<void()> change;  // before the pass
        ProviderHealth expected;
    };
    // The steps share one registry and build on each other. Health learned in the first two
    // survives a pass, since the executable stays the same. The third changes the size from 100 to
    // 101, so the sign-in failure from the second is dropped.
    const Step steps[] = {
        {"connected survives", [&] { registry->markHealthy(codex, reference(codex)); }, ProviderHealth::connected()},
        {"auth survives", [&] { registry->markAuthExpired(codex, reference(codex), QStringLiteral("Sign in.")); },
         ProviderHealth::authExpired(QStringLiteral("Sign in."))},
        {"updated executable", [&] { tools.install(codex, 101); }, ProviderHealth::unverified()},
        {"removed executable",
         [&] {
             // The previous step left a tool of size 101, so the mark must name that size to be
             // accepted. Removing the tool then shows that learned health does not outlive the
             // executable.
             registry->markHealthy(codex, reference(codex, 101));
             tools.remove(codex);
         },
         ProviderHealth::notInstalled()},
    };
    int passes = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        registry->refresh(false);
        // The pass before the loop was number 1, so the first step waits for 2 and the last for 5.
        waitForPasses(*registry, ++passes);
        EXPECT_EQ(registry->status(codex)->health, step.expected);
    }
}

TEST_F(ProviderRegistryTest, OnlyAnInstalledToolWhoseSignInFailedCanBeRetried)
{
    auto registry = make();
    const QString codex = QStringLiteral("codex");
    tools.install(codex);
    registry->refresh(false);
    waitForPasses(*registry, 1);

    registry->markHealthy(codex, reference(codex));
    // Allowing a retry must not touch a connected tool; it resets a failed sign-in and nothing
    // else here.
    registry->allowAuthRetry(codex);
    EXPECT_EQ(registry->status(codex)->health, ProviderHealth::connected());
    registry->markAuthExpired(codex, reference(codex), QStringLiteral("Sign in."));
    registry->allowAuthRetry(codex);
    EXPECT_EQ(registry->status(codex)->health, ProviderHealth::unverified());
    // Just the health goes back to unverified; the executable found by the pass is kept.
    EXPECT_EQ(registry->status(codex)->executableReference, reference(codex));
    registry->allowAuthRetry(QStringLiteral("gemini"));  // not installed
    EXPECT_EQ(registry->status(QStringLiteral("gemini"))->health, ProviderHealth::notInstalled());
}

TEST_F(ProviderRegistryTest, OnlyTheLatestPassIsAppliedAndADiscoveryAskedForIsNotLost)
{
    auto registry = make();
    tools.install(QStringLiteral("llm"));
    tools.install(QStringLiteral("claude"));
    // The first refresh asks for discovery and the second does not, but it supersedes the first.
    // The request must carry over to it, or llm, which is not among the visible tools, would not
    // be found.
    registry->refresh(true);
    registry->refresh(false);
    waitForPasses(*registry, 1);
    // The first pass may end after the second; it is dropped whenever it lands.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return discarded == 1; }));
    EXPECT_EQ(completed, 1);
    EXPECT_TRUE(registry->hasScanned());
    EXPECT_EQ(ids(registry->detectedUnadded()), QStringList{QStringLiteral("llm")});

    // A pass that does not discover leaves the discovery results alone.
    tools.remove(QStringLiteral("llm"));
    // The tool is gone by now but stays listed, because this pass did not look for unadded tools.
    registry->refresh(false);
    waitForPasses(*registry, 2);
    EXPECT_EQ(ids(registry->detectedUnadded()), QStringList{QStringLiteral("llm")});
}

TEST_F(ProviderRegistryTest, APassWaitingOnItsLookupsLeavesTheSharedPoolToThePainter)
{
    // The raster painter hands parts of a frame to the shared pool and waits
    // for them: a pass holding that pool's only thread would hold the frame.
    QThreadPool& shared = *QThreadPool::globalInstance();
    // Work left by earlier tests must end first, or it could occupy the single thread that the
    // check below needs free.
    shared.waitForDone();
    const int threads = shared.maxThreadCount();
    shared.setMaxThreadCount(1);
    auto registry = make();
    tools.hold();
    registry->refresh(false);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return tools.waitingLookups() == 1; }));
    std::atomic<bool> ran = false;
    // tryStart() does not queue: it succeeds only if a thread can take the work at once. The
    // lookup is still held here, so success shows that the pass does not occupy the pool.
    EXPECT_TRUE(shared.tryStart([&] { ran = true; }));
    tools.release();
    waitForPasses(*registry, 1);
    // The task writes to a local variable, so it has to end before that variable is read or goes
    // out of scope.
    shared.waitForDone();
    shared.setMaxThreadCount(threads);
    EXPECT_TRUE(ran);
}

TEST_F(ProviderRegistryTest, ASupersededPassStartsNoFurtherLookups)
{
    auto registry = make();
    tools.install(QStringLiteral("codex"));
    tools.hold();
    registry->refresh(false);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return tools.waitingLookups() == 1; }));
    // The screen shown again while the first pass waits on its first lookup.
    registry->refresh(false);
    tools.release();
    waitForPasses(*registry, 1);
    // The superseded pass reports separately and perhaps later than the one that completed, so its
    // end needs a wait of its own.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return discarded == 1; }));
    EXPECT_EQ(completed, 1);
    // One lookup of the superseded pass, and every tool once for the latest.
    EXPECT_EQ(tools.lookups, 1 + 4);
    EXPECT_TRUE(registry->status(QStringLiteral("codex"))->isInstalled());
}

TEST_F(ProviderRegistryTest, DestroyedMidPassItWaitsForTheLookupAndAppliesNothing)
{
    auto registry = make();
    tools.install(QStringLiteral("codex"));
    tools.hold();
    // Discovery is on, so the pass has more lookups ahead of it that could wrongly begin after the
    // destruction.
    registry->refresh(true);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return tools.waitingLookups() == 1; }));
    // Destroying the registry blocks this thread until the held lookup returns, so the release has
    // to come from another thread. Placed after reset() on this thread, it would not be reached.
    std::thread releasing([&] { tools.release(); });
    registry.reset();
    // Nothing of the pass outlives the registry: no lookup is under way or
    // begins later, and nothing is applied or reported.
    const int lookups = tools.lookups;
    EXPECT_EQ(tools.waitingLookups(), 0);
    releasing.join();
    // Stray work on the pool and events already posted get their chance to run here. Without this,
    // the unchanged counts below would prove little.
    QThreadPool::globalInstance()->waitForDone();
    test::drainPostedEvents();
    EXPECT_EQ(tools.lookups, lookups);
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(discarded, 0);
}

TEST_F(ProviderRegistryTest, APassDuringWhichTheClaudePathChangedIsDroppedAndRunAgain)
{
    auto registry = make();
    std::atomic<bool> changed = false;
    {
        std::lock_guard guard(tools.lock);
        tools.onDetect = [&] {
            // exchange() returns the old value, so just the first lookup changes the path. The
            // repeated pass then sees the same path from start to end and can be applied.
            if (!changed.exchange(true)) {
                std::lock_guard pathGuard(claudePathLock);
                claudePath = QStringLiteral("/elsewhere/claude");
            }
        };
    }
    tools.install(QStringLiteral("claude"));
    registry->refresh(false);
    // The test asked for one refresh, yet one pass is discarded and one completes: the registry
    // started the second by itself.
    waitForPasses(*registry, 1);
    EXPECT_EQ(discarded, 1);
    EXPECT_TRUE(registry->status(QStringLiteral("claude"))->isInstalled());
}

TEST_F(ProviderRegistryTest, AddingADetectedToolAppendsItOnceAndRepeatedIDsAreIgnored)
{
    auto registry = make({QStringLiteral("llm"), QStringLiteral("llm"), QStringLiteral("claude"),
                          QStringLiteral("nonsense")});
    // Four tools are visible by default and llm is added once, which makes five. Claude is visible
    // already and the unknown id is dropped.
    EXPECT_EQ(ids(registry->statuses()).size(), 5);
    EXPECT_EQ(registry->addedProviderIDs().count(QStringLiteral("llm")), 1);

    auto fresh = make();
    tools.install(QStringLiteral("llm"));
    fresh->refresh(true);
    waitForPasses(*fresh, 1);
    // A copy is needed, because adding the tool empties the list it came from.
    const ProviderStatus llm = fresh->detectedUnadded().at(0);
    fresh->addDetected(*fresh->status(QStringLiteral("codex")));  // already visible
    EXPECT_TRUE(reported.empty());
    fresh->addDetected(llm);
    fresh->addDetected(llm);
    // Two calls lead to a single report of the added ids, and the call for codex, which was
    // visible already, led to none.
    EXPECT_EQ(reported, std::vector<QStringList>{QStringList{QStringLiteral("llm")}});
    EXPECT_TRUE(fresh->detectedUnadded().empty());
    EXPECT_EQ(fresh->statuses().back(), llm);
}

// ---- detection with real children ----

class ProviderDetectionTest : public test::ProcessHygieneTest {
protected:
    void SetUp() override
    {
        ProcessHygieneTest::SetUp();
        bin = home.path() + QStringLiteral("/bin");
        ASSERT_TRUE(QDir().mkpath(bin));
        savedPath = qgetenv("PATH");
        // The temporary folder comes first, so its scripts are found before installed tools. The
        // system folders stay, because the scripts need sh and its utilities.
        qputenv("PATH", (bin + QStringLiteral(":/usr/bin:/bin")).toUtf8());
    }
    void TearDown() override
    {
        qputenv("PATH", savedPath);
        ProcessHygieneTest::TearDown();
    }

    // An executable shell script in the temporary bin folder.
    QString script(const QString& name, const QString& body, bool executable = true)
    {
        const QString path = bin + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\n%1\n").arg(body).toUtf8());
        // The file is closed before anyone runs it, since Linux refuses to execute a file that is
        // still open for writing.
        file.close();
        file.setPermissions(executable ? QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner
                                       : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return path;
    }

    test::TemporaryHome home;
    QString bin;
    QByteArray savedPath;
};

TEST_F(ProviderDetectionTest, CandidatePathsMustNameExecutableFiles)
{
    const QString tool = script(QStringLiteral("tool"), QStringLiteral("exit 0"));
    script(QStringLiteral("plain"), QStringLiteral("exit 0"), false);
    // The leading tilde is expanded to the temporary home and the final newline is dropped, so the
    // result names the same file as the full path.
    EXPECT_EQ(ProviderRegistry::installedReference(QStringLiteral("~/bin/tool\n")),
              AppSettings::executableIdentity(tool));
    // Refused in turn are a relative path, a folder, a file without execute permission and a path
    // where nothing exists.
    for (const QString& path : {QStringLiteral("bin/tool"), bin, bin + QStringLiteral("/plain"),
                                bin + QStringLiteral("/missing")}) {
        EXPECT_FALSE(ProviderRegistry::installedReference(path)) << path.toStdString();
    }
}

TEST_F(ProviderDetectionTest, ToolsAreFoundByCandidatePathThenByWhichOnTheSearchPath)
{
    const QString tool = script(QStringLiteral("scrivlet-probe-tool"), QStringLiteral("exit 0"));
    Provider provider;
    provider.id = QStringLiteral("probe");
    provider.binaryName = QStringLiteral("scrivlet-probe-tool");
    // With no candidate paths set, the tool can only come from the search path, where SetUp() put
    // the bin folder.
    EXPECT_EQ(ProviderRegistry::resolveBinary(provider, QString()),
              ClaudeExecutableResolution::discovered(AppSettings::executableIdentity(tool)));

    // The missing candidate is passed over and the second one wins, although the binary name would
    // still be found on PATH.
    provider.candidatePaths = {bin + QStringLiteral("/missing"), test::fixture("reply")};
    EXPECT_EQ(ProviderRegistry::resolveBinary(provider, QString()),
              ClaudeExecutableResolution::discovered(AppSettings::executableIdentity(test::fixture("reply"))));

    provider.candidatePaths.clear();
    provider.binaryName = QStringLiteral("scrivlet-no-such-tool");
    EXPECT_EQ(ProviderRegistry::resolveBinary(provider, QString()), ClaudeExecutableResolution::notFound());

    // A configured path that does not exist is reported as invalid rather than as not found, so
    // the user's own setting is not silently replaced by a search.
    Provider claude = *Provider::byID(QStringLiteral("claude"));
    EXPECT_EQ(ProviderRegistry::resolveBinary(claude, bin + QStringLiteral("/plain-missing")),
              ClaudeExecutableResolution::invalidConfigured());
}

TEST_F(ProviderDetectionTest, VersionProbesAcceptOnlyAQuickCleanExit)
{
    // The bin folder is not on this PATH, which does no harm because the probes are started by
    // their full path.
    const Environment environment{{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}};
    struct Case {
        const char* name;
        QString body;
        std::optional<QString> label;
        // Short where the time-out is what is tested; a probe that ends by
        // itself gets one a loaded machine meets.
        double deadline = 20;
    };
    // The first case takes the number out of a longer line. The others print something that could
    // pass for a version but exit with 1, write 70,000 bytes, do not end, or add the byte 0xFF,
    // which cannot occur in UTF-8. In the hanging case exec makes sleep replace the shell, so
    // stopping that one process leaves no child behind.
    const Case cases[] = {
        {"codex", QStringLiteral("echo 'codex-cli 0.46.0'"), QStringLiteral("v0.46.0")},
        {"fails", QStringLiteral("echo 1.0.0; exit 1"), std::nullopt},
        {"too much", QStringLiteral("head -c 70000 /dev/zero | tr '\\0' 1"), std::nullopt},
        {"hangs", QStringLiteral("echo 1.0; exec sleep 3600"), std::nullopt, 0.5},
        {"invalid", QStringLiteral("printf '1.0\\377'"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tool = script(QString::fromUtf8(c.name), c.body);
        EXPECT_EQ(ProviderRegistry::fetchVersion(tool, environment, c.deadline), c.label);
    }
    // A deadline of zero leaves no time for an answer, so there is no version even from a working
    // program.
    EXPECT_EQ(ProviderRegistry::fetchVersion(test::fixture("fake-agent"), environment, 0), std::nullopt);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
