#pragma once

#include "foundation/Date.h"
#include "foundation/Json.h"
#include "foundation/Uuid.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <cstddef>
#include <functional>

namespace scrivlet {

// A named rewrite instruction: the text that tells the agent how to rewrite
// the user's prompt. It carries no limits of its own; the empty text is a valid
// name or instruction text. Lookups match by `id`, while equality takes every
// field, so an edited copy differs from the original.
struct ImprovementInstruction {
    Uuid id;
    QString name;
    QString instructionText;
    Date createdAt;
    Date updatedAt;  // set by the settings store when the instruction changes

    bool operator==(const ImprovementInstruction&) const = default;

    // The three instructions every new settings document starts with, the
    // first being its default. Made once per process on first use with fresh
    // identifiers and one creation date; the same list on every later call.
    // Safe from any thread.
    static const QList<ImprovementInstruction>& seedDefaults();
};

size_t qHash(const ImprovementInstruction& instruction, size_t seed = 0) noexcept;

// The keys "id", "name", "instructionText", "createdAt" and "updatedAt", all
// required: a missing key, null or a value of another type throws. Other keys
// are ignored.
void to_json(nlohmann::json& json, const ImprovementInstruction& instruction);
void from_json(const nlohmann::json& json, ImprovementInstruction& instruction);

} // namespace scrivlet

template <>
struct std::hash<scrivlet::ImprovementInstruction> {
    std::size_t operator()(const scrivlet::ImprovementInstruction& instruction) const noexcept
    {
        return scrivlet::qHash(instruction);
    }
};
