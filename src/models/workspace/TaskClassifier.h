#pragma once

#include "models/providers/Provider.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace scrivlet {

// Assigns one of the six task categories to a prompt by plain keyword rules;
// the first rule that matches decides. The keywords are found in one pass over
// the text and the two line patterns in one more, so even a prompt of the
// largest size is classified in linear time.
namespace TaskClassifier {

std::optional<TaskKind> classify(QStringView prompt);

} // namespace TaskClassifier

// The task category of the session's editable revision, worked out once per
// edit revision: asking again for the same session and revision answers from
// memory.
class RevisionTaskKind {
public:
    using Classify = std::optional<TaskKind> (*)(QStringView);

    explicit RevisionTaskKind(Classify classify = &TaskClassifier::classify) : classify_(classify) {}

    std::optional<TaskKind> kind(const Uuid& sessionID, std::uint64_t editRevision, QStringView text);

private:
    struct Key {
        Uuid sessionID;
        std::uint64_t editRevision = 0;
        bool operator==(const Key&) const = default;
    };

    Classify classify_;
    std::optional<Key> key_;
    std::optional<TaskKind> kind_;
};

} // namespace scrivlet
