/*
 * Exercises prompt usage counting at three levels: the in-memory settings, their JSON form, and
 * the recorder that writes them through a store. Helpers build ordered identifiers and raw JSON
 * text, so a test can feed the reader number spellings and faults that a serializer would not
 * produce. A failed read is turned into a message and path that can be compared. The recorder
 * tests run against an in-memory store that logs its calls, which makes the order of assignment
 * and flush visible and shows when neither happened.
 */
#include "models/prompts/PromptUsageSettings.h"

#include "support/Printers.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <string>
#include <thread>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Action = PromptUsageSettings::Action;
using LibrarySnapshot = PromptUsageSettings::LibrarySnapshot;

// The n-th identifier in ascending order.
Uuid entry(int n)
{
    // The low 16 bits of n go into the last two bytes, high byte first, so byte order follows
    // numeric order for 0 to 65535. For example, entry(201) ends in 00 C9 and entry(300) in 01 2C.
    // Tests that index into the records depend on this.
    Uuid::Bytes bytes{};
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return Uuid(bytes);
}

// Both dates and the favourite flag are fixed, so two recipes built from the same identifier and
// name compare equal. Expected lists can therefore be rebuilt instead of shared.
Recipe recipe(const Uuid& id, const QString& name)
{
    return Recipe{id, name, false, Date(1.0), Date(2.0)};
}

PromptUsageSettings read(const std::string& json)
{
    return nlohmann::json::parse(json).get<PromptUsageSettings>();
}

// The counters are passed as text and pasted in unquoted. That lets a caller write 5.0, 1e7, null
// or a quoted string exactly as the parser should meet it. The keys stand in alphabetical order,
// the order nlohmann::json dumps them in, so the result can also serve as expected output.
std::string recordJson(const std::string& id, const std::string& copies, const std::string& writes)
{
    return R"({"entryID":")" + id + R"(","explicitCopyCount":)" + copies + R"(,"successfulLauncherWriteCount":)"
        + writes + "}";
}

// Records are joined as given, without sorting or checking, so duplicates and overlong lists reach
// the reader intact.
std::string usageJson(bool enabled, const std::vector<std::string>& records)
{
    std::string json = std::string(R"({"enabled":)") + (enabled ? "true" : "false") + R"(,"records":[)";
    for (size_t index = 0; index < records.size(); ++index) {
        // The comma goes before each element except the first, so an empty list gives [] and one
        // record has no stray comma.
        json += (index ? "," : "") + records[index];
    }
    return json + "]}";
}

// Gives the upper-case text of entry(n), the spelling that the writer also uses.
std::string idText(int n)
{
    return entry(n).upperText().toStdString();
}

// Runs the reader and returns the refusal's message and path, or why it did not refuse.
std::pair<QString, QStringList> refusal(const std::string& json)
{
    // Three outcomes are kept apart by the returned text. A broken usage rule gives its own
    // description and path, a JSON library exception gets the prefix "other error", and a
    // successful read gives "accepted". An unexpected success therefore fails a comparison instead
    // of passing unseen.
    try {
        (void)read(json);
    } catch (const PromptUsageRefusal& refused) {
        return {refused.description(), refused.codingPath};
    } catch (const nlohmann::json::exception& other) {
        return {QStringLiteral("other error: ") + QString::fromUtf8(other.what()), {}};
    }
    return {QStringLiteral("accepted"), {}};
}

// Counts n uses of one action.
void count(PromptUsageSettings& settings, Action action, const Uuid& id, int n)
{
    // The result of record is ignored, so a use refused because the switch is off or a limit is
    // reached goes unnoticed here. Callers have to start from settings that can still count.
    for (int index = 0; index < n; ++index) {
        settings.record(action, id);
    }
}

