#pragma once

#include "foundation/Json.h"
#include "foundation/Uuid.h"
#include "models/prompts/RecipeModels.h"
#include "models/common/StorageHealth.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace scrivlet {

// How often each saved prompt was used, kept in the settings document under
// "promptUsage" so the Workspace can offer the most used ones. Counting is off
// until the user turns it on; turning it off forgets every count. Limits are
// not errors: a use past 200 records or past a counter's maximum is simply
// not counted.
class PromptUsageSettings {
public:
    static constexpr qsizetype kMaximumRecords = 200;
    static constexpr std::int64_t kMaximumCount = 1'000'000;
    // A saved prompt is frequent from this many uses on.
    static constexpr std::int64_t kFrequentThreshold = 5;
    static constexpr qsizetype kMaximumFrequentEntries = 5;

    // The counts of one saved prompt. Made only by counting and by reading,
    // so each count stays within 0 to kMaximumCount.
    class Record {
    public:
        // The recipe's id, never a revision's.
        const Uuid& entryID() const { return entryID_; }
        std::int64_t explicitCopyCount() const { return explicitCopyCount_; }
        std::int64_t successfulLauncherWriteCount() const { return successfulLauncherWriteCount_; }
        std::int64_t totalCount() const { return explicitCopyCount_ + successfulLauncherWriteCount_; }

        bool operator==(const Record&) const = default;

    private:
        friend class PromptUsageSettings;
        friend void from_json(const nlohmann::json& json, PromptUsageSettings& settings);

        Record(Uuid entryID, std::int64_t explicitCopyCount, std::int64_t successfulLauncherWriteCount)
            : entryID_(entryID), explicitCopyCount_(explicitCopyCount),
              successfulLauncherWriteCount_(successfulLauncherWriteCount)
        {
        }

        Uuid entryID_;
        std::int64_t explicitCopyCount_ = 0;
        std::int64_t successfulLauncherWriteCount_ = 0;
    };

    enum class Action {
        ExplicitCopy,             // a copy of a saved prompt from the Workspace
        SuccessfulLauncherWrite,  // a clipboard write of a pinned saved prompt by the launcher
    };

    // The library as the caller knows it: the complete list of recipes, or
    // unavailable while it is not loaded or its storage reports a problem.
    class LibrarySnapshot {
    public:
        static LibrarySnapshot available(QList<Recipe> recipes) { return LibrarySnapshot(true, std::move(recipes)); }
        static LibrarySnapshot unavailable() { return LibrarySnapshot(false, {}); }

        bool isAvailable() const { return isAvailable_; }
        // Empty when unavailable.
        const QList<Recipe>& recipes() const { return recipes_; }

    private:
        LibrarySnapshot(bool isAvailable, QList<Recipe> recipes)
            : isAvailable_(isAvailable), recipes_(std::move(recipes))
        {
        }

        bool isAvailable_;
        QList<Recipe> recipes_;
    };

    // The switch as given and no records. The document's default is no value
    // at all, which readers take as the switch off.
    PromptUsageSettings() = default;
    explicit PromptUsageSettings(bool enabled) : enabled_(enabled) {}

    bool enabled() const { return enabled_; }
    // At most 200, one per entry, in ascending order of entryID (its bytes,
    // which is the order of its upper-case text).
    const QList<Record>& records() const { return records_; }

    // Turning counting off also empties the records.
    void setEnabled(bool enabled);

    // Counts one use of the entry; whether anything changed. Nothing changes
    // while counting is off, for a new entry when 200 records exist, or when
    // the action's counter is at its maximum.
    bool record(Action action, const Uuid& entryID);

    // Drops the records of entries that an available library no longer holds;
    // an unavailable library changes nothing.
    void prune(const LibrarySnapshot& snapshot);

    // At most five recipes of the snapshot used at least five times, most used
    // first, then by name (Unicode scalars after canonical composition:
    // case-sensitive, no locale), then by id. Empty while counting is off or
    // the library is unavailable.
    QList<Recipe> frequentEntries(const LibrarySnapshot& snapshot) const;

    bool operator==(const PromptUsageSettings&) const = default;

private:
    friend void from_json(const nlohmann::json& json, PromptUsageSettings& settings);

    void sortRecords();

    bool enabled_ = false;
    QList<Record> records_;
};

// A "promptUsage" value that breaks a limit. what() is the description the
// settings document reports ("Usage entry IDs must be unique." and the like);
// codingPath leads from the value to the member at fault, array positions as
// decimal text (["records", "3", "explicitCopyCount"]).
class PromptUsageRefusal final : public nlohmann::json::exception {
public:
    PromptUsageRefusal(const char* description, QStringList codingPath);

    QString description() const { return QString::fromUtf8(what()); }
    QStringList codingPath;
};

// {"enabled": …, "records": [{"entryID": …, "explicitCopyCount": …,
// "successfulLauncherWriteCount": …}, …]}, every key always written, counters
// as plain integers, identifiers upper-case.
void to_json(nlohmann::json& json, const PromptUsageSettings& settings);
// Both keys required. Counters read as exact integers in any notation (5.0,
// 0.5e1, 1E+6 and -0 are 5, 5, 1,000,000 and 0); a fraction or a value of
// another type throws a type error. More than 200 records, a counter outside 0
// to 1,000,000 (the first in key order) or a repeated entry throws
// PromptUsageRefusal. With the switch on, the records are put in entryID order;
// with it off, the records read are dropped. Other keys are ignored.
void from_json(const nlohmann::json& json, PromptUsageSettings& settings);

// Counts uses and saves them at once through the settings store. It keeps no
// state: callers make one on the spot for each operation. Main thread only.
// A returned issue means the settings document could not be written now (or
// its store has failed); the change stays in the store's settings all the
// same and goes out with its next successful save.
class PromptUsageRecorder {
public:
    // What the recorder uses of the settings store, which implements it.
    class Store {
    public:
        virtual ~Store() = default;
        // The settings' current "promptUsage" value.
        virtual std::optional<PromptUsageSettings> promptUsage() const = 0;
        // Assigns the value as every change of the settings is assigned:
        // the revision advances and a debounced save is scheduled.
        virtual void setPromptUsage(std::optional<PromptUsageSettings> value) = 0;
        // Cancels the pending save, writes the document now, and returns the
        // store's current issue, if any.
        virtual std::optional<StorageIssue> flush() = 0;
    };

    struct Suggestions {
        QList<Recipe> entries;              // at most five frequent saved prompts
        std::optional<StorageIssue> issue;  // the problem met saving pruned records

        bool operator==(const Suggestions&) const = default;
    };

    explicit PromptUsageRecorder(Store& settingsStore) : settingsStore_(settingsStore) {}

    // Counts one use; writes nothing (and reports nothing) when the use is
    // not counted.
    std::optional<StorageIssue> record(PromptUsageSettings::Action action, const Uuid& entryID);

    // Writes nothing when the document already holds a value with that switch
    // and those records; switching off without a value writes an explicit
    // value with the switch off.
    std::optional<StorageIssue> setEnabled(bool enabled);

    // Prunes against an available library and saves when that removed a
    // record, then picks the frequent entries of what is left. Nothing while
    // counting is off.
    Suggestions suggestions(const PromptUsageSettings::LibrarySnapshot& snapshot);

private:
    std::optional<StorageIssue> saveNow(PromptUsageSettings value);

    Store& settingsStore_;
};

} // namespace scrivlet
