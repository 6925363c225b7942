#pragma once

#include "foundation/ChildProcess.h"
#include "foundation/Clock.h"
#include "models/providers/Provider.h"
#include "models/settings/ExecutableReference.h"

#include <QObject>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace scrivlet {

// The Workspace's record of its agent tools: which it shows, which are
// installed (the exact executable found and its version) and how healthy each
// is as far as this run of the application knows. Detection passes run on a
// background thread; only the latest pass is applied, on the main thread.
// Health learned from real requests survives passes while the executable's
// path, modification date and size stay the same. Main thread only.
//
// Passes run on the registry's own threads, never the application's shared
// pool: the raster painter splits large fills across that pool and waits for
// them, so a pass blocked on its lookups there would hold the frame.
class ProviderRegistry final : public QObject {
    Q_OBJECT

public:
    enum class InitialCheckState { NotChecked, Checking, Checked };

    // Both are called on a background thread.
    using Detector = std::function<ClaudeExecutableResolution(const Provider&, const QString& configuredClaudePath)>;
    using VersionProbe = std::function<std::optional<QString>(const QString& binaryPath)>;

    static constexpr double kProbeTimeout = 4.0;
    static const QString kInvalidConfiguredDetail;

    // The replaceable parts; an empty or absent one takes the default.
    struct Dependencies {
        std::optional<std::vector<Provider>> coreProviders;   // Provider::core()
        std::optional<std::vector<Provider>> knownProviders;  // Provider::known()
        Detector detector;                                    // resolveBinary
        VersionProbe versionProbe;                            // probeVersion
        std::function<void()> onScanCompleted;
        std::function<void()> onScanDiscarded;
        const Clock* clock = nullptr;                         // Clock::live()
    };

    // A repeated added id keeps its first place; no pass starts here.
    ProviderRegistry(QStringList addedProviderIDs, std::function<void(const QStringList&)> onAddedProvidersChanged,
                     std::function<QString()> configuredClaudePath, QObject* parent = nullptr);
    ProviderRegistry(QStringList addedProviderIDs, std::function<void(const QStringList&)> onAddedProvidersChanged,
                     std::function<QString()> configuredClaudePath, Dependencies dependencies,
                     QObject* parent = nullptr);
    // Waits for the passes still running; each stops after its current lookup.
    ~ProviderRegistry() override;

    // ---- detection (Part of the registry, callable from any thread) ----

    // Claude Code by the settings document's own resolution of its configured
    // path; any other tool by its candidate paths, then `/usr/bin/env which`
    // in the agent-tool environment within 4 s.
    static ClaudeExecutableResolution resolveBinary(const Provider& provider, const QString& configuredClaudePath);
    // A usable executable at `path` (trimmed, "~" expanded, absolute).
    static std::optional<ExecutableReference> installedReference(const QString& path);
    // The tool's "--version" output read within `timeout` seconds, as a label.
    static std::optional<QString> fetchVersion(const QString& binaryPath, const Environment& environment,
                                               double timeout);
    // fetchVersion in a fresh agent-tool environment with 4 s.
    static std::optional<QString> probeVersion(const QString& binaryPath);

    // ---- state ----

    const std::vector<ProviderStatus>& statuses() const;
    const QStringList& addedProviderIDs() const;
    const std::vector<ProviderStatus>& detectedUnadded() const;
    bool isScanning() const;
    bool hasScanned() const;
    const std::optional<Date>& lastCheckedAt() const;

    std::optional<ProviderStatus> status(const QString& providerID) const;
    std::vector<ProviderStatus> installedStatuses() const;
    std::vector<Provider> visibleProviders() const;
    InitialCheckState initialCheckState() const;
    QString healthySummary() const;

    // ---- operations ----

    void refresh(bool discoverNew);
    void markHealthy(const QString& providerID, const ExecutableReference& identity);
    void markAuthExpired(const QString& providerID, const ExecutableReference& identity, const QString& detail);
    void allowAuthRetry(const QString& providerID);
    void addDetected(const ProviderStatus& status);

Q_SIGNALS:
    // Passes notify only on change; the health changes and additions always.
    void statusesChanged();
    void addedProviderIDsChanged();
    void detectedUnaddedChanged();
    void isScanningChanged();
    void hasScannedChanged();
    void lastCheckedAtChanged();

private:
    struct Pass {
        std::uint64_t stamp = 0;
        QString claudePath;
        bool discovers = false;
        std::vector<ProviderStatus> visible;
        std::vector<ProviderStatus> candidates;  // installed only
    };

    static ProviderStatus unavailable(const Provider& provider, std::optional<QString> detail);
    static ProviderStatus detect(const Provider& provider, const QString& configuredPath, const Detector& detector,
                                 const VersionProbe& versionProbe);
    void apply(Pass pass);
    ProviderStatus* mutableStatus(const QString& providerID);

    template <class T, class Signal>
    void assign(T& field, T value, Signal signal)
    {
        if (field != value) {
            field = std::move(value);
            Q_EMIT(this->*signal)();
        }
    }

    std::vector<ProviderStatus> statuses_;
    QStringList addedProviderIDs_;
    std::vector<ProviderStatus> detectedUnadded_;
    bool isScanning_ = false;
    bool hasScanned_ = false;
    std::optional<Date> lastCheckedAt_;
    std::function<void(const QStringList&)> onAddedProvidersChanged_;
    std::function<QString()> configuredClaudePath_;
    std::vector<Provider> coreProviders_;
    std::vector<Provider> knownProviders_;
    Detector detector_;
    VersionProbe versionProbe_;
    std::function<void()> onScanCompleted_;
    std::function<void()> onScanDiscarded_;
    const Clock& clock_;
    std::uint64_t scanGeneration_ = 0;
    bool discoverPending_ = false;
    // The stamp of the latest pass, read by the running passes: one that is
    // no longer the latest stops before its next lookup.
    std::shared_ptr<std::atomic<std::uint64_t>> latestStamp_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    QThreadPool passes_;
};

} // namespace scrivlet