// A settings store that remembers what the recorder did to it.
class FakeStore final : public PromptUsageRecorder::Store {
public:
    // An empty value stands for a store in which no usage setting has been saved. Tests assign it
    // directly to set up a case, which leaves no entry in calls.
    std::optional<PromptUsageSettings> value;
    // Stays in force until a test resets it: each flush returns it again. A recorder result
    // without an issue therefore proves that no flush took place while this was set.
    std::optional<StorageIssue> flushIssue;
    // Holds "set" and "flush" in the order they happened. Reading the value is not logged.
    QStringList calls;
    std::optional<PromptUsageSettings> flushedValue;

    std::optional<PromptUsageSettings> promptUsage() const override { return value; }
    void setPromptUsage(std::optional<PromptUsageSettings> newValue) override
    {
        calls.append(QStringLiteral("set"));
        value = std::move(newValue);
    }
    std::optional<StorageIssue> flush() override
    {
        calls.append(QStringLiteral("flush"));
        // The copy is taken at the moment of the flush. Had the recorder flushed before assigning,
        // this would hold the old value even though the final value looked right.
        flushedValue = value;
        return flushIssue;
    }
};

// Counts through record rather than building records directly, so the result obeys the same
// ordering and limits as real use. The order of the pairs does not matter.
PromptUsageSettings enabledWith(const std::vector<std::pair<Uuid, int>>& copies)
{
    PromptUsageSettings settings(true);
    for (const auto& [id, n] : copies) {
        count(settings, Action::ExplicitCopy, id, n);
    }
    return settings;
}

// The one failure used throughout the recorder tests, so a returned issue can be recognised as the
// one the store gave.
const StorageIssue kWriteFailed{StorageIssue::Operation::Write, StorageIssue::Reason::WriteFailed};

// Counting -------------------------------------------------------------------

TEST(PromptUsageSettings, NothingIsCountedWhileOff)
{
    // Default construction leaves counting off. A refused use returns false and must not leave an
    // empty record behind.
    PromptUsageSettings settings;
    EXPECT_FALSE(settings.enabled());
    EXPECT_FALSE(settings.record(Action::ExplicitCopy, entry(1)));
    EXPECT_TRUE(settings.records().isEmpty());
}

TEST(PromptUsageSettings, FirstUseCreatesARecordForItsAction)
{
    // A new record starts with one counter at 1 and the other at 0. The indexes are reliable
    // because entry(1) sorts before entry(2). The later launcher write for entry(1) lands in its
    // existing record and brings its total to 1 + 1 = 2.
    PromptUsageSettings settings(true);
    EXPECT_TRUE(settings.record(Action::ExplicitCopy, entry(1)));
    EXPECT_TRUE(settings.record(Action::SuccessfulLauncherWrite, entry(2)));
    ASSERT_EQ(settings.records().size(), 2);
    EXPECT_EQ(settings.records()[0].explicitCopyCount(), 1);
    EXPECT_EQ(settings.records()[0].successfulLauncherWriteCount(), 0);
    EXPECT_EQ(settings.records()[1].explicitCopyCount(), 0);
    EXPECT_EQ(settings.records()[1].successfulLauncherWriteCount(), 1);
    EXPECT_TRUE(settings.record(Action::SuccessfulLauncherWrite, entry(1)));
    EXPECT_EQ(settings.records()[0].totalCount(), 2);
}

TEST(PromptUsageSettings, RecordsStayInIdentifierOrder)
{
    PromptUsageSettings settings(true);
    // Uses arrive out of order, so each insertion has to find its place: appending would give 5,
    // 1, 9, 3. The repeated use of entry(1) at the end must not add a second record.
    for (const int n : {5, 1, 9, 3}) {
        settings.record(Action::ExplicitCopy, entry(n));
    }
    // Upper-case text order, which is byte order: "A" sorts after "9".
    const Uuid lettered = *Uuid::parse(std::string_view("00000000-0000-0000-0000-00000000000A"));
    settings.record(Action::ExplicitCopy, lettered);
    settings.record(Action::ExplicitCopy, entry(1));
    QList<Uuid> order;
    for (const auto& record : settings.records()) {
        order.append(record.entryID());
    }
    EXPECT_EQ(order, (QList<Uuid>{entry(1), entry(3), entry(5), entry(9), lettered}));
}

