#pragma once

#include "foundation/Date.h"
#include "models/providers/Provider.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// What the Providers screen says about each agent tool, worked out from the
// registry's statuses without any widget.
namespace scrivlet {

// The colour of a row's status badge, by health.
enum class ProviderBadgeTone { Success, Secondary, Tertiary, Error };

// The one action a row offers for its tool's state.
enum class ProviderRowAction { MakeWorkspaceDefault, CopyInstallCommand, CopyLoginCommand, AllowAuthRetry };

// What a row needs that is not in its status.
struct ProviderRowFacts {
    // The registry's first detection pass has completed.
    bool checkFinished = false;
    // The registry's one-line summary, shown as every badge until then.
    QString summary;
    QString activeProviderID;
    // The tool's newest recorded run.
    std::optional<Date> lastUsed;
    Date now;
};

// One row of a tool the Workspace shows.
struct ProviderRow {
    QString id;
    QString name;
    QString glyph;
    std::uint32_t colorHex = 0;
    bool installed = false;
    QString badgeText;
    ProviderBadgeTone badgeTone = ProviderBadgeTone::Tertiary;
    // An installed active provider; an absent tool is never the default.
    bool isDefault = false;
    // The sign-in colours and the stacked pair of buttons.
    bool needsAuthentication = false;
    // The line under the title, once the check is finished: the registry's
    // reason the configured executable is unusable (wrapped), else the caption
    // (one line, cut in the middle).
    std::optional<QString> detail;
    bool detailIsCaption = false;
    // The sign-in problem's own sentence, below the detail.
    std::optional<QString> authenticationDetail;
    // Empty until the check is finished.
    QList<ProviderRowAction> actions;

    bool operator==(const ProviderRow&) const = default;
};

// One row of a tool a scan found that is not shown yet.
struct DetectedProviderRow {
    QString id;
    QString name;
    QString glyph;
    // "path · version", "?" for either when absent.
    QString caption;

    bool operator==(const DetectedProviderRow&) const = default;
};

// An installed tool: "path · version · last used age" ("?" without a
// version, "never" without a run); any other: its install command.
QString providerCaption(const ProviderStatus& status, std::optional<Date> lastUsed, Date now);
ProviderRow providerRow(const ProviderStatus& status, const ProviderRowFacts& facts);
DetectedProviderRow detectedProviderRow(const ProviderStatus& status);

// "Scanning…" while a pass runs, else "Rescan for CLIs" once a scan for new
// tools has completed, else "Scan for CLIs".
QString providerScanLabel(bool isScanning, bool hasScanned);

namespace ProviderScreenText {
QString title();
QString defaultBadge();
QString detectedSuffix();
QString add();
QString callout();
QString actionTitle(ProviderRowAction action);
QString installCommandCopied();
// Says where to run the command: a sign-in is the user's own, in their terminal.
QString loginCommandCopied();
QString retryAllowed();
} // namespace ProviderScreenText

} // namespace scrivlet
