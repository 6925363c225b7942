/*
 * Builds the request sent to the Coach and works out what its suggestions do to the score and the
 * prompt. projectedScore and candidateText walk the same suggestion list and test each id against
 * the applied ids. They keep no state and start again from the baseline or base text on each call,
 * so dropping an id from the list undoes its suggestion. Neither removes repeated ids, so a list
 * that may hold them has to go through firstOfEachID first.
 */
#include "models/workspace/CoachWorkshop.h"

#include <algorithm>
#include <limits>
#include <set>

namespace scrivlet::workshop {

namespace {

// Wide enough for the exact sum of a baseline and any number of 64-bit deltas
// a reply can carry.
__extension__ typedef __int128 WideScore;

// Each is the lowest score of its label: 39 is "vague", 40 is "workable". They must stay in
// ascending order because strengthLabel tests them from the bottom up.
constexpr std::int64_t kStrengthWorkable = 40;
constexpr std::int64_t kStrengthSharp = 70;
constexpr std::int64_t kStrengthSurgical = 90;

} // namespace

const QString& coachInstruction()
{
    // The JSON keys named in this text are the ones parseCoachResponse requires, so renaming one
    // means changing both. The text is built on the first call and the returned reference stays
    // valid afterwards.
    static const QString text = QStringLiteral(
        "You are a prompt coach. Analyze the user prompt below and return ONLY a JSON object, no markdown fences, no "
        "commentary:\n"
        "{\"score\": <0-100 integer rating how runnable/specific the prompt is now>,\n"
        " \"suggestions\": [\n"
        "   {\"id\": \"<kebab-case>\", \"title\": \"<3-4 word imperative>\", \"addition\": \"<one sentence to append "
        "to the prompt, written in the user's voice; use [bracketed placeholders] for facts only the user knows>\", "
        "\"why\": \"<one sentence: why this edit improves results>\", \"delta\": <5-25 integer strength points>}\n"
        " ]}\n"
        "Rules: exactly 4 suggestions targeting the prompt's weakest gaps (stack/context, input-output contract, "
        "concrete example, output shape are common gaps \u2014 pick what actually applies). Additions must compose "
        "when appended in order.\n"
        "\n"
        "User prompt to coach:\n"
        "\n");
    return text;
}

QString coachExecutionPrompt(const QString& prompt)
{
    return coachInstruction() + prompt;
}

std::int64_t baselineScore(std::int64_t replyScore)
{
    return std::clamp(replyScore, kLowestBaselineScore, kHighestBaselineScore);
}

QList<CoachSuggestion> firstOfEachID(const QList<CoachSuggestion>& suggestions)
{
    QList<CoachSuggestion> kept;
    std::set<QString> seen;
    for (const CoachSuggestion& suggestion : suggestions) {
        // insert() reports false for an id already in the set, so the ids a, b, a keep the first a
        // and b.
        if (seen.insert(suggestion.id).second) {
            kept.append(suggestion);
        }
    }
    return kept;
}

std::int64_t projectedScore(std::int64_t baseline, const QList<CoachSuggestion>& suggestions,
                            const QStringList& appliedIDs)
{
    WideScore sum = baseline;
    for (const CoachSuggestion& suggestion : suggestions) {
        if (appliedIDs.contains(suggestion.id)) {
            sum += suggestion.delta;
        }
    }
    constexpr WideScore lowest = std::numeric_limits<std::int64_t>::min();
    constexpr WideScore highest = std::numeric_limits<std::int64_t>::max();
    // The clamp has to come before the cast, which would otherwise lose the high bits of a sum
    // beyond 64 bits. The cap comes last: a baseline of 85 with an applied delta of 25 sums to 110
    // and returns 98, while 30 with 12 and 20 returns 62.
    const auto saturated = static_cast<std::int64_t>(std::clamp(sum, lowest, highest));
    return std::min(saturated, kScoreCap);
}

QString candidateText(const QString& base, const QList<CoachSuggestion>& suggestions, const QStringList& appliedIDs)
{
    QString text = base;
    for (const CoachSuggestion& suggestion : suggestions) {
        if (appliedIDs.contains(suggestion.id)) {
            // The space is added whatever precedes it, so an empty base gives a text that starts
            // with a space.
            text += QLatin1Char(' ') + suggestion.addition;
        }
    }
    return text;
}

QString strengthLabel(std::int64_t score)
{
    if (score < kStrengthWorkable) {
        return QStringLiteral("vague");
    }
    if (score < kStrengthSharp) {
        return QStringLiteral("workable");
    }
    if (score < kStrengthSurgical) {
        return QStringLiteral("sharp");
    }
    return QStringLiteral("surgical");
}

QString deltaText(std::int64_t delta)
{
    // QString::number writes the minus sign itself, also for the smallest value.
    return delta < 0 ? QString::number(delta) : QLatin1Char('+') + QString::number(delta);
}

} // namespace scrivlet::workshop
