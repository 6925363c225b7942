/*
 * Checks when a result record is valid, when it is fresh, what it reports about its outputs, and
 * how it goes to and from JSON. Most tests start from a small builder whose record passes, then
 * change a field and watch the answer flip. Freshness includes validity, so a broken record is
 * stale at whatever time it is asked. Reading JSON checks only keys and types, so a caller has to
 * ask isValid afterwards. Execution metadata with more than display fields must be reduced by
 * displayOnly before the record holding it is valid. The tests share no mutable state, though some
 * lambdas rewrite one local record between calls.
 */
#include "models/improve/LastResultRecord.h"

#include "support/FakeClock.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// NaN compares false with every number, so a check written as "refuse if below the minimum" lets
// it through. Date rules therefore need an explicit test for finite values, which this constant
// exercises.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Makes ids that are equal exactly when their tags are. The tag lands in the last byte, so
// uuid(10) is written as A0000000-0000-0000-0000-00000000000A, the text that the JSON test
// expects.
Uuid uuid(std::uint8_t tag)
{
    Uuid::Bytes bytes{};
    bytes[0] = 0xA0;
    bytes[15] = tag;
    return Uuid(bytes);
}

// `count` copies of `unit`, e.g. a 2-, 3- or 4-byte character, so that every
// limit is checked with multi-byte text.
QString repeated(const char16_t* unit, qsizetype count)
{
    // The unit is read up to its terminating NUL, so it may span several UTF-16 code units. "😀" is
    // two code units but four UTF-8 bytes, and `count` counts whole characters.
    return QString::fromUtf16(unit).repeated(count);
}

// The half second has an exact binary form, so the date can be compared for equality after a trip
// through JSON text.
const Date kRecordCompletedAt(760'000'000.5);

// Builds a complete output with no metadata or duration. The target's tag is 100 above the
// output's own, so tag 10 gives target 110 (0x6E) and the two kinds of id do not collide for the
// small tags used here.
PaletteRetainedOutput output(std::uint8_t tag)
{
    PaletteRetainedOutput output;
    output.id = uuid(tag);
    output.targetID = uuid(std::uint8_t(tag + 100));
    output.targetName = QStringLiteral("Claude · Sonnet");
    output.text = QStringLiteral("Rewrite the release notes for «v2».");
    // One second before the record, because an output that finishes after its record makes the
    // record invalid.
    output.completedAt = kRecordCompletedAt.adding(-1);
    return output;
}

// Builds a valid record for one to three outputs. Counts outside that range are allowed on
// purpose, to make records that must be refused. Outputs get tags 10, 11, 12 and so on, clear of
// tags 1 to 3 used for the group, stub and instruction.
LastResultRecord record(qsizetype outputCount = 1)
{
    LastResultRecord record;
    record.groupID = uuid(1);
    record.stubID = uuid(2);
    record.source = QStringLiteral("fix teh notes");
    record.instruction = ImprovementInstruction{uuid(3), QStringLiteral("Make it clearer"),
                                                QStringLiteral("Rewrite clearly."), Date(1.0), Date(2.0)};
    for (qsizetype index = 0; index < outputCount; ++index) {
        record.outputs.append(output(std::uint8_t(10 + index)));
    }
    // Tag 10 is the first output's id, so the selection holds for any count except zero, where it
    // names nothing.
    record.selectedResultID = uuid(10);
    record.completedAt = kRecordCompletedAt;
    return record;
}

// Fills in far more than a record may store, so that displayOnly has something to drop. The
// explicit model selection is also dropped, while a native default would stay.
ImprovementExecutionMetadata fullMetadata()
{
    ImprovementExecutionMetadata metadata;
    metadata.requestedModel = QStringLiteral("sonnet");
    metadata.reportedModel = QStringLiteral("claude-sonnet-4");
    metadata.cli = QStringLiteral("claude");
    metadata.admission = QStringLiteral("admitted");
    metadata.recipeSHA256 = QString(64, u'a');
    metadata.executableSHA256 = QString(64, u'b');
    metadata.catalogSHA256 = QString(64, u'c');
    metadata.executionMode = QStringLiteral("native");
    metadata.projectDirectory = QStringLiteral("/home/me/project");
    metadata.sideEffectsPossible = false;
    metadata.permissionObservability = QStringLiteral("observed");
    metadata.fulfillmentVerified = true;
    metadata.warningCodes = QStringList{QStringLiteral("w1")};
    metadata.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("sonnet"));
    return metadata;
}

