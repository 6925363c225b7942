#pragma once

#include "models/workspace/CoachReply.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// The Prompt Workshop's arithmetic and texts over a Coach reply: the request
// text, the baseline and projected scores, and the candidate prompt.
namespace scrivlet::workshop {

// The baseline before any Coach reply is read, and the range a reply's score
// is kept within.
inline constexpr std::int64_t kInitialBaselineScore = 30;
inline constexpr std::int64_t kLowestBaselineScore = 5;
inline constexpr std::int64_t kHighestBaselineScore = 90;
// The projected score never shows perfection.
inline constexpr std::int64_t kScoreCap = 98;

// The fixed instruction sent in front of the prompt, ending in two line feeds.
const QString& coachInstruction();
// The instruction followed by the prompt exactly as given.
QString coachExecutionPrompt(const QString& prompt);

// A reply's score kept within 5...90.
std::int64_t baselineScore(std::int64_t replyScore);

// The suggestions with only the first of each id, in their order; a later one
// with the same id would otherwise be applied and counted together with it.
QList<CoachSuggestion> firstOfEachID(const QList<CoachSuggestion>& suggestions);

// The baseline plus the delta of every suggestion whose id is applied, then at
// most 98. The sum is taken exactly and saturates at the ends of the 64-bit
// range, so any deltas a reply carries give a defined score; there is no
// lower bound besides that.
std::int64_t projectedScore(std::int64_t baseline, const QList<CoachSuggestion>& suggestions,
                            const QStringList& appliedIDs);

// The base followed by the addition of every applied suggestion, in the
// suggestions' order (not the order applied), each after a single space.
QString candidateText(const QString& base, const QList<CoachSuggestion>& suggestions, const QStringList& appliedIDs);

// "vague" up to 39, "workable" to 69, "sharp" to 89, "surgical" from 90.
QString strengthLabel(std::int64_t score);

// A suggestion's strength points with one sign: "+12", "+0", "-7".
QString deltaText(std::int64_t delta);

} // namespace scrivlet::workshop
