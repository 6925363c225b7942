#pragma once

#include "services/palette/CommandPaletteController.h"

#include <QString>

namespace scrivlet {

class ImprovementJobCoordinator;
class SettingsStore;

// What one search row shows, read from the palette's state.
struct PaletteRowText {
    QString key;
    QString title;
    QString preview;
    QString meta;
    int height = 38;
};

namespace PaletteRows {

// The texts of `row` as the palette lists it now.
PaletteRowText text(const CommandPaletteController::SearchRow& row, const CommandPaletteController& palette,
                    const SettingsStore& settings, const ImprovementJobCoordinator& jobs);

// Whether `row` is drawn selected: its id is the selection, or nothing is
// selected and it comes first.
bool isSelected(const CommandPaletteController::SearchRow& row, std::size_t index,
                const std::optional<QString>& selectedRowID);

// Whether the "PINNED" heading stands before `row`.
bool headsPinnedBlock(const CommandPaletteController::SearchRow& row, const CommandPaletteController& palette);

// The agent link's title and accessible name for the current recovery.
std::pair<QString, QString> agentLink(const std::optional<ImprovementRecovery>& recovery);

// The first `count` user-perceived characters of `text`.
QString prefixCharacters(const QString& text, int count);

} // namespace PaletteRows

} // namespace scrivlet