// ---- validity -------------------------------------------------------------

TEST(LastResultRecordValidity, OneToThreeOutputs)
{
    EXPECT_FALSE(record(0).isValid());
    EXPECT_TRUE(record(1).isValid());
    EXPECT_TRUE(record(2).isValid());
    EXPECT_TRUE(record(3).isValid());
    // The four outputs still have distinct ids (10 to 13) and targets (110 to 113), and the
    // selection matches the first, so the count alone is what refuses this record.
    EXPECT_FALSE(record(4).isValid());
}

TEST(LastResultRecordValidity, OutputIdsAndTargetsAreDistinct)
{
    auto sharedID = record(2);
    // The selection still names the first output, so the duplicate id is the only broken rule.
    sharedID.outputs[1].id = sharedID.outputs[0].id;
    EXPECT_FALSE(sharedID.isValid());

    auto sharedTarget = record(2);
    sharedTarget.outputs[1].targetID = sharedTarget.outputs[0].targetID;
    EXPECT_FALSE(sharedTarget.isValid());
}

TEST(LastResultRecordValidity, SelectionNamesAnOutput)
{
    auto selectsSecond = record(3);
    selectsSecond.selectedResultID = selectsSecond.outputs[1].id;
    EXPECT_TRUE(selectsSecond.isValid());

    auto selectsNone = record(3);
    selectsNone.selectedResultID = uuid(99);
    EXPECT_FALSE(selectsNone.isValid());

    // A target's id is not a result's id.
    auto selectsTarget = record(1);
    // Target 110 belongs to the output whose id is 10, so a lookup that also searched target ids
    // would wrongly accept this.
    selectsTarget.selectedResultID = selectsTarget.outputs[0].targetID;
    EXPECT_FALSE(selectsTarget.isValid());
}

