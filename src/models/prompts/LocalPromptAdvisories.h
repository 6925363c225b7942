#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace scrivlet {

// Literal findings about a local copy against its source, for the user's
// review: placeholder tokens ({{name}}) whose count changed, mentions of the
// user's source Y note, source headings missing or reordered, malformed
// placeholder braces and code fences left open. Bytes and a small line syntax
// only; nothing is judged or blocked. Pure: callable on any thread.
class LocalPromptAdvisories {
public:
    static constexpr int kMaximumWarnings = 100;
    static constexpr qsizetype kLongestLocation = 160;

    enum class Side { Source, Candidate };

    // A UTF-8 byte range in one text and the 1-based line it starts on.
    struct Location {
        Side side = Side::Source;
        qsizetype utf8Offset = 0;
        qsizetype utf8Length = 0;
        qsizetype line = 1;
        bool operator==(const Location&) const = default;
    };

    enum class Kind {
        PlaceholderChanged,
        SourceYMention,
        MissingHeading,
        HeadingOrderChanged,
        MalformedBraces,
        UnbalancedFence,
    };

    // The payload of a placeholder warning: the token's name and its counts.
    struct Placeholder {
        QString name;
        int sourceCount = 0;
        int candidateCount = 0;
        bool operator==(const Placeholder&) const = default;
    };

    struct Warning {
        Kind kind = Kind::SourceYMention;
        std::optional<Placeholder> placeholder;  // set exactly for PlaceholderChanged
        std::vector<Location> locations;
        bool operator==(const Warning&) const = default;
    };

    struct Report {
        std::vector<Warning> warnings;  // at most kMaximumWarnings
        bool truncated = false;         // at least one more was dropped
        bool operator==(const Report&) const = default;
    };

    // `sourceY` is used as given: none or empty turns the mention check off.
    static Report compare(QStringView source, QStringView candidate, const std::optional<QString>& sourceY);
};

} // namespace scrivlet
