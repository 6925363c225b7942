/*
 * Keeps the list of agent tools with their executables, versions and health, and renews it by
 * background lookups. refresh() copies its inputs on the main thread, numbers the pass and starts
 * it on the registry's pool, where detect() examines one provider after another. The result is
 * posted back to apply(), which drops it when a newer pass or a changed Claude path has made it
 * stale, and otherwise merges it into the list. Passes cannot learn health beyond installed or
 * not: the mark functions and allowAuthRetry() set it between passes, and apply() carries it over.
 */
#include "ProviderRegistry.h"

#include "foundation/ChildKeeperClient.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"
#include "models/settings/AppSettings.h"
#include "models/improve/AgentTool.h"

#include <QPointer>

#include <algorithm>
#include <map>

namespace scrivlet {

namespace {

// Built at the first call rather than at program start, so it does not depend on the order in
// which static objects are initialized.
const Log& registryLog()
{
    static const Log instance(QStringLiteral("ProviderRegistry"));
    return instance;
}

// Two absent references do not count as the same: a tool missing both before and after a pass must
// not inherit its earlier health.
bool sameExecutable(const std::optional<ExecutableReference>& a, const std::optional<ExecutableReference>& b)
{
    return a && b && *a == *b;
}

} // namespace

const QString ProviderRegistry::kInvalidConfiguredDetail = QStringLiteral(
    "Configured Claude executable is unavailable. Choose an executable path in Settings, or clear it for automatic "
    "discovery.");

// ---- detection ----

ClaudeExecutableResolution ProviderRegistry::resolveBinary(const Provider& provider,
                                                           const QString& configuredClaudePath)
{
    // Only Claude has a configured path; for every other provider configuredClaudePath is ignored.
    if (provider.id == u"claude") {
        return AppSettings::resolveClaudeExecutable(configuredClaudePath,
                                                    ClaudeExecutableDiscoveryOptions::production());
    }
    // The order of candidatePaths is the preference: the first usable one wins, and the search
    // through the environment below is never started.
    for (const QString& candidate : provider.candidatePaths) {
        if (auto reference = installedReference(candidate)) {
            return ClaudeExecutableResolution::discovered(std::move(*reference));
        }
    }
    // Run through env so that `which` is itself found in the agent-tool environment and searches
    // the PATH given there.
    const auto found = ClaudeExecutableLookup::run(QStringLiteral("/usr/bin/env"),
                                                   {QStringLiteral("which"), provider.binaryName},
                                                   agentToolEnvironment(), kProbeTimeout);
    if (found) {
        // The output of `which` is only text, so it passes the same checks as a candidate path; a
        // result that fails them counts as not found.
        if (auto reference = installedReference(*found)) {
            return ClaudeExecutableResolution::discovered(std::move(*reference));
        }
    }
    return ClaudeExecutableResolution::notFound();
}

std::optional<ExecutableReference> ProviderRegistry::installedReference(const QString& path)
{
    // Trims, expands "~", and accepts only an absolute path to an existing
    // file the user may execute, resolved through its links.
    const auto normalized = AppSettings::normalizedExecutablePath(path);
    if (!normalized) {
        return std::nullopt;
    }
    return AppSettings::executableIdentity(*normalized);
}

std::optional<QString> ProviderRegistry::fetchVersion(const QString& binaryPath, const Environment& environment,
                                                      double timeout)
{
    const auto output =
        ClaudeExecutableLookup::run(binaryPath, {QStringLiteral("--version")}, environment, timeout);
    // No output at all gives no version; otherwise versionLabel() decides whether the text yields
    // a label.
    return output ? Provider::versionLabel(*output) : std::nullopt;
}

std::optional<QString> ProviderRegistry::probeVersion(const QString& binaryPath)
{
    return fetchVersion(binaryPath, agentToolEnvironment(), kProbeTimeout);
}

// ---- construction and state ----

ProviderRegistry::ProviderRegistry(QStringList addedProviderIDs,
                                   std::function<void(const QStringList&)> onAddedProvidersChanged,
                                   std::function<QString()> configuredClaudePath, QObject* parent)
    : ProviderRegistry(std::move(addedProviderIDs), std::move(onAddedProvidersChanged),
                       std::move(configuredClaudePath), Dependencies{}, parent)
{
}

// Moves the given parts in and fills each absent one with its default. A given clock is kept by
// reference, so it must outlive the registry. Two passes can overlap, so a given detector or
// version probe must bear being called from two threads at once.
ProviderRegistry::ProviderRegistry(QStringList addedProviderIDs,
                                   std::function<void(const QStringList&)> onAddedProvidersChanged,
                                   std::function<QString()> configuredClaudePath, Dependencies dependencies,
                                   QObject* parent)
    : QObject(parent),
      onAddedProvidersChanged_(std::move(onAddedProvidersChanged)),
      configuredClaudePath_(std::move(configuredClaudePath)),
      coreProviders_(dependencies.coreProviders ? std::move(*dependencies.coreProviders) : Provider::core()),
      knownProviders_(dependencies.knownProviders ? std::move(*dependencies.knownProviders) : Provider::known()),
      detector_(dependencies.detector ? std::move(dependencies.detector) : Detector(&resolveBinary)),
      versionProbe_(dependencies.versionProbe ? std::move(dependencies.versionProbe) : VersionProbe(&probeVersion)),
      onScanCompleted_(std::move(dependencies.onScanCompleted)),
      onScanDiscarded_(std::move(dependencies.onScanDiscarded)),
      clock_(dependencies.clock ? *dependencies.clock : Clock::live())
{
    requireMainThread();
    // A list from the settings document may repeat an id: the first one wins.
    addedProviderIDs.removeDuplicates();
    // Must be set before the loop, since visibleProviders() reads it. Every visible provider then
    // has a status from the start, shown as not installed without a detail until a pass is
    // applied.
    addedProviderIDs_ = std::move(addedProviderIDs);
    for (const Provider& provider : visibleProviders()) {
        statuses_.push_back(unavailable(provider, std::nullopt));
    }
    // The latest pass, and the one it superseded finishing its current lookup.
    passes_.setMaxThreadCount(2);
}

ProviderRegistry::~ProviderRegistry()
{
    // Stamps start at 1, so 0 matches no pass and every running one sees itself as superseded.
    // This has to come before the wait, which would otherwise last until all remaining providers
    // had been looked up.
    latestStamp_->store(0);
    passes_.waitForDone();
}

const std::vector<ProviderStatus>& ProviderRegistry::statuses() const
{
    requireMainThread();
    return statuses_;
}

const QStringList& ProviderRegistry::addedProviderIDs() const
{
    requireMainThread();
    return addedProviderIDs_;
}

const std::vector<ProviderStatus>& ProviderRegistry::detectedUnadded() const
{
    requireMainThread();
    return detectedUnadded_;
}

bool ProviderRegistry::isScanning() const
{
    requireMainThread();
    return isScanning_;
}

bool ProviderRegistry::hasScanned() const
{
    requireMainThread();
    return hasScanned_;
}

const std::optional<Date>& ProviderRegistry::lastCheckedAt() const
{
    requireMainThread();
    return lastCheckedAt_;
}

// Returns a copy, which stays valid when a pass later replaces the list.
std::optional<ProviderStatus> ProviderRegistry::status(const QString& providerID) const
{
    requireMainThread();
    for (const ProviderStatus& status : statuses_) {
        if (status.id() == providerID) {
            return status;
        }
    }
    return std::nullopt;
}

// The pointer leads into statuses_ and is good only until that vector is replaced or grows, so use
// it at once. A caller that changes the status must emit statusesChanged() itself.
ProviderStatus* ProviderRegistry::mutableStatus(const QString& providerID)
{
    requireMainThread();
    const auto found = std::ranges::find_if(statuses_, [&](const ProviderStatus& s) { return s.id() == providerID; });
    return found == statuses_.end() ? nullptr : &*found;
}

std::vector<ProviderStatus> ProviderRegistry::installedStatuses() const
{
    std::vector<ProviderStatus> installed;
    for (const ProviderStatus& status : statuses()) {
        if (status.isInstalled()) {
            installed.push_back(status);
        }
    }
    return installed;
}

// Core providers come first, then the added ones in the order of their ids. With core "claude" and
// added ids "tool", "claude", "gone", where only "tool" is known, the result is claude, tool: the
// repeated id is skipped and the unknown one passed over, though both stay in addedProviderIDs_.
std::vector<Provider> ProviderRegistry::visibleProviders() const
{
    std::vector<Provider> visible = coreProviders_;
    const auto isVisible = [&](const QString& id) {
        return std::ranges::any_of(visible, [&](const Provider& provider) { return provider.id == id; });
    };
    for (const QString& id : addedProviderIDs_) {
        if (isVisible(id)) {
            continue;
        }
        const auto known = std::ranges::find_if(knownProviders_, [&](const Provider& p) { return p.id == id; });
        if (known != knownProviders_.end()) {
            visible.push_back(*known);
        }
    }
    return visible;
}

ProviderRegistry::InitialCheckState ProviderRegistry::initialCheckState() const
{
    requireMainThread();
    // Tested before isScanning_, so Checking is reported only until the first pass has been
    // applied; later passes leave the state at Checked.
    if (lastCheckedAt_) {
        return InitialCheckState::Checked;
    }
    return isScanning_ ? InitialCheckState::Checking : InitialCheckState::NotChecked;
}

QString ProviderRegistry::healthySummary() const
{
    switch (initialCheckState()) {
    case InitialCheckState::NotChecked: return QStringLiteral("Provider availability not checked");
    case InitialCheckState::Checking: return QStringLiteral("Checking provider availability…");
    case InitialCheckState::Checked: break;
    }
    // Only Checked gets here, which means lastCheckedAt_ holds the value read below. Healthy tools
    // are counted among the installed ones, so with three installed and one healthy the text
    // starts "3 discovered · 1 succeeded this session".
    const auto installed = installedStatuses();
    const auto connected = std::ranges::count_if(installed, [](const ProviderStatus& s) { return s.health.isHealthy(); });
    return QStringLiteral("%1 discovered · %2 succeeded this session · checked %3")
        .arg(installed.size())
        .arg(connected)
        .arg(WorkspaceFormat::relative(*lastCheckedAt_, clock_.now()));
}

// ---- passes ----

ProviderStatus ProviderRegistry::unavailable(const Provider& provider, std::optional<QString> detail)
{
    return ProviderStatus{provider, std::nullopt, std::nullopt, ProviderHealth::notInstalled(), std::move(detail)};
}

// Runs on a pass's thread, so it is static and works only from its arguments, without touching the
// registry's state.
ProviderStatus ProviderRegistry::detect(const Provider& provider, const QString& configuredPath,
                                        const Detector& detector, const VersionProbe& versionProbe)
{
    // Without the keeper no lookup or version check runs: a tool found by
    // its path says why its version is unknown, and one not found is not
    // said to be missing.
    const std::optional<QString> keeperMissing = childkeeper::missingNotice();
    const ClaudeExecutableResolution resolution = detector(provider, configuredPath);
    switch (resolution.kind()) {
    case ClaudeExecutableResolution::Kind::Configured:
    case ClaudeExecutableResolution::Kind::Discovered: {
        const ExecutableReference& reference = *resolution.executableReference();
        // A found tool starts as unverified, because being installed says nothing about whether
        // requests succeed; apply() may put back the health known before.
        return ProviderStatus{provider, reference, keeperMissing ? std::nullopt : versionProbe(reference.path),
                              ProviderHealth::unverified(), keeperMissing};
    }
    case ClaudeExecutableResolution::Kind::InvalidConfigured: return unavailable(provider, kInvalidConfiguredDetail);
    case ClaudeExecutableResolution::Kind::NotFound: break;
    }
    return unavailable(provider, keeperMissing);
}

// Starts a new pass, superseding the one in progress. The request for discovery is remembered in
// discoverPending_ until a discovering pass is applied: if refresh(true) is followed by
// refresh(false) before its result arrives, the first pass is discarded, but the second still
// discovers.
void ProviderRegistry::refresh(bool discoverNew)
{
    requireMainThread();
    const std::uint64_t stamp = ++scanGeneration_;
    if (discoverNew) {
        discoverPending_ = true;
    }
    const bool discovers = discoverPending_;
    // Read here because the callback belongs to the main thread; the value travels with the pass
    // so that apply() can tell whether the setting has changed since.
    const QString claudePath = configuredClaudePath_ ? configuredClaudePath_() : QString();
    const std::vector<Provider> visible = visibleProviders();
    std::vector<Provider> candidates;
    if (discovers) {
        // Known providers already visible are left out, as the pass looks those up anyway.
        for (const Provider& provider : knownProviders_) {
            if (std::ranges::none_of(visible, [&](const Provider& p) { return p.id == provider.id; })) {
                candidates.push_back(provider);
            }
        }
    }
    assign(isScanning_, true, &ProviderRegistry::isScanningChanged);
    // Stored before the pass starts, or the new pass could find an older stamp and stop at once.
    // The same store tells the previous pass to stop.
    latestStamp_->store(stamp);

    // Everything the pass needs is captured by value, and the stamp through shared ownership. The
    // pass itself never uses `self`; only the posted function does, on the main thread, where it
    // is null once the registry is gone.
    passes_.start([self = QPointer<ProviderRegistry>(this), latest = latestStamp_, stamp, claudePath, discovers,
                   visible, candidates, detector = detector_, versionProbe = versionProbe_] {
        // A superseded pass would be dropped whole: it starts no more lookups.
        const auto superseded = [&] { return latest->load() != stamp; };
        Pass pass{stamp, claudePath, discovers, {}, {}};
        for (const Provider& provider : visible) {
            // Checked between providers, not within one: a lookup by `which` and a version check
            // of up to 4 s each can still hold a superseded pass for about 8 s.
            if (superseded()) {
                break;
            }
            pass.visible.push_back(detect(provider, claudePath, detector, versionProbe));
        }
        for (const Provider& provider : candidates) {
            if (superseded()) {
                break;
            }
            if (auto status = detect(provider, claudePath, detector, versionProbe); status.isInstalled()) {
                pass.candidates.push_back(std::move(status));
            }
        }
        // Posted even when the loops were cut short. Such an incomplete pass cannot be applied,
        // because its stamp is no longer the latest, but apply() still has to report it as
        // discarded.
        postToMainThread([self, pass = std::move(pass)]() mutable {
            if (self) {
                self->apply(std::move(pass));
            }
        });
    });
}

// Takes over a finished pass on the main thread. After two quick refreshes with stamps 1 and 2,
// pass 1 fails the first test and only pass 2 can change the state.
void ProviderRegistry::apply(Pass pass)
{
    if (pass.stamp != scanGeneration_) {
        // A newer pass is running; isScanning stays true for it.
        if (onScanDiscarded_) {
            onScanDiscarded_();
        }
        return;
    }
    // The Claude path was changed while the pass ran, so its Claude result answers for the old
    // setting. The whole pass is dropped and repeated with the current path, leaving isScanning_
    // true throughout.
    if ((configuredClaudePath_ ? configuredClaudePath_() : QString()) != pass.claudePath) {
        if (onScanDiscarded_) {
            onScanDiscarded_();
        }
        refresh(false);  // a pending discovery carries over
        return;
    }

    std::map<QString, ProviderStatus> fresh;
    for (ProviderStatus& status : pass.visible) {
        fresh.emplace(status.id(), std::move(status));
    }
    std::map<QString, ProviderStatus> existing;
    for (const ProviderStatus& status : statuses_) {
        existing.emplace(status.id(), status);
    }
    std::vector<ProviderStatus> merged;
    // The visible list is computed again, not taken from the pass, since addDetected() may have
    // extended it meanwhile. It also fixes the order of the merged list.
    for (const Provider& provider : visibleProviders()) {
        const auto found = fresh.find(provider.id);
        const auto before = existing.find(provider.id);
        if (found != fresh.end()) {
            ProviderStatus status = found->second;
            // Health learned from requests holds while the executable is the same.
            if (before != existing.end() && sameExecutable(status.executableReference, before->second.executableReference)
                && (before->second.health.kind() == ProviderHealth::Kind::Connected
                    || before->second.health.kind() == ProviderHealth::Kind::AuthExpired)) {
                status.health = before->second.health;
            }
            merged.push_back(std::move(status));
        } else if (before != existing.end()) {
            merged.push_back(before->second);  // added while the pass ran
        } else {
            merged.push_back(unavailable(provider, std::nullopt));
        }
    }
    assign(statuses_, std::move(merged), &ProviderRegistry::statusesChanged);

    // A pass without discovery looked at no candidates, so it must leave the earlier
    // detectedUnadded_ alone instead of emptying it.
    if (pass.discovers) {
        std::vector<ProviderStatus> unadded;
        for (ProviderStatus& candidate : pass.candidates) {
            // status() searches the list merged just above, so a candidate the user added while
            // the pass ran is not offered again. This needs statuses_ to be assigned first.
            if (!status(candidate.id())) {
                unadded.push_back(std::move(candidate));
            }
        }
        assign(detectedUnadded_, std::move(unadded), &ProviderRegistry::detectedUnaddedChanged);
        assign(hasScanned_, true, &ProviderRegistry::hasScannedChanged);
        // Cleared only now that a discovery has been applied; discarded passes return earlier and
        // leave the request pending.
        discoverPending_ = false;
    }
    // Set before isScanning_ is cleared. In the other order, a listener to isScanningChanged()
    // would see the first check fall back from Checking to NotChecked.
    assign(lastCheckedAt_, std::optional<Date>(clock_.now()), &ProviderRegistry::lastCheckedAtChanged);
    assign(isScanning_, false, &ProviderRegistry::isScanningChanged);
    registryLog().info(QStringLiteral("Detection pass complete: %1 discovered").arg(installedStatuses().size()));
    // Called last, so the callback finds the new statuses, time and scanning flag in place.
    if (onScanCompleted_) {
        onScanCompleted_();
    }
}

// ---- health and additions ----

void ProviderRegistry::markHealthy(const QString& providerID, const ExecutableReference& identity)
{
    ProviderStatus* status = mutableStatus(providerID);
    // The identity is that of the executable the request used. If a pass has since found another
    // one, or none, the outcome says nothing about the current tool and is ignored.
    if (status && status->executableReference == identity) {
        status->health = ProviderHealth::connected();
        Q_EMIT statusesChanged();
    }
}

// Follows the same identity rule as markHealthy(). The expired state outlasts passes that find the
// same executable, until markHealthy() or allowAuthRetry() replaces it.
void ProviderRegistry::markAuthExpired(const QString& providerID, const ExecutableReference& identity,
                                       const QString& detail)
{
    ProviderStatus* status = mutableStatus(providerID);
    if (status && status->executableReference == identity) {
        status->health = ProviderHealth::authExpired(detail);
        Q_EMIT statusesChanged();
    }
}

// Lifts an expired sign-in back to unverified, which passes alone would not do because apply()
// preserves it. Any other health is left as it is, and no signal is sent.
void ProviderRegistry::allowAuthRetry(const QString& providerID)
{
    ProviderStatus* status = mutableStatus(providerID);
    if (status && status->isInstalled() && status->health.kind() == ProviderHealth::Kind::AuthExpired) {
        status->health = ProviderHealth::unverified();
        Q_EMIT statusesChanged();
    }
}

void ProviderRegistry::addDetected(const ProviderStatus& added)
{
    requireMainThread();
    const auto visible = visibleProviders();
    // A provider already visible changes nothing: no signal is sent and the callback does not run,
    // so adding twice does not repeat an id.
    if (std::ranges::any_of(visible, [&](const Provider& p) { return p.id == added.id(); })) {
        return;
    }
    addedProviderIDs_ << added.id();
    std::erase_if(detectedUnadded_, [&](const ProviderStatus& s) { return s.id() == added.id(); });
    statuses_.push_back(added);
    // Signals follow only after all three lists have changed, so a listener to any of them sees
    // the provider moved completely. The callback comes last and receives the whole list of added
    // ids, not just the new one.
    Q_EMIT addedProviderIDsChanged();
    Q_EMIT detectedUnaddedChanged();
    Q_EMIT statusesChanged();
    if (onAddedProvidersChanged_) {
        onAddedProvidersChanged_(addedProviderIDs_);
    }
}

} // namespace scrivlet
