/*
 * Keeps use counts for saved prompts in a plain value, converts that value to and from JSON, and
 * lets a recorder change it through the settings store. The recorder copies the store's current
 * value, changes the copy, and assigns and flushes it when there is something to save. Records
 * stay unique and in entry ID order: counting sorts after an insertion, reading sorts once after
 * its loop, and pruning removes without reordering. Counting and reading share the same limits,
 * but counting past one is a silent no-op while reading past one throws.
 */
#include "models/prompts/PromptUsageSettings.h"

#include "foundation/MainThread.h"

#include <QByteArray>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace scrivlet {

namespace {

const char* const kRecordLimitMessage = "Usage settings permit at most 200 records.";
const char* const kCounterRangeMessage = "Usage counters must be between 0 and 1000000.";
const char* const kUniqueEntriesMessage = "Usage entry IDs must be unique.";

// Both ends are inclusive: 0 and 1,000,000 pass, -1 and 1,000,001 do not.
bool inCountRange(std::int64_t count)
{
    return count >= 0 && count <= PromptUsageSettings::kMaximumCount;
}

} // namespace

void PromptUsageSettings::setEnabled(bool enabled)
{
    enabled_ = enabled;
    if (!enabled) {
        // A switched-off value holds no records, a rule from_json keeps too, so switching off and
        // on again starts from nothing.
        records_.clear();
    }
}

bool PromptUsageSettings::record(Action action, const Uuid& entryID)
{
    if (!enabled_) {
        return false;
    }
    const auto found = std::find_if(records_.begin(), records_.end(),
                                     [&](const Record& record) { return record.entryID_ == entryID; });
    if (found == records_.end()) {
        // The limit stops new entries only; with 200 records present, an entry already among them
        // goes on counting.
        if (records_.size() >= kMaximumRecords) {
            return false;
        }
        const bool copy = action == Action::ExplicitCopy;
        records_.append(Record(entryID, copy ? 1 : 0, copy ? 0 : 1));
        // append() puts the record last, so the order must be restored before returning. Equality
        // compares the lists position by position and would otherwise see a difference in order as
        // a change.
        sortRecords();
        return true;
    }
    // At its maximum a counter stays put: the use is not counted, never wrapped.
    std::int64_t& counter =
        action == Action::ExplicitCopy ? found->explicitCopyCount_ : found->successfulLauncherWriteCount_;
    // Only the counter of this action is tested, so the other one can still grow and the total can
    // reach 2,000,000.
    if (counter >= kMaximumCount) {
        return false;
    }
    ++counter;
    return true;
}

void PromptUsageSettings::prune(const LibrarySnapshot& snapshot)
{
    // An unavailable snapshot has an empty recipe list; going on would remove every record.
    if (!snapshot.isAvailable()) {
        return;
    }
    QSet<Uuid> present;
    for (const Recipe& recipe : snapshot.recipes()) {
        present.insert(recipe.id);
    }
    records_.removeIf([&](const Record& record) { return !present.contains(record.entryID_); });
}

QList<Recipe> PromptUsageSettings::frequentEntries(const LibrarySnapshot& snapshot) const
{
    if (!enabled_ || !snapshot.isAvailable()) {
        return {};
    }
    // The pointer leads into the snapshot's list, which outlives this function's candidates, so a
    // recipe is copied only once it is chosen.
    struct Candidate {
        const Recipe* recipe;
        std::int64_t total;
        QByteArray sortName;  // NFC in UTF-8, whose byte order is the order of Unicode scalars
    };
    std::vector<Candidate> candidates;
    for (const Record& record : records_) {
        // The sum of both counters decides: 3 copies and 2 launcher writes make 5 and qualify, 4
        // and 0 do not.
        if (record.totalCount() < kFrequentThreshold) {
            continue;
        }
        const auto recipe = std::find_if(snapshot.recipes().begin(), snapshot.recipes().end(),
                                         [&](const Recipe& recipe) { return recipe.id == record.entryID_; });
        // A record whose recipe is gone is passed over, so the result is right even without a
        // prune() beforehand.
        if (recipe == snapshot.recipes().end()) {
            continue;
        }
        candidates.push_back(
            {&*recipe, record.totalCount(), recipe->name.normalized(QString::NormalizationForm_C).toUtf8()});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& left, const Candidate& right) {
        if (left.total != right.total) {
            return left.total > right.total;
        }
        if (left.sortName != right.sortName) {
            return left.sortName < right.sortName;
        }
        // The last tie-break: two recipes with the same total and name still get a fixed order.
        return left.recipe->id < right.recipe->id;
    });
    QList<Recipe> entries;
    for (const Candidate& candidate : candidates) {
        // The cut comes after sorting, so the highest-ranked candidates are the ones kept.
        if (entries.size() == kMaximumFrequentEntries) {
            break;
        }
        entries.append(*candidate.recipe);
    }
    return entries;
}

void PromptUsageSettings::sortRecords()
{
    // Uuid orders by its bytes, the order of its canonical upper-case text.
    std::stable_sort(records_.begin(), records_.end(),
                     [](const Record& left, const Record& right) { return left.entryID_ < right.entryID_; });
}

