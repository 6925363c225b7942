#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <expected>

namespace scrivlet {

// One addition the Coach proposes for a prompt.
struct CoachSuggestion {
    QString id;        // the Workshop records applied suggestions by it
    QString title;     // short imperative label
    QString addition;  // appended to the prompt when applied
    QString why;       // shown with the suggestion
    std::int64_t delta = 0;  // strength points

    bool operator==(const CoachSuggestion&) const = default;

    // {"id","title","addition","why","delta"} in this order, compact.
    QByteArray toJson() const;
};

// A Coach reply that was read: the score as given (callers keep it within
// their own range) and one to four suggestions in the reply's order.
struct CoachResponse {
    std::int64_t score = 0;
    QList<CoachSuggestion> suggestions;

    bool operator==(const CoachResponse&) const = default;
};

// Why a reply could not be used. `noObject`: no "{" with a "}" after it, or no
// suggestion at all (the agent gave nothing usable); `undecodable`: the brace
// span is not JSON of the reply's shape (bad JSON, a missing key, a value of
// another type, an integer out of range).
struct CoachReplyError {
    enum class Kind { NoObject, Undecodable };
    Kind kind = Kind::NoObject;
    QString detail;  // names types and keys only, never reply text

    bool operator==(const CoachReplyError&) const = default;
};

// Reads the object between the reply's first "{" and its last "}", whatever
// surrounds it (a sentence, a code fence): "score" an integer, "suggestions"
// objects with the string fields "id", "title", "addition", "why" and the
// integer "delta"; other keys are ignored. Keeps the first four suggestions.
std::expected<CoachResponse, CoachReplyError> parseCoachResponse(QStringView reply);

} // namespace scrivlet