TEST(LastResultRecordValidity, SourceLimit)
{
    auto value = record();
    // 87,381 three-byte characters and one byte: exactly 262,144 bytes.
    value.source = repeated(u"€", 87'381) + QLatin1Char('a');
    EXPECT_TRUE(value.isValid());
    // This makes 262,145 bytes, one over the limit.
    value.source += QLatin1Char('a');
    EXPECT_FALSE(value.isValid());
    // A multi-byte character over the limit, though the UTF-16 length is far below it.
    value.source = repeated(u"€", 87'381) + QStringLiteral("é");
    EXPECT_FALSE(value.isValid());

    value.source.clear();
    EXPECT_FALSE(value.isValid());
    value.source = QStringLiteral(" ");  // only empty is refused, not blank
    EXPECT_TRUE(value.isValid());
    // The NUL is added as a QChar so that it counts as a character in the middle of the text. At
    // three bytes the text is far below the limit, so the NUL itself is what gets refused.
    value.source = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
    EXPECT_FALSE(value.isValid());
}

TEST(LastResultRecordValidity, InstructionLimits)
{
    auto value = record();
    value.instruction.name = repeated(u"é", 256);  // 512 bytes
    EXPECT_TRUE(value.isValid());
    value.instruction.name += QLatin1Char('x');
    EXPECT_FALSE(value.isValid());
    // Unlike the source, the instruction's name and text may be empty.
    value.instruction.name.clear();
    EXPECT_TRUE(value.isValid());
    value.instruction.name = QString(QChar(u'\0'));
    EXPECT_FALSE(value.isValid());

    // Starts again from a valid record, since the NUL left in the name would make the remaining
    // checks fail for the wrong reason.
    value = record();
    value.instruction.instructionText = repeated(u"😀", 65'536);  // 262,144 bytes
    EXPECT_TRUE(value.isValid());
    value.instruction.instructionText += QLatin1Char('x');
    EXPECT_FALSE(value.isValid());
    value.instruction.instructionText = QStringLiteral("Rewrite") + QChar(u'\0');
    EXPECT_FALSE(value.isValid());
    value.instruction.instructionText.clear();
    EXPECT_TRUE(value.isValid());
}

TEST(LastResultRecordValidity, InstructionIdentityAndDatesAreNotChecked)
{
    // All these values are set together, so the single check at the end shows that none of them
    // affects validity. The incomplete and truncated flags limit what can be kept, not what can be
    // stored.
    auto value = record();
    value.instruction.id = Uuid();
    value.instruction.createdAt = Date(kNaN);
    value.instruction.updatedAt = Date(-kInfinity);
    value.groupID = Uuid();
    value.stubID = Uuid();
    value.clipboardWritten = true;
    value.outputs[0].incomplete = true;
    value.outputs[0].truncated = true;
    EXPECT_TRUE(value.isValid());
}

TEST(LastResultRecordValidity, NudgeLimit)
{
    auto value = record();
    value.nudge = std::nullopt;
    EXPECT_TRUE(value.isValid());
    // A nudge that is present but empty is accepted just as an absent one is.
    value.nudge = QString();
    EXPECT_TRUE(value.isValid());
    value.nudge = repeated(u"😀", 1'024);  // 4,096 bytes
    EXPECT_TRUE(value.isValid());
    *value.nudge += QLatin1Char('x');
    EXPECT_FALSE(value.isValid());
    value.nudge = QString(QChar(u'\0'));
    EXPECT_FALSE(value.isValid());
}

TEST(LastResultRecordValidity, RecordDateIsFiniteAndNotBefore1970)
{
    auto value = record();
    // Each call rewrites the shared record. The outputs move back to 1970 with it, because the
    // builder's later output date would break the rule that outputs finish no later than the
    // record, and the first case below would fail.
    const auto at = [&](Date date) {
        value.completedAt = date;
        for (auto& output : value.outputs) {
            output.completedAt = Date::fromSecondsSince1970(0);
        }
        return value.isValid();
    };
    EXPECT_TRUE(at(Date::fromSecondsSince1970(0)));
    EXPECT_FALSE(at(Date::fromSecondsSince1970(-0.001)));
    EXPECT_FALSE(at(Date(kNaN)));
    // An output from 1970 is not later than positive infinity, so only the check for a finite date
    // can refuse this.
    EXPECT_FALSE(at(Date(kInfinity)));
    EXPECT_FALSE(at(Date(-kInfinity)));
}

TEST(LastResultRecordValidity, OutputTextLimit)
{
    auto value = record();
    value.outputs[0].text = repeated(u"😀", 32'768);  // 131,072 bytes
    EXPECT_TRUE(value.isValid());
    // 32,768 times 4 is 131,072 bytes, half the limit for the source, and this adds one more byte.
    value.outputs[0].text += QLatin1Char('x');
    EXPECT_FALSE(value.isValid());

    value.outputs[0].text.clear();
    EXPECT_FALSE(value.isValid());
    value.outputs[0].incomplete = true;  // a partial result still needs text
    EXPECT_FALSE(value.isValid());

    value.outputs[0].text = QStringLiteral("partial") + QChar(u'\0');
    EXPECT_FALSE(value.isValid());
}

TEST(LastResultRecordValidity, EveryOutputIsChecked)
{
    auto value = record(3);
    // The fault is in the last output while the first two stay valid, so a check that stopped at
    // the first or selected output would miss it.
    value.outputs[2].text.clear();
    EXPECT_FALSE(value.isValid());
}

TEST(LastResultRecordValidity, TargetNameLimit)
{
    auto value = record();
    value.outputs[0].targetName = repeated(u"é", 256);
    EXPECT_TRUE(value.isValid());
    value.outputs[0].targetName += QLatin1Char('x');
    EXPECT_FALSE(value.isValid());
    value.outputs[0].targetName.clear();
    EXPECT_TRUE(value.isValid());
    value.outputs[0].targetName = QStringLiteral("Codex") + QChar(u'\0');
    EXPECT_FALSE(value.isValid());
}

TEST(LastResultRecordValidity, DurationIsWithinOneDay)
{
    auto value = record();
    // Sets the duration on the same output each time, so a case does not depend on the one before
    // it.
    const auto with = [&](std::optional<std::int64_t> duration) {
        value.outputs[0].durationMs = duration;
        return value.isValid();
    };
    EXPECT_TRUE(with(std::nullopt));
    EXPECT_TRUE(with(0));
    // 24 × 60 × 60 × 1000 is 86,400,000 ms, and the limit itself is allowed.
    EXPECT_TRUE(with(86'400'000));
    EXPECT_FALSE(with(86'400'001));
    EXPECT_FALSE(with(-1));
    EXPECT_FALSE(with(std::numeric_limits<std::int64_t>::min()));
    EXPECT_FALSE(with(std::numeric_limits<std::int64_t>::max()));
}

TEST(LastResultRecordValidity, OutputFinishesNoLaterThanTheRecord)
{
    auto value = record();
    // Finishing at the same moment as the record is allowed; only a later finish is refused.
    value.outputs[0].completedAt = value.completedAt;
    EXPECT_TRUE(value.isValid());
    value.outputs[0].completedAt = value.completedAt.adding(1);
    EXPECT_FALSE(value.isValid());
    // Doubles near 760,000,000 are about 0.0000001 apart, so a millisecond is not lost to rounding
    // and there is no tolerance that would hide it.
    value.outputs[0].completedAt = value.completedAt.adding(0.001);
    EXPECT_FALSE(value.isValid());
}

TEST(LastResultRecordValidity, OutputDateIsInRange)
{
    auto value = record();
    // This is earlier than the record, so the ordering rule accepts it and the lower bound of 1970
    // has to refuse it. The same holds for negative infinity below.
    value.outputs[0].completedAt = Date::fromSecondsSince1970(-1);
    EXPECT_FALSE(value.isValid());
    value.outputs[0].completedAt = Date(kNaN);  // NaN compares false with the record's date
    EXPECT_FALSE(value.isValid());
    value.outputs[0].completedAt = Date(-kInfinity);
    EXPECT_FALSE(value.isValid());
}

TEST(LastResultRecordValidity, OnlyDisplayMetadataIsKept)
{
    // The record around the metadata is always valid, so the result depends on the metadata alone.
    const auto validWith = [](ImprovementExecutionMetadata metadata) {
        auto value = record();
        value.outputs[0].metadata = std::move(metadata);
        return value.isValid();
    };
    EXPECT_TRUE(validWith({}));
    EXPECT_FALSE(validWith(fullMetadata()));
    EXPECT_TRUE(validWith(displayOnly(fullMetadata())));

    ImprovementExecutionMetadata single;
    single.projectDirectory = QStringLiteral("/srv/p");
    EXPECT_FALSE(validWith(single));
    // Cleared before each new field, so that a refusal can be traced to that one field.
    single = {};
    single.catalogSHA256 = QString(64, u'0');
    EXPECT_FALSE(validWith(single));
    single = {};
    single.warningCodes = QStringList{};  // even an empty list is not display metadata
    EXPECT_FALSE(validWith(single));
    single = {};
    // Presence counts, not value: false is refused as firmly as true would be.
    single.fulfillmentVerified = false;
    EXPECT_FALSE(validWith(single));
    single = {};
    single.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5"));
    EXPECT_FALSE(validWith(single));
    // Replaces the explicit selection. The native default is the one selection that a valid record
    // may hold.
    single.modelSelection = ImprovementModelSelection::nativeDefault();
    EXPECT_TRUE(validWith(single));
}

TEST(LastResultRecordValidity, DisplayModelTextsAreOneTo256Bytes)
{
    // Pointers to members run the same limits over all three text fields. Each pass uses fresh
    // metadata, so the other two stay absent, which is allowed.
    for (auto field : {&ImprovementExecutionMetadata::requestedModel, &ImprovementExecutionMetadata::reportedModel,
                       &ImprovementExecutionMetadata::cli}) {
        ImprovementExecutionMetadata metadata;
        // 85 × 3 + 1 is 256 bytes in only 86 characters. Ending in "é" instead gives 255 + 2 =
        // 257, which a count of characters would not catch.
        metadata.*field = repeated(u"€", 85) + QLatin1Char('a');  // 256 bytes
        EXPECT_TRUE(isValidDisplayMetadata(metadata));
        metadata.*field = repeated(u"€", 85) + QStringLiteral("é");  // 257 bytes
        EXPECT_FALSE(isValidDisplayMetadata(metadata));
        metadata.*field = QString(QLatin1Char('a'));
        EXPECT_TRUE(isValidDisplayMetadata(metadata));
        // Present but empty is refused, although an absent field is accepted.
        metadata.*field = QString();
        EXPECT_FALSE(isValidDisplayMetadata(metadata));
        metadata.*field = QStringLiteral("gpt") + QChar(u'\0');
        EXPECT_FALSE(isValidDisplayMetadata(metadata));
    }

    // Shows that the record applies the same limit through its outputs, not just the separate
    // metadata check.
    auto value = record();
    ImprovementExecutionMetadata metadata;
    metadata.reportedModel = QString(257, u'm');
    value.outputs[0].metadata = metadata;
    EXPECT_FALSE(value.isValid());
}

TEST(LastResultRecordMetadata, DisplayOnlyKeepsModelsToolAndNativeDefault)
{
    const auto kept = displayOnly(fullMetadata());
    // No selection is expected here, because the explicit one is dropped.
    ImprovementExecutionMetadata expected;
    expected.requestedModel = QStringLiteral("sonnet");
    expected.reportedModel = QStringLiteral("claude-sonnet-4");
    expected.cli = QStringLiteral("claude");
    EXPECT_EQ(kept, expected);

    auto native = fullMetadata();
    native.modelSelection = ImprovementModelSelection::nativeDefault();
    expected.modelSelection = ImprovementModelSelection::nativeDefault();
    EXPECT_EQ(displayOnly(native), expected);
    // Reducing metadata that is already reduced changes nothing, so calling displayOnly twice does
    // no harm.
    EXPECT_EQ(displayOnly(displayOnly(native)), displayOnly(native));
}

// ---- freshness ------------------------------------------------------------

TEST(LastResultRecordFreshness, FreshForUnder900Seconds)
{
    test::FakeClock clock;
    auto value = record();
    value.completedAt = clock.now();
    // Moved along with the record's date, because an output later than its record would make it
    // invalid and so never fresh.
    value.outputs[0].completedAt = clock.now();

    EXPECT_TRUE(value.isFresh(clock.now()));  // age exactly 0
    // The age is now 899.999 s, one millisecond short of the limit.
    clock.advance(899'999ms);
    EXPECT_TRUE(value.isFresh(clock.now()));
    // Set, not advanced, so that the age is exactly 900 s with no rounding.
    clock.setNow(value.completedAt.adding(900));
    // Confirms the exact age first, since the next check is only meaningful right at the limit,
    // which is already too old.
    ASSERT_EQ(clock.now().secondsSince(value.completedAt), 900.0);
    EXPECT_FALSE(value.isFresh(clock.now()));
    clock.advance(1h);
    EXPECT_FALSE(value.isFresh(clock.now()));
}

TEST(LastResultRecordFreshness, AFutureRecordIsNotFresh)
{
    test::FakeClock clock;
    auto value = record();
    value.completedAt = clock.now().adding(0.001);
    value.outputs[0].completedAt = value.completedAt;
    // Rules out invalidity as the cause, so the refusal below comes from the negative age of one
    // millisecond.
    ASSERT_TRUE(value.isValid());
    EXPECT_FALSE(value.isFresh(clock.now()));
    clock.setNow(value.completedAt);
    EXPECT_TRUE(value.isFresh(clock.now()));
}

TEST(LastResultRecordFreshness, ADateThatIsNotANumberIsNeverFresh)
{
    auto value = record();
    // The record is valid here and only the current time is unusable. Negative infinity gives a
    // negative age, and NaN an age that no comparison accepts.
    EXPECT_FALSE(value.isFresh(Date(kNaN)));
    EXPECT_FALSE(value.isFresh(Date(kInfinity)));
    EXPECT_FALSE(value.isFresh(Date(-kInfinity)));

    // A record with such a date is invalid, whatever the time.
    for (const double seconds : {kNaN, kInfinity, -kInfinity}) {
        auto broken = record();
        broken.completedAt = Date(seconds);
        EXPECT_FALSE(broken.isFresh(kRecordCompletedAt));
        // An infinity minus itself is NaN, so using the same infinite date for both does not count
        // as an age of zero.
        EXPECT_FALSE(broken.isFresh(Date(seconds)));
    }
}

TEST(LastResultRecordFreshness, AnInvalidRecordIsNeverFresh)
{
    auto value = record();
    value.source.clear();
    // At age zero only the empty source can stop the record from being fresh.
    EXPECT_FALSE(value.isFresh(value.completedAt));
}

// ---- outputs --------------------------------------------------------------

TEST(LastResultRecordSelection, SelectedOutputIsTheFirstMatch)
{
    auto value = record(3);
    value.selectedResultID = value.outputs[2].id;
    // Asserted before the dereference below, so that a missing match ends the test instead of
    // reading an empty result.
    ASSERT_TRUE(value.selectedOutput());
    EXPECT_EQ(*value.selectedOutput(), value.outputs[2]);

    // Not in a valid record, but the first one still wins.
    value.outputs[1].id = value.outputs[2].id;
    ASSERT_TRUE(value.selectedOutput());
    // The two outputs now share an id but still have different targets (111 and 112), so the
    // comparison shows which one was returned.
    EXPECT_EQ(*value.selectedOutput(), value.outputs[1]);

    value.selectedResultID = uuid(99);
    EXPECT_FALSE(value.selectedOutput());
    EXPECT_FALSE(record(0).selectedOutput());
}

TEST(LastResultOutput, CanKeepOnlyCompleteUncutText)
{
    auto value = output(1);
    EXPECT_TRUE(value.canKeep());
    // Each flag is set alone and then put back, which shows that either one is enough to prevent
    // keeping the text.
    value.incomplete = true;
    EXPECT_FALSE(value.canKeep());
    value.incomplete = false;
    value.truncated = true;
    EXPECT_FALSE(value.canKeep());
    value.truncated = false;
    value.text.clear();
    EXPECT_FALSE(value.canKeep());
    value.text = QStringLiteral(" ");  // empty is the rule, not blank
    EXPECT_TRUE(value.canKeep());
}

// The order is reported model, requested model, native default, then target name. Each step adds a
// stronger source and leaves the weaker ones in place, so the label shows precedence and not just
// the only value available. The local metadata has to be assigned to the output again after each
// edit.
TEST(LastResultOutput, ModelLabelOrder)
{
    auto value = output(1);
    EXPECT_EQ(value.modelLabel(), QStringLiteral("Claude · Sonnet"));  // no metadata

    ImprovementExecutionMetadata metadata;
    value.metadata = metadata;
    EXPECT_EQ(value.modelLabel(), QStringLiteral("Claude · Sonnet"));  // nothing reported

    metadata.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5"));
    value.metadata = metadata;
    EXPECT_EQ(value.modelLabel(), QStringLiteral("Claude · Sonnet"));  // an explicit selection is not a label

    metadata.modelSelection = ImprovementModelSelection::nativeDefault();
    value.metadata = metadata;
    EXPECT_EQ(value.modelLabel(), QStringLiteral("Native default"));

    metadata.requestedModel = QStringLiteral("sonnet");
    value.metadata = metadata;
    EXPECT_EQ(value.modelLabel(), QStringLiteral("sonnet"));

    metadata.reportedModel = QStringLiteral("claude-sonnet-4");
    value.metadata = metadata;
    EXPECT_EQ(value.modelLabel(), QStringLiteral("claude-sonnet-4"));

    // Presence decides, not content.
    metadata.reportedModel = QString();
    value.metadata = metadata;
    EXPECT_EQ(value.modelLabel(), QString());
    metadata.reportedModel = std::nullopt;
    // With the reported model gone, the empty requested one still hides the native default, which
    // remains set.
    metadata.requestedModel = QString();
    value.metadata = metadata;
    EXPECT_EQ(value.modelLabel(), QString());
}

TEST(LastResultOutput, WordCount)
{
    auto value = output(1);
    // Replaces the output's text for each sample and returns the new count.
    const auto words = [&](const QString& text) {
        value.text = text;
        return value.wordCount();
    };
    EXPECT_EQ(words(QString()), 0);
    // A run of white space counts as one gap, so the three spaces do not add empty words.
    EXPECT_EQ(words(QStringLiteral("two   words\nthird")), 3);
    EXPECT_EQ(words(QStringLiteral("  \t\r\n ")), 0);
    EXPECT_EQ(words(QStringLiteral("  lead and trail  ")), 3);
    EXPECT_EQ(words(QStringLiteral("one")), 1);
    // Unicode white space and line breaks separate; U+200B does not.
    EXPECT_EQ(words(QStringLiteral("a\u00A0b\u2028c\u2029d\u3000e\u0085f\r\ng")), 7);
    EXPECT_EQ(words(QStringLiteral("a\u200Bb")), 1);
    // Characters, not code units: an emoji with a modifier is one run.
    EXPECT_EQ(words(QStringLiteral("👍🏽 ok")), 2);
    // A space carrying a combining mark is still a space character.
    EXPECT_EQ(words(QStringLiteral("a \u0301b")), 2);
}

// ---- JSON -----------------------------------------------------------------

LastResultRecord fullRecord()
{
    // The three outputs share out the cases: the first has metadata and the longest duration, the
    // second is incomplete with no duration, and the third is truncated with a duration of zero.
    // The selection names the second, so falling back to the first would be noticed.
    auto value = record(3);
    value.nudge = QStringLiteral("Keep it short ✂️");
    value.outputs[0].metadata = displayOnly(fullMetadata());
    value.outputs[0].durationMs = 86'400'000;
    value.outputs[1].incomplete = true;
    value.outputs[2].truncated = true;
    value.outputs[2].durationMs = 0;
    value.selectedResultID = value.outputs[1].id;
    value.clipboardWritten = true;
    return value;
}

TEST(LastResultRecordJson, RoundTrip)
{
    const auto value = fullRecord();
    ASSERT_TRUE(value.isValid());
    const Json json = value;
    // Goes through text as well as the in-memory value, so number formatting and UTF-8 strings are
    // covered too.
    const auto text = json.dump();
    EXPECT_EQ(Json::parse(text).get<LastResultRecord>(), value);

    const auto minimal = record();
    // Covers absent optionals: the nudge, the duration and the metadata.
    EXPECT_EQ(Json(minimal).get<LastResultRecord>(), minimal);
}

TEST(LastResultRecordJson, WrittenForm)
{
    auto value = record();
    value.outputs[0].completedAt = Date(760'000'000.25);
    const Json json = value;

    // Keys come out in alphabetical order because nlohmann::json keeps objects in a sorted map. An
    // absent nudge is left out altogether, not written as null.
    std::vector<std::string> keys;
    for (const auto& item : json.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"clipboardWritten", "completedAt", "groupID", "instruction", "outputs",
                                              "selectedResultID", "source", "stubID"}));
    EXPECT_EQ(json.at("groupID"), "A0000000-0000-0000-0000-000000000001");
    EXPECT_EQ(json.at("completedAt"), 760'000'000.5);

    // Compares the exact text, which fixes upper-case ids, unescaped non-ASCII characters and the
    // omission of absent duration and metadata. The quarter second is exact in binary, so it
    // prints without extra digits.
    EXPECT_EQ(json.at("outputs").at(0).dump(),
              R"({"completedAt":760000000.25,"id":"A0000000-0000-0000-0000-00000000000A","incomplete":false,)"
              R"("targetID":"A0000000-0000-0000-0000-00000000006E","targetName":"Claude · Sonnet",)"
              R"("text":"Rewrite the release notes for «v2».","truncated":false})");
    EXPECT_EQ(json.at("instruction"), Json(value.instruction));

    const Json full = fullRecord();
    EXPECT_EQ(full.at("nudge"), "Keep it short ✂️");
    EXPECT_EQ(full.at("outputs").at(0).at("durationMs"), 86'400'000);
    EXPECT_EQ(full.at("outputs").at(0).at("metadata"),
              Json::parse(R"({"cli":"claude","reportedModel":"claude-sonnet-4","requestedModel":"sonnet"})"));
}

TEST(LastResultRecordJson, UnknownKeysAreIgnored)
{
    const auto value = fullRecord();
    Json json = value;
    // Adds an unknown key at each level: record, output, metadata and instruction. The full record
    // is needed because its first output has metadata to add one to.
    json["futureKey"] = {{"nested", 1}};
    json["outputs"][0]["score"] = 3.5;
    json["outputs"][0]["metadata"]["somethingNew"] = "x";
    json["instruction"]["colour"] = "blue";
    EXPECT_EQ(json.get<LastResultRecord>(), value);
}

TEST(LastResultRecordJson, NullOptionalsReadAsAbsent)
{
    auto value = record();
    Json json = value;
    json["nudge"] = nullptr;
    json["outputs"][0]["metadata"] = nullptr;
    json["outputs"][0]["durationMs"] = nullptr;
    EXPECT_EQ(json.get<LastResultRecord>(), value);
}

TEST(LastResultRecordJson, MissingRequiredKeyThrows)
{
    const Json json = fullRecord();
    for (const char* key : {"groupID", "stubID", "source", "instruction", "outputs", "selectedResultID",
                            "completedAt", "clipboardWritten"}) {
        SCOPED_TRACE(key);
        // A fresh copy for each key, so exactly one is missing. Erased and null are both tried, as
        // null stands for absent only in optional fields. Json::exception is the base of the
        // library's missing-key and wrong-type errors.
        auto broken = json;
        broken.erase(key);
        EXPECT_THROW(broken.get<LastResultRecord>(), Json::exception);
        broken[key] = nullptr;
        EXPECT_THROW(broken.get<LastResultRecord>(), Json::exception);
    }
    for (const char* key : {"id", "targetID", "targetName", "text", "completedAt", "incomplete", "truncated"}) {
        SCOPED_TRACE(key);
        auto broken = json;
        // Uses the last output, so reading has to check more than the first.
        broken["outputs"][2].erase(key);
        EXPECT_THROW(broken.get<LastResultRecord>(), Json::exception);
    }
    auto brokenInstruction = json;
    brokenInstruction["instruction"].erase("updatedAt");
    EXPECT_THROW(brokenInstruction.get<LastResultRecord>(), Json::exception);
}

TEST(LastResultRecordJson, WrongKindsThrow)
{
    const Json json = fullRecord();
    // Replaces one value in a copy and reports whether decodeJson gave nothing. The untouched JSON
    // stays valid for the next case.
    const auto throwsWith = [&](const Json::json_pointer& pointer, const Json& replacement) {
        auto broken = json;
        broken[pointer] = replacement;
        return decodeJson<LastResultRecord>(broken) == std::nullopt;
    };
    EXPECT_TRUE(throwsWith(Json::json_pointer("/clipboardWritten"), 1));
    EXPECT_TRUE(throwsWith(Json::json_pointer("/clipboardWritten"), "true"));
    EXPECT_TRUE(throwsWith(Json::json_pointer("/outputs"), Json::object()));
    EXPECT_TRUE(throwsWith(Json::json_pointer("/outputs/0"), "output"));
    EXPECT_TRUE(throwsWith(Json::json_pointer("/nudge"), 5));
    EXPECT_TRUE(throwsWith(Json::json_pointer("/source"), Json::array()));
    EXPECT_TRUE(throwsWith(Json::json_pointer("/completedAt"), "760000000"));
    EXPECT_TRUE(throwsWith(Json::json_pointer("/groupID"), "{A0000000-0000-0000-0000-000000000001}"));
    EXPECT_TRUE(throwsWith(Json::json_pointer("/outputs/0/incomplete"), 0));
    EXPECT_TRUE(throwsWith(Json::json_pointer("/outputs/0/durationMs"), 1.5));
    EXPECT_TRUE(throwsWith(Json::json_pointer("/outputs/0/durationMs"), "5"));
    // A whole number, but above the largest signed 64-bit value (about 9.22e18), so it is refused
    // instead of being wrapped or clamped.
    EXPECT_TRUE(throwsWith(Json::json_pointer("/outputs/0/durationMs"), 1e19));
    EXPECT_TRUE(throwsWith(Json::json_pointer("/outputs/0/metadata"), "claude"));
    EXPECT_TRUE(throwsWith(Json::json_pointer("/outputs/0/metadata/reportedModel"), 4));
    EXPECT_FALSE(decodeJson<LastResultRecord>(Json::array()));
    EXPECT_FALSE(decodeJson<LastResultRecord>(Json()));
}

TEST(LastResultRecordJson, DurationReadsExactWholeNumbers)
{
    Json json = record();
    const auto durationOf = [&](const Json& number) {
        json["outputs"][0]["durationMs"] = number;
        return json.get<LastResultRecord>().outputs[0].durationMs;
    };
    // A floating-point number is accepted if it has no fraction, unlike 1.5 above.
    EXPECT_EQ(durationOf(5.0), 5);
    EXPECT_EQ(durationOf(Json::parse("0.5e1")), 5);
    EXPECT_EQ(durationOf(-1), -1);  // read as written; isValid refuses it
    // This is 2^53 + 1, which a double cannot hold and would round to ...992. It passes only if
    // integers are read without going through double.
    EXPECT_EQ(durationOf(Json::parse("9007199254740993")), 9'007'199'254'740'993);
}

TEST(LastResultRecordJson, LowerCaseIdentifiersAreRead)
{
    Json json = record();
    // Ids are written in upper case but read in either case, and both forms compare equal.
    json["stubID"] = "a0000000-0000-0000-0000-000000000002";
    EXPECT_EQ(json.get<LastResultRecord>().stubID, uuid(2));
}

TEST(LastResultRecordJson, ReadingDoesNotValidate)
{
    Json json = record();
    // An empty list and an empty source have the right types, so reading succeeds and the record
    // comes back invalid. Code that loads records must therefore call isValid itself.
    json["outputs"] = Json::array();
    json["source"] = "";
    const auto read = json.get<LastResultRecord>();
    EXPECT_TRUE(read.outputs.isEmpty());
    EXPECT_FALSE(read.isValid());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