TEST(PromptUsageSettings, AtTwoHundredRecordsOnlyKnownEntriesKeepCounting)
{
    PromptUsageSettings settings(true);
    for (int n = 1; n <= 200; ++n) {
        ASSERT_TRUE(settings.record(Action::ExplicitCopy, entry(n)));
    }
    // The copy lets the refused uses be checked against the whole state, not just the record
    // count.
    const PromptUsageSettings full = settings;
    EXPECT_FALSE(settings.record(Action::ExplicitCopy, entry(201)));
    // This identifier would sort first and the previous one last, so a full list refuses newcomers
    // at either end. No existing record is pushed out to make room.
    EXPECT_FALSE(settings.record(Action::SuccessfulLauncherWrite, entry(0)));
    EXPECT_EQ(settings, full);
    // The limit is on records, not on uses: a known entry still counts at 200, even for an action
    // it had not been used with.
    EXPECT_TRUE(settings.record(Action::SuccessfulLauncherWrite, entry(200)));
    EXPECT_EQ(settings.records().size(), 200);
}

TEST(PromptUsageSettings, ACounterAtItsMaximumStaysThere)
{
    // Starting from JSON puts the counters next to the limit without a million calls. One is one
    // step below it, the other already there.
    PromptUsageSettings settings =
        read(usageJson(true, {recordJson(idText(1), "999999", "1000000")}));
    // 999,999 becomes 1,000,000, which is still allowed. The next attempt returns false and
    // changes nothing, and that result is how a caller learns there is nothing to save.
    EXPECT_TRUE(settings.record(Action::ExplicitCopy, entry(1)));
    EXPECT_EQ(settings.records()[0].explicitCopyCount(), 1'000'000);
    const PromptUsageSettings atMaximum = settings;
    EXPECT_FALSE(settings.record(Action::ExplicitCopy, entry(1)));
    EXPECT_FALSE(settings.record(Action::SuccessfulLauncherWrite, entry(1)));
    EXPECT_EQ(settings, atMaximum);
    // The limit holds for each counter separately, so the total can reach twice that value.
    EXPECT_EQ(settings.records()[0].totalCount(), 2'000'000);
}

TEST(PromptUsageSettings, TurningOffForgetsEveryCount)
{
    PromptUsageSettings settings = enabledWith({{entry(1), 3}, {entry(2), 1}});
    // Switching off discards the records at once, so switching on again starts from nothing rather
    // than restoring the old counts.
    settings.setEnabled(false);
    EXPECT_TRUE(settings.records().isEmpty());
    settings.setEnabled(true);
    EXPECT_TRUE(settings.records().isEmpty());
    EXPECT_TRUE(settings.enabled());
}

TEST(PromptUsageSettings, PruningNeedsAnAvailableLibrary)
{
    // An unavailable library says nothing about which prompts exist, so pruning against it must
    // keep the records. Otherwise a library that could not be read for a moment would wipe the
    // user's counts.
    const PromptUsageSettings original = enabledWith({{entry(1), 1}, {entry(2), 1}, {entry(3), 1}});
    PromptUsageSettings settings = original;
    settings.prune(LibrarySnapshot::unavailable());
    EXPECT_EQ(settings, original);

    // The library lists its recipes in reverse, yet the surviving records keep their identifier
    // order. Only entry(2) is missing from it and goes.
    settings.prune(
        LibrarySnapshot::available({recipe(entry(3), QStringLiteral("c")), recipe(entry(1), QStringLiteral("a"))}));
    ASSERT_EQ(settings.records().size(), 2);
    EXPECT_EQ(settings.records()[0].entryID(), entry(1));
    EXPECT_EQ(settings.records()[1].entryID(), entry(3));

    // Available but empty is a definite answer, unlike unavailable: no prompt exists, so no record
    // survives.
    settings.prune(LibrarySnapshot::available({}));
    EXPECT_TRUE(settings.records().isEmpty());
}

// Frequent entries -----------------------------------------------------------

