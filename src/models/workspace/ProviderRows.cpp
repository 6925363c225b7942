/*
 * Works out the rows and texts of the provider list from each tool's status, without keeping state
 * between calls. providerRow fills in identity, default mark and badge tone first, and stops there
 * with the summary as badge text while the check is unfinished. After that it adds the health
 * label, the detail line and the actions. detectedProviderRow makes the shorter row of a tool that
 * is not yet added, and ProviderScreenText holds the fixed wording around the rows.
 */
#include "models/workspace/ProviderRows.h"

#include "models/common/PlatformWording.h"
#include "models/workspace/WorkspaceLabels.h"

namespace scrivlet {

namespace {

// providerCaption also spells this dot out inside its "last used" literal, so a different
// separator has to be changed there too.
const QString kProviderCaptionSeparator = QStringLiteral(" \u00B7 ");
const QString kProviderUnknownValue = QStringLiteral("?");

ProviderBadgeTone providerBadgeToneFor(const ProviderHealth& health)
{
    switch (health.kind()) {
    case ProviderHealth::Kind::Connected: return ProviderBadgeTone::Success;
    case ProviderHealth::Kind::Unverified: return ProviderBadgeTone::Secondary;
    case ProviderHealth::Kind::NotInstalled: return ProviderBadgeTone::Tertiary;
    case ProviderHealth::Kind::AuthExpired: return ProviderBadgeTone::Error;
    }
    return ProviderBadgeTone::Tertiary;
}

QList<ProviderRowAction> providerRowActionsFor(const ProviderStatus& status, bool isDefault)
{
    switch (status.health.kind()) {
    case ProviderHealth::Kind::Connected:
    case ProviderHealth::Kind::Unverified:
        // A tool whose sign-in is unverified can be made the default just like a connected one.
        // The current default gets no action, as there is nothing to change.
        return isDefault ? QList<ProviderRowAction>() : QList{ProviderRowAction::MakeWorkspaceDefault};
    case ProviderHealth::Kind::NotInstalled:
        // A configured executable that cannot be used is not fixed by installing.
        return status.unavailabilityDetail ? QList<ProviderRowAction>()
                                           : QList{ProviderRowAction::CopyInstallCommand};
    case ProviderHealth::Kind::AuthExpired:
        // The order follows the steps the user takes: copy the command and sign in, then allow the
        // retry.
        return {ProviderRowAction::CopyLoginCommand, ProviderRowAction::AllowAuthRetry};
    }
    return {};
}

} // namespace

QString providerCaption(const ProviderStatus& status, std::optional<Date> lastUsed, Date now)
{
    // The path alone decides the form of the caption. With a path, a tool without version or run
    // reads "/opt/tool · ? · last used never"; without one, the version and last use are ignored
    // and the install hint is returned.
    const std::optional<QString> path = status.binaryPath();
    if (!path) {
        return status.provider.installHint;
    }
    return *path + kProviderCaptionSeparator + status.version.value_or(kProviderUnknownValue)
        + QStringLiteral(" \u00B7 last used ")
        + (lastUsed ? WorkspaceFormat::relative(*lastUsed, now) : QStringLiteral("never"));
}

ProviderRow providerRow(const ProviderStatus& status, const ProviderRowFacts& facts)
{
    ProviderRow row;
    row.id = status.id();
    row.name = status.provider.name;
    row.glyph = status.provider.glyph;
    row.colorHex = status.provider.colorHex;
    row.installed = status.isInstalled();
    // Needs row.installed from the line before: an active provider that is not installed must not
    // be marked as default.
    row.isDefault = row.installed && status.id() == facts.activeProviderID;
    row.badgeTone = providerBadgeToneFor(status.health);
    row.needsAuthentication = status.health.kind() == ProviderHealth::Kind::AuthExpired;
    // Returning here leaves detail and actions empty, so a row offers no install or login command
    // before detection has finished. The tone and needsAuthentication are already set from the
    // current health by then.
    if (!facts.checkFinished) {
        row.badgeText = facts.summary;
        return row;
    }
    row.badgeText = badgeLabel(status.health);
    // The reason a tool is unavailable replaces the caption, and detailIsCaption stays false so
    // that the two can be laid out differently.
    if (status.unavailabilityDetail) {
        row.detail = *status.unavailabilityDetail;
    } else {
        row.detail = providerCaption(status, facts.lastUsed, facts.now);
        row.detailIsCaption = true;
    }
    if (row.needsAuthentication) {
        row.authenticationDetail = status.health.detail();
    }
    // Has to follow the isDefault assignment above, which decides whether "Make Workspace default"
    // is offered.
    row.actions = providerRowActionsFor(status, row.isDefault);
    return row;
}

DetectedProviderRow detectedProviderRow(const ProviderStatus& status)
{
    // Path and version fall back separately, so a tool with neither reads "? · ?".
    return DetectedProviderRow{
        .id = status.id(),
        .name = status.provider.name,
        .glyph = status.provider.glyph,
        .caption = status.binaryPath().value_or(kProviderUnknownValue) + kProviderCaptionSeparator
            + status.version.value_or(kProviderUnknownValue),
    };
}

QString providerScanLabel(bool isScanning, bool hasScanned)
{
    // Tested first so that a repeated scan also shows as running, although hasScanned is already
    // true.
    if (isScanning) {
        return QStringLiteral("Scanning\u2026");
    }
    return hasScanned ? QStringLiteral("Rescan for CLIs") : QStringLiteral("Scan for CLIs");
}

namespace ProviderScreenText {

QString title()
{
    return QStringLiteral("Providers");
}

QString defaultBadge()
{
    return QStringLiteral("Workspace default");
}

QString detectedSuffix()
{
    return QStringLiteral(" \u2014 detected, not added");
}

QString add()
{
    return QStringLiteral("Add");
}

QString callout()
{
    return QStringLiteral("These are Workspace providers and task defaults. Palette Improve and Compare use the "
                          "explicit targets in Settings \u2192 Providers. Installation checks do not establish login "
                          "or model admission; a successful request is separate evidence.");
}

QString actionTitle(ProviderRowAction action)
{
    switch (action) {
    case ProviderRowAction::MakeWorkspaceDefault: return QStringLiteral("Make Workspace default");
    case ProviderRowAction::CopyInstallCommand: return QStringLiteral("Copy install cmd");
    case ProviderRowAction::CopyLoginCommand: return QStringLiteral("Copy login command");
    case ProviderRowAction::AllowAuthRetry: return QStringLiteral("I signed in, allow retry");
    }
    // Reached only by a value outside the enumerators, which gets an empty title.
    return {};
}

QString installCommandCopied()
{
    return QStringLiteral("Install command copied");
}

QString loginCommandCopied()
{
    // Unlike the install message, this one names Terminal and so goes through platformWording.
    return platformWording(u"Login command copied \u2014 run it in Terminal, then allow retry");
}

QString retryAllowed()
{
    // Allowing a retry proves nothing about the sign-in, so the message says that authentication
    // is still unverified.
    return QStringLiteral("Retry allowed \u2014 authentication is still unverified");
}

} // namespace ProviderScreenText

} // namespace scrivlet
