#pragma once

#include "foundation/Date.h"
#include "models/improve/ImprovementTarget.h"
#include "models/improve/LastResultRecord.h"
#include "models/improve/ScrivletError.h"

#include <QString>

#include <optional>
#include <utility>

namespace scrivlet {

// The words and numbers the Compare window shows, worked out apart from the
// widgets. Key glyphs come out in their Linux names.
namespace CompareText {

// "12.3s · 245w"; "time unknown" for a duration that is absent, negative or
// over a day.
QString metrics(const PaletteRetainedOutput& output);
// "codex · requested native default · actual model unknown": the tool, the
// model asked for and the model reported, each only where it says something.
QString attribution(const ImprovementExecutionMetadata& metadata);
// Whole seconds since `startedAt`, never below 0: "12s elapsed".
QString elapsed(Date startedAt, Date now);
// "2 of 3 settled".
QString settled(qsizetype settledCount, qsizetype columnCount);
// The keep button: "Copy" once kept, else "Keep + Copy", with Ctrl+1 to
// Ctrl+3 for the first three positions.
QString keepTitle(bool kept, qsizetype position);
// "Copy", or "Copy incomplete" for a result that cannot be kept.
QString copyTitle(const PaletteRetainedOutput& output);
// Why an output cannot be kept, when it is cut or incomplete.
std::optional<QString> outputWarning(const PaletteRetainedOutput& output);
// "1 run", "3 runs".
QString runCount(qsizetype count);
// "Run All · Improve ×3".
QString runTitle(qsizetype count);
// User-perceived characters: "42 chars".
QString characterCount(const QString& text);
// "name · model label", the entry of a target in the menus.
QString targetEntry(const ImprovementTarget& target);
// The middle pane of a queued or cancelled column: title and detail.
std::pair<QString, QString> stateMessage(ImprovementAttemptPhase::Kind kind);
// The title of a failed column's recovery button.
QString recoveryActionLabel(const ImprovementRecovery& recovery);
// A key hint with its glyphs in Linux names.
QString keyHint(QStringView macText);

// Each result column gets max(area ÷ min(count, 3), 300) points.
double columnWidth(double areaWidth, qsizetype columnCount);
// The compose sidebar: min(0.43 × width, 300) points.
double sidebarWidth(double width);

} // namespace CompareText

} // namespace scrivlet