TEST(PromptUsageSettings, FiveUsesMakeASavedPromptFrequent)
{
    // The threshold applies to the sum of both actions: 3 + 2 = 5 qualifies, while 4 copies alone
    // do not.
    PromptUsageSettings settings(true);
    count(settings, Action::ExplicitCopy, entry(1), 3);
    count(settings, Action::SuccessfulLauncherWrite, entry(1), 2);
    count(settings, Action::ExplicitCopy, entry(2), 4);
    const auto library = LibrarySnapshot::available(
        {recipe(entry(1), QStringLiteral("Five")), recipe(entry(2), QStringLiteral("Four"))});
    EXPECT_EQ(settings.frequentEntries(library), QList<Recipe>{recipe(entry(1), QStringLiteral("Five"))});
}

TEST(PromptUsageSettings, FrequentEntriesAreTheFiveMostUsed)
{
    // Totals 9, 9, 7, 7, 7, 5: ties by name, equal names by identifier.
    const PromptUsageSettings settings = enabledWith(
        {{entry(1), 9}, {entry(2), 9}, {entry(3), 7}, {entry(4), 7}, {entry(5), 7}, {entry(6), 5}});
    const Recipe zeta = recipe(entry(2), QStringLiteral("Zeta"));
    const Recipe alpha = recipe(entry(1), QStringLiteral("alpha"));
    const Recipe sameLater = recipe(entry(5), QStringLiteral("Same"));
    const Recipe sameEarlier = recipe(entry(3), QStringLiteral("Same"));
    const Recipe beta = recipe(entry(4), QStringLiteral("Beta"));
    const Recipe last = recipe(entry(6), QStringLiteral("Aardvark"));
    // The library order is shuffled so that it cannot produce the expected order by accident.
    // "Aardvark" would come first by name, but its total of 5 ranks sixth and only five entries
    // are offered.
    const auto library = LibrarySnapshot::available({last, sameLater, beta, alpha, zeta, sameEarlier});
    // Upper case sorts before lower case: "Zeta" before "alpha".
    EXPECT_EQ(settings.frequentEntries(library), (QList<Recipe>{zeta, alpha, beta, sameEarlier, sameLater}));
}

TEST(PromptUsageSettings, NamesCompareByScalarsAfterComposition)
{
    // Equal totals leave the order entirely to the names and then the identifiers.
    const PromptUsageSettings settings = enabledWith({{entry(1), 5}, {entry(2), 5}, {entry(3), 5}, {entry(4), 5}});
    // Composed and decomposed spellings are the same name, so the identifier decides.
    const Recipe decomposed = recipe(entry(1), QStringLiteral("Cafe\u0301"));
    const Recipe composed = recipe(entry(2), QStringLiteral("Caf\u00E9"));
    // U+FF21 is below U+1F600 as scalars, though its UTF-16 unit is above the surrogates.
    const Recipe fullwidth = recipe(entry(3), QStringLiteral("\uFF21"));
    // In UTF-16 this starts with the surrogate D83D, which is below FF21. A plain code unit
    // comparison would put it ahead of the fullwidth letter, the opposite of the order expected
    // here.
    const Recipe emoji = recipe(entry(4), QString::fromUtf8("\xF0\x9F\x98\x80"));
    const auto library = LibrarySnapshot::available({emoji, fullwidth, composed, decomposed});
    EXPECT_EQ(settings.frequentEntries(library), (QList<Recipe>{decomposed, composed, fullwidth, emoji}));
}

TEST(PromptUsageSettings, OnlySavedPromptsInAnAvailableLibraryAreOffered)
{
    // Both entries have enough uses, so the results below turn only on the library and the switch.
    // entry(1) has no saved recipe and cannot be offered.
    PromptUsageSettings settings = enabledWith({{entry(1), 6}, {entry(2), 6}});
    const auto library = LibrarySnapshot::available({recipe(entry(2), QStringLiteral("Kept"))});
    EXPECT_EQ(settings.frequentEntries(library), QList<Recipe>{recipe(entry(2), QStringLiteral("Kept"))});
    EXPECT_TRUE(settings.frequentEntries(LibrarySnapshot::unavailable()).isEmpty());
    settings.setEnabled(false);
    EXPECT_TRUE(settings.frequentEntries(library).isEmpty());
}

