/*
 * Builds the starter list of rewrite instructions and gives the type its hash and its JSON form.
 * The list is made on first use and handed out by reference afterwards. The two JSON functions
 * mirror each other key by key, so a new field has to be added to both, and to the hash if
 * equality is to match it.
 */
#include "models/settings/ImprovementInstruction.h"

#include "foundation/Clock.h"

namespace scrivlet {

const QList<ImprovementInstruction>& ImprovementInstruction::seedDefaults()
{
    // A function-local static is initialised once, even with racing callers.
    static const QList<ImprovementInstruction> seeds = [] {
        // Read once, so the three seeds share one instant and each has equal creation and update
        // dates.
        const Date now = Clock::live().now();
        // Each call draws its own identifier. fromUtf16 is given no length, so it reads each
        // literal up to its terminating null.
        const auto make = [&](const char16_t* name, const char16_t* text) {
            return ImprovementInstruction{Uuid::generate(), QString::fromUtf16(name), QString::fromUtf16(text), now,
                                          now};
        };
        return QList<ImprovementInstruction>{
            make(u"Make it clearer",
                 u"You are a prompt engineer. Rewrite the following user prompt to be clearer, more specific, and "
                 u"more effective for an LLM. Preserve the original intent. Output only the improved prompt with no "
                 u"preamble, commentary, or quotation marks."),
            make(u"Make it concise",
                 u"You are a prompt engineer. Rewrite the following user prompt to be as concise as possible while "
                 u"preserving all essential intent and constraints. Remove filler and redundancy. Output only the "
                 u"improved prompt."),
            make(u"Add structure",
                 u"You are a prompt engineer. Rewrite the following user prompt with clear structure: a brief context "
                 u"sentence, explicit task, specific constraints, and desired output format. Output only the improved "
                 u"prompt."),
        };
    }();
    return seeds;
}

size_t qHash(const ImprovementInstruction& instruction, size_t seed) noexcept
{
    // Covers the five fields that operator== compares, not just the id. Changing a field of an
    // instruction while it is a key in a hash container would therefore break its lookup.
    return qHashMulti(seed, instruction.id, instruction.name, instruction.instructionText,
                      instruction.createdAt.secondsSinceReferenceDate(),
                      instruction.updatedAt.secondsSinceReferenceDate());
}

void to_json(nlohmann::json& json, const ImprovementInstruction& instruction)
{
    json = nlohmann::json::object();
    json["id"] = instruction.id;
    json["name"] = instruction.name;
    json["instructionText"] = instruction.instructionText;
    json["createdAt"] = instruction.createdAt;
    json["updatedAt"] = instruction.updatedAt;
}

void from_json(const nlohmann::json& json, ImprovementInstruction& instruction)
{
    // at() throws for a missing key or a value that is no object; the
    // serialisers throw for null and for a value of another type.
    ImprovementInstruction read;
    read.id = json.at("id").get<Uuid>();
    read.name = json.at("name").get<QString>();
    read.instructionText = json.at("instructionText").get<QString>();
    read.createdAt = json.at("createdAt").get<Date>();
    read.updatedAt = json.at("updatedAt").get<Date>();
    // Moved over only after all five reads have succeeded, so a throw part way leaves the caller's
    // instruction untouched.
    instruction = std::move(read);
}

} // namespace scrivlet
