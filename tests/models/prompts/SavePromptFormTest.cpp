/*
 * Checks the model behind a form that saves a text as a recipe: its source, the slots it can be
 * pinned to, and the form's own state. Helpers build values with fresh identities and count signal
 * emissions, so each test drives the setters in order and then compares stored values and counts.
 * Validation reads the current name, text, topic and source provenance and returns an issue
 * without storing it; a test that wants it kept passes it to setIssue. Slot suggestions depend on
 * two separate inputs, the bindings and the flag saying they have loaded. The order of calls
 * inside a test matters, because counts accumulate and an edit can clear earlier state.
 */
#include "models/prompts/SavePromptForm.h"

#include "foundation/Text.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

#include <thread>

namespace scrivlet {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// RecipeStoreIssue and not in the unnamed one below. It prints the kind alone: two issues of one
// kind with different details look identical in a failure message even though they compare
// unequal.
void PrintTo(const RecipeStoreIssue& issue, std::ostream* os)
{
    *os << "RecipeStoreIssue(" << static_cast<int>(issue.kind()) << ")";
}

namespace {
namespace SCRIVLET_FILE_LOCAL {

// Dereferences the parsed result without a check, so pass only text that RecipeSlot accepts, such
// as "1" or "A".
RecipeSlot slot(const char* text)
{
    return *RecipeSlot::fromRawValue(QString::fromLatin1(text));
}

// Each call generates new identities, so two bindings for the same slot are different values. A
// test that needs equal bindings has to keep one and copy it.
RecipeSlotBinding binding(const char* text)
{
    return RecipeSlotBinding{Uuid::generate(), slot(text), Uuid::generate(), Uuid::generate()};
}

// Makes one binding per character, in the order written: "12" gives a binding for slot 1 followed
// by one for slot 2. An empty string gives an empty list.
QList<RecipeSlotBinding> bindings(const QString& slots)
{
    QList<RecipeSlotBinding> list;
    for (const QChar character : slots) {
        // The temporary byte array lives until the end of the full expression, so the pointer
        // stays valid while binding() reads it.
        list.append(binding(QString(character).toLatin1().constData()));
    }
    return list;
}

QString repeated(QStringView unit, qsizetype count)
{
    return unit.toString().repeated(count);
}

// The label is fixed and the flag is false. Two calls with the same text therefore give equal
// sources, and a need for acknowledgement can come from the provenance alone.
SavePromptSource source(QString text, std::optional<RecipeProvenance> provenance = std::nullopt)
{
    return SavePromptSource(std::move(text), std::move(provenance), QStringLiteral("Palette output"), false);
}

RecipeProvenance provenance(bool isPartial, bool isTruncated)
{
    RecipeProvenance provenance;
    // A source kind is needed for the provenance to pass validation; without one the form reports
    // invalidProvenance, whatever the two flags say.
    provenance.sourceKind = QStringLiteral("paletteOutput");
    provenance.isPartial = isPartial;
    provenance.isTruncated = isTruncated;
    return provenance;
}

// The identities are new on each call, so a test for equal snapshots must reuse a single result.
RecipeStoreSnapshot snapshot()
{
    RecipeStoreSnapshot snapshot;
    snapshot.recipe = Recipe{Uuid::generate(), QStringLiteral("Pinned"), false, Date(1.0), Date(2.0)};
    snapshot.revision.id = Uuid::generate();
    // Ties the revision to the recipe made above, so the pair is consistent.
    snapshot.revision.recipeID = snapshot.recipe.id;
    snapshot.revision.templateText = QStringLiteral("Prompt");
    snapshot.revision.contentKind = RecipeContentKind::LiteralPrompt;
    return snapshot;
}

// Counts the emissions of one signal.
template <class Signal>
std::shared_ptr<int> count(SavePromptForm& form, Signal signal)
{
    // The counter is shared between the caller and the connected lambda, so it stays alive for as
    // long as either needs it. Form and test run on one thread, so the slot is called directly and
    // the count is up to date as soon as a setter returns.
    auto counter = std::make_shared<int>(0);
    QObject::connect(&form, signal, &form, [counter] { ++*counter; });
    return counter;
}

// Faults in the name arrive wrapped this way, while faults in the text, topic or provenance arrive
// through content() below. The expectations depend on the right wrapper as well as the right inner
// issue.
RecipeStoreIssue validation(RecipeValidationIssue issue)
{
    return RecipeStoreIssue::validation(issue);
}

RecipeStoreIssue content(RecipeContentIssue issue)
{
    return RecipeStoreIssue::content(issue);
}

// Source ---------------------------------------------------------------------

TEST(SavePromptSource, AcknowledgementComesFromTheFlagOrTheProvenance)
{
    // Either the explicit flag or one of the provenance's partial and truncated marks is enough. A
    // provenance with neither mark asks for nothing, so its mere presence must not count.
    EXPECT_FALSE(SavePromptSource(QStringLiteral("t"), std::nullopt, QString(), false).requiresAcknowledgement());
    EXPECT_TRUE(SavePromptSource(QStringLiteral("t"), std::nullopt, QString(), true).requiresAcknowledgement());
    EXPECT_FALSE(SavePromptSource(QStringLiteral("t"), provenance(false, false), QString(), false)
                     .requiresAcknowledgement());
    EXPECT_TRUE(SavePromptSource(QStringLiteral("t"), provenance(false, true), QString(), false)
                    .requiresAcknowledgement());
    EXPECT_TRUE(SavePromptSource(QStringLiteral("t"), provenance(true, false), QString(), false)
                    .requiresAcknowledgement());
}

TEST(SavePromptSource, BoundedLabelDropsNulAndCutsAtAScalar)
{
    const QString nul(QChar(u'\0'));
    EXPECT_EQ(SavePromptSource::boundedLabel(nul + QStringLiteral("Co") + nul + QStringLiteral("dex") + nul),
              QStringLiteral("Codex"));
    // The limit is 512 bytes of UTF-8, so 600 one-byte letters keep the first 512.
    EXPECT_EQ(SavePromptSource::boundedLabel(repeated(u"a", 600)), repeated(u"a", 512));
    // 170 three-byte characters make 510 bytes; the 171st would make 513.
    EXPECT_EQ(SavePromptSource::boundedLabel(repeated(u"\u20AC", 200)), repeated(u"\u20AC", 170));
    EXPECT_EQ(SavePromptSource::boundedLabel(QString()), QString());
    // NUL takes no room.
    EXPECT_EQ(SavePromptSource::boundedLabel(repeated(QStringLiteral("a") + nul, 512) + QStringLiteral("b")),
              repeated(u"a", 512));
}

TEST(SavePromptSource, BoundedLabelStopsAtTheFirstScalarThatDoesNotFit)
{
    // One scalar of four UTF-8 bytes, held as two UTF-16 units. After 510 letters it would reach
    // 514 bytes, so it is dropped whole and two bytes stay unused; 128 of them fill the 512 bytes
    // exactly.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // A surrogate pair is never split.
    EXPECT_EQ(SavePromptSource::boundedLabel(repeated(u"a", 510) + emoji), repeated(u"a", 510));
    EXPECT_EQ(SavePromptSource::boundedLabel(repeated(emoji, 129)), repeated(emoji, 128));
    // A later, shorter scalar is not tried once one did not fit.
    EXPECT_EQ(SavePromptSource::boundedLabel(repeated(u"a", 511) + QStringLiteral("\u00E9b")), repeated(u"a", 511));
    // The cut may fall inside a character: a base letter keeps, its accent goes.
    EXPECT_EQ(SavePromptSource::boundedLabel(repeated(u"a", 511) + QStringLiteral("e\u0301")),
              repeated(u"a", 511) + QStringLiteral("e"));
}

// Slots ----------------------------------------------------------------------

TEST(SavePromptSlots, OfferedFromOneToNineThenZeroThenLetters)
{
    // Joining the raw values checks the order and the number of slots in one comparison: a
    // missing, repeated or misplaced slot changes the string.
    QString order;
    for (const RecipeSlot& slot : SavePromptSlots::ordered()) {
        order += slot.rawValue();
    }
    EXPECT_EQ(order, QStringLiteral("1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
}

TEST(SavePromptSlots, FirstUnusedFollowsTheOfferedOrder)
{
    EXPECT_EQ(SavePromptSlots::firstUnused({}), slot("1"));
    EXPECT_EQ(SavePromptSlots::firstUnused(bindings(QStringLiteral("123456789"))), slot("0"));
    EXPECT_EQ(SavePromptSlots::firstUnused(bindings(QStringLiteral("1234567890"))), slot("A"));
    EXPECT_EQ(SavePromptSlots::firstUnused(bindings(QStringLiteral("1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ"))),
              std::nullopt);
    // The order of the bindings does not matter. The search walks the offered order, so with A and
    // 0 taken the answer is still 1.
    EXPECT_EQ(SavePromptSlots::firstUnused(bindings(QStringLiteral("A0"))), slot("1"));
    EXPECT_EQ(SavePromptSlots::firstUnused(bindings(QStringLiteral("1234567890ABCDEFGHIJKLMNOPQRSTUVWXY"))),
              slot("Z"));
}

// Form -----------------------------------------------------------------------

TEST(SavePromptForm, StartsFromTheSource)
{
    SavePromptForm form(source(QStringLiteral("Captured text")));
    EXPECT_EQ(form.text(), QStringLiteral("Captured text"));
    EXPECT_EQ(form.source(), source(QStringLiteral("Captured text")));
    EXPECT_TRUE(form.name().isEmpty());
    EXPECT_TRUE(form.topic().isEmpty());
    EXPECT_FALSE(form.isFavorite());
    EXPECT_FALSE(form.acknowledgesPartial());
    EXPECT_EQ(form.selectedSlot(), std::nullopt);
    EXPECT_EQ(form.issue(), std::nullopt);
    EXPECT_EQ(form.notice(), std::nullopt);
    EXPECT_FALSE(form.isPending());
    EXPECT_EQ(form.savedSnapshot(), std::nullopt);
    EXPECT_TRUE(form.bindings().isEmpty());
    EXPECT_EQ(form.bindingsIssue(), std::nullopt);
    EXPECT_FALSE(form.bindingsLoaded());
    EXPECT_FALSE(form.assignmentConfirmation().has_value());
    // With no bindings, slot 1 would be free, yet nothing is suggested because the list has not
    // been marked as loaded.
    EXPECT_EQ(form.suggestedSlot(), std::nullopt);
    // Two forms never share an identity or a load stamp.
    SavePromptForm other(source(QStringLiteral("Captured text")));
    EXPECT_NE(form.id(), other.id());
    EXPECT_NE(form.bindingsRequestID(), other.bindingsRequestID());
    EXPECT_NE(form.id(), form.bindingsRequestID());
}

TEST(SavePromptForm, ValidationIssues)
{
    SavePromptForm form(source(QStringLiteral("Prompt")));
    EXPECT_EQ(form.validationIssue(), validation(RecipeValidationIssue::blankName()));
    // One letter over the limit of 80; the issue carries the limit and not the length found.
    form.setName(repeated(u"n", 81));
    EXPECT_EQ(form.validationIssue(), validation(RecipeValidationIssue::nameTooManyGraphemes(80)));
    // From here on the name passes, so the faults of the text and topic below can show. Spaces
    // around a name do not make it fail.
    form.setName(QStringLiteral("  Name  "));
    EXPECT_EQ(form.validationIssue(), std::nullopt);

    form.setText(QString());
    EXPECT_EQ(form.validationIssue(), content(RecipeContentIssue::emptyLiteral()));
    // One byte over the limit of 262,144. The next size case uses two-byte characters, 131,072 × 2
    // = 262,144, which shows that the limit counts UTF-8 bytes and is inclusive.
    form.setText(repeated(u"x", 262'145));
    EXPECT_EQ(form.validationIssue(), content(RecipeContentIssue::literalTooManyBytes(262'144)));
    form.setText(repeated(u"\u00E9", 131'072));  // 262,144 bytes
    EXPECT_EQ(form.validationIssue(), std::nullopt);
    form.setText(QStringLiteral("a") + QChar(u'\0'));
    EXPECT_EQ(form.validationIssue(), content(RecipeContentIssue::literalContainsNUL()));
    // Saved unchanged: white space alone is a prompt.
    form.setText(QStringLiteral("   "));
    EXPECT_EQ(form.validationIssue(), std::nullopt);

    // The limit of 128 is inclusive too: 129 letters fail and 128 pass.
    form.setTopic(repeated(u"t", 129));
    EXPECT_EQ(form.validationIssue(), content(RecipeContentIssue::invalidTopic()));
    form.setTopic(repeated(u"t", 128));
    EXPECT_EQ(form.validationIssue(), std::nullopt);
}

TEST(SavePromptForm, TheNameIsReportedBeforeTheText)
{
    // The empty text is a fault of its own, so each expectation below shows the name's issue
    // winning while both are present.
    SavePromptForm form(source(QString()));
    form.setName(repeated(u"n", 81));
    EXPECT_EQ(form.validationIssue(), validation(RecipeValidationIssue::nameTooManyGraphemes(80)));
    form.setName(QStringLiteral("a") + QChar(u'\0'));
    EXPECT_EQ(form.validationIssue(), validation(RecipeValidationIssue::nameContainsNUL()));
}

// "Recipe name cannot be empty." goes once a name is typed; a refusal that is
// not about the name stays.
TEST(SavePromptForm, ANameIssueGoesOnceTheNamePasses)
{
    SavePromptForm form(source(QStringLiteral("Prompt")));
    // Validation does not store its result, so the issue has to be set by hand before the edits
    // can clear it.
    form.setIssue(form.validationIssue());
    ASSERT_EQ(form.issue(), validation(RecipeValidationIssue::blankName()));
    // A single space is still a blank name, so the edit changes the name but leaves the issue
    // standing.
    form.setName(QStringLiteral(" "));
    EXPECT_EQ(form.issue(), validation(RecipeValidationIssue::blankName()));
    form.setName(QStringLiteral("Notes"));
    EXPECT_EQ(form.issue(), std::nullopt);

    // The new name is valid as well, but a slot conflict is not a matter of the name and so must
    // survive the edit.
    form.setIssue(RecipeStoreIssue::slotConflict());
    form.setName(QStringLiteral("Other notes"));
    EXPECT_EQ(form.issue(), RecipeStoreIssue::slotConflict());
}

TEST(SavePromptForm, TheTopicIsNeverTrimmed)
{
    SavePromptForm form(source(QStringLiteral("Prompt")));
    form.setName(QStringLiteral("Name"));
    // Empty means no topic; spaces are a topic and are checked as they are.
    form.setTopic(QString());
    EXPECT_EQ(form.validationIssue(), std::nullopt);
    form.setTopic(repeated(u" ", 128));
    EXPECT_EQ(form.validationIssue(), std::nullopt);
    // This is the telling case: if the topic were trimmed, 129 spaces would become empty, count as
    // no topic and pass.
    form.setTopic(repeated(u" ", 129));
    EXPECT_EQ(form.validationIssue(), content(RecipeContentIssue::invalidTopic()));
}

TEST(SavePromptForm, TheSourceProvenanceIsValidated)
{
    RecipeProvenance invalid;  // no source kind
    SavePromptForm form(source(QStringLiteral("Prompt"), invalid));
    form.setName(QStringLiteral("Name"));
    EXPECT_EQ(form.validationIssue(), content(RecipeContentIssue::invalidProvenance()));

    // A provenance that cannot be written at all is an unrepresentable value.
    RecipeProvenance unencodable = provenance(false, false);
    // A lone high surrogate has no valid UTF-8 form, so the label cannot be encoded. The failure
    // is reported as a storage issue and not as invalidProvenance.
    unencodable.sourceLabel = QString(QChar(0xD800));
    SavePromptForm broken(source(QStringLiteral("Prompt"), unencodable));
    broken.setName(QStringLiteral("Name"));
    EXPECT_EQ(broken.validationIssue(),
              RecipeStoreIssue::storageFailure({StorageIssue::Operation::Write,
                                                StorageIssue::Reason::UnrepresentableValue}));
}

TEST(SavePromptForm, ValidationChangesNothing)
{
    SavePromptForm form(source(QString()));
    int notifications = 0;
    // The braced list needs a single element type, which works because these signals share one
    // signature. A signal with parameters would have to be connected separately.
    for (auto signal : {&SavePromptForm::issueChanged, &SavePromptForm::noticeChanged, &SavePromptForm::nameChanged,
                        &SavePromptForm::textChanged}) {
        QObject::connect(&form, signal, &form, [&] { ++notifications; });
    }
    // The blank name and empty text give validation something to report, so the unchanged issue
    // and zero count below are not down to a valid form.
    EXPECT_TRUE(form.validationIssue().has_value());
    EXPECT_EQ(form.issue(), std::nullopt);
    EXPECT_EQ(notifications, 0);
}

TEST(SavePromptForm, AcknowledgementCoversOnlyTheExactText)
{
    SavePromptForm form(source(QStringLiteral("Partial output"), provenance(true, false)));
    const auto acknowledged = count(form, &SavePromptForm::acknowledgesPartialChanged);
    const auto textChanges = count(form, &SavePromptForm::textChanged);
    form.setAcknowledgesPartial(true);

    // Assigning the same text is no edit: it emits nothing and keeps the acknowledgement.
    form.setText(QStringLiteral("Partial output"));
    EXPECT_TRUE(form.acknowledgesPartial());
    EXPECT_EQ(*textChanges, 0);

    // A change of one letter's case withdraws the acknowledgement. That is its second emission,
    // after the one from setting it above.
    form.setText(QStringLiteral("Partial outpuT"));
    EXPECT_FALSE(form.acknowledgesPartial());
    EXPECT_EQ(*textChanges, 1);
    EXPECT_EQ(*acknowledged, 2);

    // Restoring the text needs a new acknowledgement.
    form.setText(QStringLiteral("Partial output"));
    EXPECT_FALSE(form.acknowledgesPartial());
    EXPECT_EQ(*acknowledged, 2);
}

TEST(SavePromptForm, DecomposedAccentsAreADifferentText)
{
    // The two spellings look the same on screen but differ in code units: one is U+00E9, the other
    // is e followed by U+0301. Text is compared without normalization, so the swap counts as an
    // edit and the new spelling is stored as given.
    SavePromptForm form(source(QStringLiteral("caf\u00E9")));
    form.setAcknowledgesPartial(true);
    form.setText(QStringLiteral("cafe\u0301"));
    EXPECT_FALSE(form.acknowledgesPartial());
    EXPECT_EQ(form.text(), QStringLiteral("cafe\u0301"));
}

TEST(SavePromptForm, EqualAssignmentsDoNotNotify)
{
    SavePromptForm form(source(QStringLiteral("Prompt")));
    const auto names = count(form, &SavePromptForm::nameChanged);
    const auto slots = count(form, &SavePromptForm::selectedSlotChanged);
    const auto issues = count(form, &SavePromptForm::issueChanged);
    const auto pins = count(form, &SavePromptForm::bindingsChanged);
    const auto snapshots = count(form, &SavePromptForm::savedSnapshotChanged);
    const auto notices = count(form, &SavePromptForm::noticeChanged);

    form.setName(QStringLiteral("A"));
    form.setName(QStringLiteral("A"));
    EXPECT_EQ(*names, 1);

    form.setSelectedSlot(slot("3"));
    form.setSelectedSlot(slot("3"));
    // Clearing is a change too, so the slot count is two: one for choosing 3, none for choosing it
    // again, one for clearing it.
    form.setSelectedSlot(std::nullopt);
    EXPECT_EQ(*slots, 2);

    form.setIssue(RecipeStoreIssue::slotConflict());
    form.setIssue(RecipeStoreIssue::slotConflict());
    // A different issue notifies once and its repeat does not, giving two in all with the slot
    // conflict before it.
    form.setIssue(RecipeStoreIssue::validation(RecipeValidationIssue::nameTooManyBytes(320)));
    form.setIssue(RecipeStoreIssue::validation(RecipeValidationIssue::nameTooManyBytes(320)));
    EXPECT_EQ(*issues, 2);

    const QList<RecipeSlotBinding> list = bindings(QStringLiteral("12"));
    form.setBindings(list);
    // A separate list object with the same contents is still equal, so the comparison goes by
    // value. The next list covers the same slots under new identities and does notify.
    form.setBindings(QList<RecipeSlotBinding>(list));
    EXPECT_EQ(*pins, 1);
    form.setBindings(bindings(QStringLiteral("12")));  // new identities
    EXPECT_EQ(*pins, 2);

    const RecipeStoreSnapshot saved = snapshot();
    form.setSavedSnapshot(saved);
    form.setSavedSnapshot(saved);
    EXPECT_EQ(*snapshots, 1);

    // No notice and an empty notice are different values.
    form.setNotice(QString());
    form.setNotice(QString());
    form.setNotice(std::nullopt);
    EXPECT_EQ(*notices, 2);
}

TEST(SavePromptForm, AConfirmationNotifiesOnEveryAssignment)
{
    SavePromptForm form(source(QStringLiteral("Prompt")));
    const auto confirmations = count(form, &SavePromptForm::assignmentConfirmationChanged);
    // The confirmation is the exception to the rule of the previous test: its setter does not
    // compare. Two identical values and then two clears give four emissions, so receivers must
    // cope with a signal that brings no change.
    const SavePromptForm::AssignmentConfirmation confirmation{Uuid::generate(), slot("4"), binding("4"), snapshot()};
    form.setAssignmentConfirmation(confirmation);
    form.setAssignmentConfirmation(confirmation);
    form.setAssignmentConfirmation(std::nullopt);
    form.setAssignmentConfirmation(std::nullopt);
    EXPECT_EQ(*confirmations, 4);
}

TEST(SavePromptForm, SuggestedSlotOnlyOnceThePinsAreLoaded)
{
    SavePromptForm form(source(QStringLiteral("Prompt")));
    // Bindings alone do not unlock a suggestion. The same list yields slot 4 once the loaded flag
    // is set, with no need to assign it again.
    form.setBindings(bindings(QStringLiteral("123")));
    EXPECT_EQ(form.suggestedSlot(), std::nullopt);
    form.setBindingsLoaded(true);
    EXPECT_EQ(form.suggestedSlot(), slot("4"));
    // With all 36 slots taken there is nothing to suggest, the same result as before loading; the
    // loaded flag tells the two apart.
    form.setBindings(bindings(QStringLiteral("1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ")));
    EXPECT_EQ(form.suggestedSlot(), std::nullopt);
    form.setBindings({});
    EXPECT_EQ(form.suggestedSlot(), slot("1"));
    // The suggestion follows the flag both ways: clearing it hides slot 1 although the empty list
    // is unchanged.
    form.setBindingsLoaded(false);
    EXPECT_EQ(form.suggestedSlot(), std::nullopt);
}

TEST(SavePromptFormDeathTest, RefusesUseOffTheMainThread)
{
    SavePromptForm form(source(QStringLiteral("Prompt")));
    // The statement runs in a child process, so the abort does not end the test run. The thread is
    // joined inside it so the child waits for the setter to run, and the message is matched
    // against what the child writes to standard error.
    EXPECT_DEATH(std::thread([&] { form.setName(QStringLiteral("x")); }).join(), "called off the main thread");
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