// JSON -----------------------------------------------------------------------

TEST(PromptUsageJson, WritesEveryKeyWithPlainIntegers)
{
    // The identifier is given in lower case and written in upper case. The exact text matters
    // here: keys are in sorted order, a zero counter is still written, and no fraction or exponent
    // appears.
    PromptUsageSettings settings(true);
    settings.record(Action::SuccessfulLauncherWrite,
                    *Uuid::parse(std::string_view("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee")));
    EXPECT_EQ(nlohmann::json(settings).dump(),
              R"({"enabled":true,"records":[{"entryID":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE",)"
              R"("explicitCopyCount":0,"successfulLauncherWriteCount":1}]})");
    // The switched-off form keeps its empty records array rather than leaving the key out, which
    // the reader requires.
    EXPECT_EQ(nlohmann::json(PromptUsageSettings(false)).dump(), R"({"enabled":false,"records":[]})");

    const PromptUsageSettings atMaximum = read(usageJson(true, {recordJson(idText(7), "1000000", "1000000")}));
    EXPECT_EQ(nlohmann::json(atMaximum).dump(), usageJson(true, {recordJson(idText(7), "1000000", "1000000")}));
}

TEST(PromptUsageJson, RoundTrips)
{
    const PromptUsageSettings settings = enabledWith({{entry(3), 2}, {entry(1), 7}});
    EXPECT_EQ(nlohmann::json(settings).get<PromptUsageSettings>(), settings);
}

TEST(PromptUsageJson, ReadsCountersInAnyExactNotation)
{
    // What counts is the exact value, not the spelling: 0.5e1 is 5 and 100e-2 is 1. The JSON
    // library parses forms with a point or exponent as floating point, so the reader has to accept
    // floats that hold a whole number. Negative zero is plain zero.
    const std::vector<std::pair<std::string, std::int64_t>> forms = {
        {"5.0", 5},  {"5e0", 5}, {"0.5e1", 5},         {"1E+6", 1'000'000}, {"-0", 0},
        {"-0.0", 0}, {"0", 0},   {"1000000", 1'000'000}, {"100e-2", 1},
    };
    for (const auto& [text, value] : forms) {
        const auto settings = read(usageJson(true, {recordJson(idText(1), text, text)}));
        ASSERT_EQ(settings.records().size(), 1) << text;
        EXPECT_EQ(settings.records()[0].explicitCopyCount(), value) << text;
        EXPECT_EQ(settings.records()[0].successfulLauncherWriteCount(), value) << text;
    }
}

TEST(PromptUsageJson, FractionsAndOtherTypesAreNotCounters)
{
    // A value that is no whole number is a type fault reported as a JSON error, not a range
    // refusal. That holds for 0.1 and 12.5 although both lie between the limits.
    for (const char* text : {"12.5", "\"5\"", "true", "null", "0.1"}) {
        EXPECT_TRUE(refusal(usageJson(true, {recordJson(idText(1), text, "0")})).first.startsWith(u"other error"))
            << text;
    }
}

TEST(PromptUsageJson, RefusesCountersOutOfRange)
{
    const QString message = QStringLiteral("Usage counters must be between 0 and 1000000.");
    for (const char* text : {"-1", "1000001", "1e7", "-1000000"}) {
        // The fault sits in the second record, so the path has to name index 1, counted from zero.
        // A reader that reported the first record would fail here.
        const auto [description, path] = refusal(usageJson(true, {recordJson(idText(1), "0", "0"),
                                                                  recordJson(idText(2), text, "0")}));
        EXPECT_EQ(description, message) << text;
        EXPECT_EQ(path, (QStringList{QStringLiteral("records"), QStringLiteral("1"),
                                     QStringLiteral("explicitCopyCount")}));
    }
    // The same range rule with the fault in the other counter, one above the maximum: the last
    // path element follows the faulty key.
    const auto [description, path] = refusal(usageJson(true, {recordJson(idText(1), "0", "1000001")}));
    EXPECT_EQ(description, message);
    EXPECT_EQ(path, (QStringList{QStringLiteral("records"), QStringLiteral("0"),
                                 QStringLiteral("successfulLauncherWriteCount")}));
    // The first counter in key order is the one reported.
    EXPECT_EQ(refusal(usageJson(true, {recordJson(idText(1), "-1", "-1")})).second.last(),
              QStringLiteral("explicitCopyCount"));
}