// With the JSON library's exception as its base, a handler for nlohmann::json::exception catches a
// refusal along with type errors and missing keys.
PromptUsageRefusal::PromptUsageRefusal(const char* description, QStringList codingPath)
    : nlohmann::json::exception(302, description), codingPath(std::move(codingPath))
{
}

void to_json(nlohmann::json& json, const PromptUsageSettings& settings)
{
    // An explicit array, because a default-made json is null and an empty list would then be
    // written as null instead of [].
    nlohmann::json records = nlohmann::json::array();
    for (const PromptUsageSettings::Record& record : settings.records()) {
        records.push_back({
            {"entryID", record.entryID()},
            {"explicitCopyCount", record.explicitCopyCount()},
            {"successfulLauncherWriteCount", record.successfulLauncherWriteCount()},
        });
    }
    json = nlohmann::json::object();
    json["enabled"] = settings.enabled();
    json["records"] = std::move(records);
}

void from_json(const nlohmann::json& json, PromptUsageSettings& settings)
{
    const bool enabled = json.at("enabled").get<bool>();
    const nlohmann::json& records = json.at("records");
    if (!records.is_array()) {
        jsondetail::throwTypeError(records, "array");
    }
    // Refused before a single element is read.
    if (records.size() > static_cast<size_t>(PromptUsageSettings::kMaximumRecords)) {
        throw PromptUsageRefusal(kRecordLimitMessage, {QStringLiteral("records")});
    }
    // Everything is gathered in a local value and assigned at the end, so a throw leaves the
    // caller's settings as they were.
    PromptUsageSettings read(enabled);
    QSet<Uuid> seen;
    for (size_t index = 0; index < records.size(); ++index) {
        const nlohmann::json& element = records[index];
        const QString position = QString::number(index);
        const auto entryID = element.at("entryID").get<Uuid>();
        // Both counters are read before either range is checked: with -1 in the first and 1.5 in
        // the second, the type error of the second is what gets thrown.
        const auto explicitCopyCount = readValue<std::int64_t>(element.at("explicitCopyCount"));
        const auto successfulLauncherWriteCount = readValue<std::int64_t>(element.at("successfulLauncherWriteCount"));
        if (!inCountRange(explicitCopyCount)) {
            throw PromptUsageRefusal(kCounterRangeMessage,
                                     {QStringLiteral("records"), position, QStringLiteral("explicitCopyCount")});
        }
        if (!inCountRange(successfulLauncherWriteCount)) {
            throw PromptUsageRefusal(kCounterRangeMessage, {QStringLiteral("records"), position,
                                                            QStringLiteral("successfulLauncherWriteCount")});
        }
        if (seen.contains(entryID)) {
            throw PromptUsageRefusal(kUniqueEntriesMessage, {QStringLiteral("records"), position});
        }
        seen.insert(entryID);
        read.records_.append(PromptUsageSettings::Record(entryID, explicitCopyCount, successfulLauncherWriteCount));
    }
    // A file in any order reads into the canonical order; with the switch off
    // the value holds no records, whatever the file lists.
    if (enabled) {
        read.sortRecords();
    } else {
        // Dropped only after the loop, so a switched-off value must still pass every check on its
        // records.
        read.records_.clear();
    }
    settings = std::move(read);
}

std::optional<StorageIssue> PromptUsageRecorder::record(PromptUsageSettings::Action action, const Uuid& entryID)
{
    requireMainThread();
    // No stored value counts as switched off, so record() then refuses and nothing is written.
    PromptUsageSettings value = settingsStore_.promptUsage().value_or(PromptUsageSettings(false));
    if (!value.record(action, entryID)) {
        return std::nullopt;
    }
    return saveNow(std::move(value));
}

std::optional<StorageIssue> PromptUsageRecorder::setEnabled(bool enabled)
{
    requireMainThread();
    const std::optional<PromptUsageSettings> current = settingsStore_.promptUsage();
    PromptUsageSettings value = current.value_or(PromptUsageSettings(false));
    value.setEnabled(enabled);
    // Testing that a value exists first is what makes switching off without one still save.
    if (current && current->enabled() == enabled && current->records() == value.records()) {
        return std::nullopt;
    }
    return saveNow(std::move(value));
}

PromptUsageRecorder::Suggestions PromptUsageRecorder::suggestions(
    const PromptUsageSettings::LibrarySnapshot& snapshot)
{
    requireMainThread();
    const std::optional<PromptUsageSettings> current = settingsStore_.promptUsage();
    if (!current || !current->enabled()) {
        return {};
    }
    PromptUsageSettings pruned = *current;
    pruned.prune(snapshot);
    Suggestions suggestions;
    // Pruning can only remove records, so comparing the sizes is enough to detect a change.
    if (pruned.records().size() != current->records().size()) {
        // Passed as a copy because the pruned value is still needed below; a failed save is
        // reported next to the suggestions, not instead of them.
        suggestions.issue = saveNow(pruned);
    }
    suggestions.entries = pruned.frequentEntries(snapshot);
    return suggestions;
}

std::optional<StorageIssue> PromptUsageRecorder::saveNow(PromptUsageSettings value)
{
    // The assignment schedules the store's debounced save; flush() cancels it
    // and writes at once.
    settingsStore_.setPromptUsage(std::move(value));
    return settingsStore_.flush();
}

} // namespace scrivlet
