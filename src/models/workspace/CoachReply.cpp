/*
 * Reads a Coach reply into a score and its first suggestions, and writes a single suggestion back
 * as JSON. parseCoachResponse cuts the brace span out of the text, parses it and takes each field
 * through requiredMember. A missing or mistyped field is thrown as std::invalid_argument and
 * caught in the same function, so the caller receives it as an Undecodable error value.
 */
#include "models/workspace/CoachReply.h"

#include "foundation/Json.h"

#include <nlohmann/json.hpp>

namespace scrivlet {

namespace {

constexpr qsizetype kKeptSuggestions = 4;

CoachReplyError undecodable(QString detail)
{
    return CoachReplyError{CoachReplyError::Kind::Undecodable, std::move(detail)};
}

// A required member of `object`, exactly of its type: no string of digits for
// an integer, no number for a string, no fraction cut off.
template <class T>
T requiredMember(const nlohmann::json& object, const char* key)
{
    // find() does not insert a missing key, and the callers have already checked that `object` is
    // an object.
    const auto found = object.find(key);
    if (found == object.end()) {
        throw std::invalid_argument(std::string("missing key ") + key);
    }
    if constexpr (std::is_same_v<T, QString>) {
        if (!found->is_string()) {
            throw std::invalid_argument(std::string("expected a string at ") + key);
        }
        return found->template get<QString>();
    } else {
        if (!found->is_number()) {
            throw std::invalid_argument(std::string("expected a number at ") + key);
        }
        try {
            // readValue reports a number that does not fit T with a JSON exception. It is rethrown
            // as std::invalid_argument because that is the only type parseCoachResponse catches; a
            // JSON exception would pass through it to the caller.
            return readValue<T>(*found);
        } catch (const nlohmann::json::exception&) {
            throw std::invalid_argument(std::string("expected a whole number in range at ") + key);
        }
    }
}

} // namespace

QByteArray CoachSuggestion::toJson() const
{
    // ordered_json keeps the order of insertion; plain nlohmann::json would sort the keys and put
    // "addition" first.
    nlohmann::ordered_json object;
    object["id"] = id.toStdString();
    object["title"] = title.toStdString();
    object["addition"] = addition.toStdString();
    object["why"] = why.toStdString();
    object["delta"] = delta;
    return QByteArray::fromStdString(object.dump());
}

std::expected<CoachResponse, CoachReplyError> parseCoachResponse(QStringView reply)
{
    const qsizetype first = reply.indexOf(u'{');
    const qsizetype last = reply.lastIndexOf(u'}');
    // Also covers a missing "}", where `last` is -1, and a reply such as "} {", whose braces stand
    // the wrong way round.
    if (first < 0 || last < first) {
        return std::unexpected(CoachReplyError{CoachReplyError::Kind::NoObject, QStringLiteral("no object")});
    }
    // The + 1 keeps the closing brace. A reply with two separate objects gives one span from the
    // first "{" to the last "}", which is not valid JSON.
    const std::optional<nlohmann::json> parsed = parseJson(reply.sliced(first, last - first + 1).toUtf8());
    if (!parsed || !parsed->is_object()) {
        return std::unexpected(undecodable(QStringLiteral("not a JSON object")));
    }
    CoachResponse response;
    try {
        response.score = requiredMember<std::int64_t>(*parsed, "score");
        const auto suggestions = parsed->find("suggestions");
        if (suggestions == parsed->end()) {
            throw std::invalid_argument("missing key suggestions");
        }
        if (!suggestions->is_array()) {
            throw std::invalid_argument("expected an array at suggestions");
        }
        // Every element must decode, kept or not, as the whole array is the reply's.
        for (const nlohmann::json& element : *suggestions) {
            if (!element.is_object()) {
                throw std::invalid_argument("expected an object in suggestions");
            }
            // Braced initialisers are evaluated in order, so with several bad fields the error
            // names the first of them: "id" before "title", and so on.
            CoachSuggestion suggestion{
                .id = requiredMember<QString>(element, "id"),
                .title = requiredMember<QString>(element, "title"),
                .addition = requiredMember<QString>(element, "addition"),
                .why = requiredMember<QString>(element, "why"),
                .delta = requiredMember<std::int64_t>(element, "delta"),
            };
            if (response.suggestions.size() < kKeptSuggestions) {
                response.suggestions.append(std::move(suggestion));
            }
        }
    } catch (const std::invalid_argument& error) {
        return std::unexpected(undecodable(QString::fromUtf8(error.what())));
    }
    // Only an empty array gets here with nothing kept, since any element either decodes and is
    // kept or fails the whole reply.
    if (response.suggestions.isEmpty()) {
        return std::unexpected(CoachReplyError{CoachReplyError::Kind::NoObject, QStringLiteral("no suggestions")});
    }
    return response;
}

} // namespace scrivlet