TEST(PromptUsageJson, RefusesMoreThanTwoHundredRecords)
{
    std::vector<std::string> records;
    // Exactly 200 distinct records are accepted, which fixes the limit as inclusive.
    for (int n = 1; n <= 200; ++n) {
        records.push_back(recordJson(idText(n), "1", "0"));
    }
    EXPECT_EQ(read(usageJson(true, records)).records().size(), 200);
    // Refused before any element is read, even when a later one is faulty too.
    records.push_back(recordJson(idText(1), "-1", "0"));
    const auto [description, path] = refusal(usageJson(true, records));
    EXPECT_EQ(description, QStringLiteral("Usage settings permit at most 200 records."));
    EXPECT_EQ(path, QStringList{QStringLiteral("records")});
    // Also with the switch off: the records are checked before they are dropped.
    EXPECT_EQ(refusal(usageJson(false, records)).first, QStringLiteral("Usage settings permit at most 200 records."));
}

TEST(PromptUsageJson, RefusesARepeatedEntryInEitherLetterCase)
{
    const std::string upper = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
    const std::string lower = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
    // Both spellings parse to the same identifier, so uniqueness has to be judged on the parsed
    // value and not on the text. The path names index 2, the later of the pair, with an unrelated
    // record between them.
    const auto [description, path] = refusal(
        usageJson(true, {recordJson(upper, "1", "0"), recordJson(idText(1), "1", "0"), recordJson(lower, "2", "0")}));
    EXPECT_EQ(description, QStringLiteral("Usage entry IDs must be unique."));
    EXPECT_EQ(path, (QStringList{QStringLiteral("records"), QStringLiteral("2")}));
}

TEST(PromptUsageJson, ReadsIntoIdentifierOrderWhenOnAndDropsRecordsWhenOff)
{
    const std::vector<std::string> records = {recordJson(idText(9), "1", "0"), recordJson(idText(2), "3", "4")};
    // The file order is 9, 2 and the result is 2, 9. Order in the JSON is therefore not an error;
    // the reader restores it.
    const PromptUsageSettings on = read(usageJson(true, records));
    ASSERT_EQ(on.records().size(), 2);
    EXPECT_EQ(on.records()[0].entryID(), entry(2));
    EXPECT_EQ(on.records()[0].totalCount(), 7);
    EXPECT_EQ(on.records()[1].entryID(), entry(9));

    const PromptUsageSettings off = read(usageJson(false, records));
    EXPECT_FALSE(off.enabled());
    EXPECT_TRUE(off.records().isEmpty());
    // Dropped records are still checked.
    EXPECT_EQ(refusal(usageJson(false, {recordJson(idText(1), "-1", "0")})).first,
              QStringLiteral("Usage counters must be between 0 and 1000000."));
}

