/*
 * Turns one store's health into the banner's wording: the failure flag and guidance come from the
 * issue first, then the status text comes from the storage mode or, for a store that is not
 * memory-only, from its state.
 */
#include "services/settings/StorageStatusLine.h"

namespace scrivlet {

namespace {

const StorageIssue kReadFailure{StorageIssue::Operation::Read, StorageIssue::Reason::DatabaseFailure};

} // namespace

StorageStatusLine StorageStatusLine::make(const QString& storeLabel, const StorageHealth& health)
{
    StorageStatusLine line;
    line.failed = health.issue().has_value();
    if (line.failed)
        line.guidance = health.issue()->guidance();

    // Returning here keeps the state from replacing this text. The failure flag and guidance are
    // already set, so a memory-only store with an issue still carries its warning.
    if (health.mode() == StorageHealth::Mode::MemoryOnly) {
        line.status = storeLabel + QStringLiteral(": kept for this session only");
        return line;
    }
    switch (health.state().kind()) {
    case StorageHealth::State::Kind::Saving:
        line.status = QStringLiteral("Saving ") + storeLabel.toLower() + QChar(0x2026);
        break;
    case StorageHealth::State::Kind::Saved:
        line.status = storeLabel + QStringLiteral(" saved");
        break;
    case StorageHealth::State::Kind::Failed:
        // A database that refused a read lost no change.
        line.status = *health.issue() == kReadFailure ? storeLabel + QStringLiteral(": could not be read")
                                                      : storeLabel + QStringLiteral(": some changes were not saved");
        break;
    }
    return line;
}

} // namespace scrivlet
