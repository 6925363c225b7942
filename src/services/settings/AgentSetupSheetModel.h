#pragma once

#include "foundation/Uuid.h"
#include "models/runtime/AgentFamily.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace scrivlet {

class AgentSetupCoordinator;

// What the agent setup sheet shows, read from the setup coordinator alone:
// one row per agent family and the action bar. The sheet draws these and
// calls the coordinator; it decides nothing itself.
namespace AgentSetupSheetModel {

// A line of text; `success` lines carry the check mark in the success colour,
// `secondary` ones the secondary colour.
struct Line {
    QString text;
    bool success = false;
    bool secondary = false;
    bool operator==(const Line&) const = default;
};

struct Row {
    AgentFamily family = AgentFamily::Codex;
    QString familyID;
    QString name;
    bool toggleOn = false;
    bool toggleEnabled = false;
    // "Test Connection" is shown for a confirmed configured target.
    std::optional<Uuid> testTarget;
    bool testEnabled = false;
    bool showsRecheck = false;
    bool recheckEnabled = false;
    std::optional<QString> unavailableReason;
    Line status;
    std::optional<QString> version;
    std::optional<QString> executablePath;
    std::optional<Line> outcome;
    std::optional<Line> connection;
    QUrl installationURL;
    bool operator==(const Row&) const = default;
};

struct ActionBar {
    QString header;
    bool busy = false;
    QString discoverTitle;
    bool discoverEnabled = false;
    bool connectEnabled = false;
    bool skipEnabled = false;
    // Skipping means something only while first-run setup is pending.
    bool offersSkip = true;
    QString closeTitle;
    bool operator==(const ActionBar&) const = default;
};

// Everything the sheet shows: a row per family, in family order, and the
// action bar, read with the targets derived once.
struct Sheet {
    std::vector<Row> rows;
    ActionBar actionBar;
    // Said in the issue line while the coordinator has no issue of its own.
    std::optional<QString> notice;
    bool operator==(const Sheet&) const = default;
};

Row row(const AgentSetupCoordinator& coordinator, AgentFamily family);
Sheet sheet(const AgentSetupCoordinator& coordinator);
// The tool's own installation and sign-in documentation.
QUrl installationURL(AgentFamily family);

inline const QString kNotChecked = QStringLiteral("Not checked");
// A connection the settings keep, from a setup before this start: its
// tool has not been looked at again since.
inline const QString kSavedNotRechecked = QStringLiteral("Saved connection \u00B7 not rechecked since Scrivlet started");
// A found tool whose file changed on disk after discovery checked it (an
// update): what discovery said of it no longer holds.
bool changedSinceChecked(const AgentDiscoveryResult& result);
inline const QString kChangedSinceCheckedStatus = QStringLiteral("Found \u00B7 changed since it was checked");
inline const QString kChangedSinceChecked = kChangedSinceCheckedStatus + QStringLiteral(" \u00B7 Discover Again to check it");
inline const QString kVersionUnknown = QStringLiteral("Version unknown \u00B7 not verified");
inline const QString kNotTested = QStringLiteral("Sign-in and model access have not been tested for this configuration.");

} // namespace AgentSetupSheetModel

} // namespace scrivlet