TEST(PromptUsageJson, NeedsItsKeysAndIgnoresUnknownOnes)
{
    // Unknown keys are skipped both at the top level and inside a record, so settings with
    // additional keys still load.
    const auto tolerant = read(R"({"enabled":true,"future":{"x":1},"records":[)"
                               R"({"entryID":")" + idText(1) + R"(","note":"hi","explicitCopyCount":2,)"
                               R"("successfulLauncherWriteCount":0}]})");
    ASSERT_EQ(tolerant.records().size(), 1);
    EXPECT_EQ(tolerant.records()[0].explicitCopyCount(), 2);

    // Each text has one fault: a missing switch, missing records, a number as switch, an object as
    // records, a missing counter, and a malformed identifier. They surface as JSON exceptions,
    // without the coding path of a usage refusal.
    for (const std::string& json : {
             std::string(R"({"records":[]})"),
             std::string(R"({"enabled":true})"),
             std::string(R"({"enabled":1,"records":[]})"),
             std::string(R"({"enabled":true,"records":{}})"),
             std::string(R"({"enabled":true,"records":[{"entryID":")") + idText(1) + R"(","explicitCopyCount":1}]})",
             std::string(R"({"enabled":true,"records":[{"entryID":"not-a-uuid","explicitCopyCount":1,)"
                         R"("successfulLauncherWriteCount":1}]})"),
         }) {
        EXPECT_TRUE(refusal(json).first.startsWith(u"other error")) << json;
    }
}

TEST(PromptUsageJson, AnAbsentOrNullValueIsNone)
{
    // A null and a missing key both mean that no setting was saved, which is distinct from a saved
    // setting with the switch off.
    EXPECT_EQ(readOptional<PromptUsageSettings>(nlohmann::json::parse(R"({"promptUsage":null})"), "promptUsage"),
              std::nullopt);
    EXPECT_EQ(readOptional<PromptUsageSettings>(nlohmann::json::parse(R"({})"), "promptUsage"), std::nullopt);
}

// Recorder -------------------------------------------------------------------

TEST(PromptUsageRecorder, CountingWhileOffOrWithoutAValueWritesNothing)
{
    FakeStore store;
    PromptUsageRecorder recorder(store);
    EXPECT_EQ(recorder.record(Action::ExplicitCopy, entry(1)), std::nullopt);
    store.value = PromptUsageSettings(false);
    // With a failing flush prepared, the empty result below also shows that the recorder never
    // reached the flush.
    store.flushIssue = kWriteFailed;
    EXPECT_EQ(recorder.record(Action::SuccessfulLauncherWrite, entry(1)), std::nullopt);
    EXPECT_TRUE(store.calls.isEmpty());
    EXPECT_EQ(store.value, PromptUsageSettings(false));
}

TEST(PromptUsageRecorder, ACountedUseIsAssignedThenFlushed)
{
    FakeStore store;
    store.value = PromptUsageSettings(true);
    // The flush must come after the assignment, and the flushed copy has to contain the new count
    // already.
    EXPECT_EQ(PromptUsageRecorder(store).record(Action::ExplicitCopy, entry(4)), std::nullopt);
    EXPECT_EQ(store.calls, (QStringList{QStringLiteral("set"), QStringLiteral("flush")}));
    ASSERT_TRUE(store.flushedValue.has_value());
    ASSERT_EQ(store.flushedValue->records().size(), 1);
    EXPECT_EQ(store.flushedValue->records()[0].explicitCopyCount(), 1);
}

TEST(PromptUsageRecorder, AFailedSaveIsReportedAndTheCountStays)
{
    FakeStore store;
    store.value = PromptUsageSettings(true);
    store.flushIssue = kWriteFailed;
    // The failure is handed back to the caller, but the assignment is not rolled back. The count
    // lives on in memory and can go out with a later flush.
    EXPECT_EQ(PromptUsageRecorder(store).record(Action::SuccessfulLauncherWrite, entry(1)), kWriteFailed);
    ASSERT_EQ(store.value->records().size(), 1);
    EXPECT_EQ(store.value->records()[0].successfulLauncherWriteCount(), 1);
}

TEST(PromptUsageRecorder, AnUncountedUseWritesNothing)
{
    FakeStore store;
    // The copy counter is already at its maximum, so the settings refuse the use. The recorder
    // must take that refusal as a reason to skip both assignment and flush.
    store.value = read(usageJson(true, {recordJson(idText(1), "1000000", "0")}));
    store.flushIssue = kWriteFailed;
    EXPECT_EQ(PromptUsageRecorder(store).record(Action::ExplicitCopy, entry(1)), std::nullopt);
    EXPECT_TRUE(store.calls.isEmpty());
}

TEST(PromptUsageRecorder, SwitchingWritesOnlyAChange)
{
    FakeStore store;
    PromptUsageRecorder recorder(store);
    // Off without a value still writes an explicit value with the switch off.
    EXPECT_EQ(recorder.setEnabled(false), std::nullopt);
    // One change costs two calls, a set and a flush.
    EXPECT_EQ(store.calls.size(), 2);
    EXPECT_EQ(store.value, PromptUsageSettings(false));

    store.calls.clear();
    EXPECT_EQ(recorder.setEnabled(false), std::nullopt);
    EXPECT_TRUE(store.calls.isEmpty());

    store.flushIssue = kWriteFailed;
    // A failed flush leaves the switch on in memory, as with counting.
    EXPECT_EQ(recorder.setEnabled(true), kWriteFailed);
    EXPECT_EQ(store.value, PromptUsageSettings(true));

    store.calls.clear();
    // Already on with counts present: switching on again must neither write nor clear the two
    // uses.
    store.value = enabledWith({{entry(1), 2}});
    EXPECT_EQ(recorder.setEnabled(true), std::nullopt);
    EXPECT_TRUE(store.calls.isEmpty());

    store.flushIssue.reset();
    EXPECT_EQ(recorder.setEnabled(false), std::nullopt);
    // Equality with a fresh switched-off value shows that the recorder dropped the counts along
    // with the switch.
    EXPECT_EQ(store.value, PromptUsageSettings(false));
    EXPECT_EQ(store.calls.size(), 2);
}

TEST(PromptUsageRecorder, SuggestionsPruneAndSaveOnlyWhenARecordIsGone)
{
    FakeStore store;
    PromptUsageRecorder recorder(store);
    const Recipe kept = recipe(entry(2), QStringLiteral("Kept"));
    const auto library = LibrarySnapshot::available({kept});

    EXPECT_EQ(recorder.suggestions(library), PromptUsageRecorder::Suggestions{});
    store.value = PromptUsageSettings(false);
    EXPECT_EQ(recorder.suggestions(library), PromptUsageRecorder::Suggestions{});
    EXPECT_TRUE(store.calls.isEmpty());

    // The most used entry is the one missing from the library, so it must be pruned instead of
    // leading the suggestions. entry(2) just reaches the threshold of 5.
    store.value = enabledWith({{entry(1), 9}, {entry(2), 5}});
    // An unavailable library removes and offers nothing.
    EXPECT_EQ(recorder.suggestions(LibrarySnapshot::unavailable()), PromptUsageRecorder::Suggestions{});
    EXPECT_TRUE(store.calls.isEmpty());

    store.flushIssue = kWriteFailed;
    // A failed save does not withhold the suggestions: the entries and the issue come back
    // together. The pruned value stays in the store.
    const auto suggestions = recorder.suggestions(library);
    EXPECT_EQ(suggestions.entries, QList<Recipe>{kept});
    EXPECT_EQ(suggestions.issue, kWriteFailed);
    EXPECT_EQ(store.calls, (QStringList{QStringLiteral("set"), QStringLiteral("flush")}));
    ASSERT_EQ(store.value->records().size(), 1);
    EXPECT_EQ(store.value->records()[0].entryID(), entry(2));
    EXPECT_TRUE(store.value->enabled());

    // Nothing left to prune: no write, no issue.
    store.calls.clear();
    // The flush would still fail, so the absent issue confirms that this second call saved
    // nothing.
    const auto again = recorder.suggestions(library);
    EXPECT_EQ(again.entries, QList<Recipe>{kept});
    EXPECT_EQ(again.issue, std::nullopt);
    EXPECT_TRUE(store.calls.isEmpty());
}

TEST(PromptUsageRecorderDeathTest, RefusesUseOffTheMainThread)
{
    FakeStore store;
    PromptUsageRecorder recorder(store);
    // The statement runs in a child process, so aborting there does not end the test run. Joining
    // inside the statement keeps the child waiting for the thread, and the text must match what
    // the child prints to standard error.
    EXPECT_DEATH(std::thread([&] { recorder.setEnabled(true); }).join(), "called off the main thread");
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
