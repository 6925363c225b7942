/*
 * Tests the instruction editor at two levels. The form is driven directly: fields are set,
 * attemptSave() either returns a finished instruction or turns the error lines on, and a fake
 * clock makes the dates exact. The sheet is driven through SheetHarness, which shows it in a
 * window, sends it mouse and key events, and collects what its save and cancel callbacks receive.
 * Form tests therefore pin the validation, trimming and identity rules, while sheet tests pin
 * which key or click reaches which outcome and that the text editor alters no characters on the
 * way.
 */
#include "components/InstructionEditorForm.h"
#include "components/InstructionEditorView.h"
#include "components/KitText.h"
#include "components/StyledButton.h"

#include "KitTesting.h"
#include "support/FakeClock.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

// The messages are spelled out here instead of being read from the form, so a change of wording
// there fails these tests until both agree.
const QString kNameEmpty = QStringLiteral("Name cannot be empty.");
const QString kTextEmpty = QStringLiteral("Instruction text cannot be empty.");
const QString kNameLimit = QStringLiteral("Name must be plain text up to 512 UTF-8 bytes.");
const QString kTextLimit = QStringLiteral("Instruction text must be plain text up to 65,536 UTF-8 bytes.");

// Each call generates a new id, so a test that compares identities has to hold on to one result.
// The two dates differ by 100, which lets a mix-up of created and updated show.
ImprovementInstruction existingInstruction()
{
    return ImprovementInstruction{Uuid::generate(), QStringLiteral("Tighten"), QStringLiteral("Make it shorter."),
                                  Date(700'000'000.0), Date(700'000'100.0)};
}

TEST(InstructionEditorForm, ErrorsShowOnlyAfterTheFirstSaveAndThenFollowTheFields)
{
    test::FakeClock clock;
    InstructionEditorForm form(std::nullopt, clock);
    EXPECT_EQ(form.title(), QStringLiteral("New Instruction"));
    // Save starts enabled although both fields are empty, because it is the first attempt that
    // brings the errors out.
    EXPECT_TRUE(form.isSaveEnabled());
    EXPECT_EQ(form.nameError(), std::nullopt);

    // This failed attempt switches validation on. From here on each setter is expected to refresh
    // the errors and the Save state without another attempt.
    EXPECT_EQ(form.attemptSave(), std::nullopt);
    EXPECT_EQ(form.nameError(), kNameEmpty);
    EXPECT_EQ(form.textError(), kTextEmpty);
    EXPECT_FALSE(form.isSaveEnabled());

    form.setName(QStringLiteral("Clearer"));
    EXPECT_EQ(form.nameError(), std::nullopt);
    // The name is fine now, but the text is still empty, and one bad field is enough to hold Save
    // back.
    EXPECT_FALSE(form.isSaveEnabled());
    form.setInstructionText(QStringLiteral(" \t\n"));
    EXPECT_EQ(form.textError(), kTextEmpty);
    form.setInstructionText(QStringLiteral("Say it plainly."));
    EXPECT_TRUE(form.isSaveEnabled());
    // Validation stays on: clearing a field shows its line again.
    form.setName(QString());
    EXPECT_EQ(form.nameError(), kNameEmpty);
}

TEST(InstructionEditorForm, FieldsAreCheckedForBlanknessLimitsAndNul)
{
    // One pair of field values with the errors expected for it. An empty optional means that the
    // field is expected to pass, and `what` names the case in a failure.
    struct Case {
        const char* what;
        QString name;
        QString text;
        std::optional<QString> nameError;
        std::optional<QString> textError;
    };
    // Fills the field that is not under test, so that only the other one can fail.
    const QString ok = QStringLiteral("ok");
    // The NUL stands between two letters, so the value is not blank and the limit message is the
    // one expected.
    const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    // Limits count UTF-8 bytes after trimming. 511 letters and an é are 512 characters but 513
    // bytes, so they are refused. Two spaces, 512 letters and a line break are 515 characters, but
    // 512 bytes remain once trimmed, so they pass.
    const std::vector<Case> cases = {
        {"spaces, tabs and line breaks", QStringLiteral(" \t\r\n\u2028\u00A0"), ok, kNameEmpty, std::nullopt},
        {"a name of 512 bytes", QString(512, u'n'), ok, std::nullopt, std::nullopt},
        {"a name of 513 bytes", QString(513, u'n'), ok, kNameLimit, std::nullopt},
        {"511 bytes and a 2-byte letter", QString(511, u'n') + QStringLiteral("é"), ok, kNameLimit, std::nullopt},
        {"outer spaces do not count", QStringLiteral("  ") + QString(512, u'n') + QStringLiteral("\n"), ok,
         std::nullopt, std::nullopt},
        {"NUL in the name", nul, ok, kNameLimit, std::nullopt},
        {"a text of 65,536 bytes", ok, QString(65'536, u't'), std::nullopt, std::nullopt},
        {"a text of 65,537 bytes", ok, QString(65'537, u't'), std::nullopt, kTextLimit},
        {"NUL in the text", ok, nul, std::nullopt, kTextLimit},
        {"both blank", QString(), QStringLiteral("\n"), kNameEmpty, kTextEmpty},
    };
    for (const Case& c : cases) {
        // A new form for each case, since validation stays on after a failed save and would carry
        // over.
        InstructionEditorForm form(std::nullopt);
        form.setName(c.name);
        form.setInstructionText(c.text);
        const bool valid = !c.nameError && !c.textError;
        // The attempt has to come before the error checks: until the first one the form reports no
        // errors, even for bad fields.
        EXPECT_EQ(form.attemptSave().has_value(), valid) << c.what;
        EXPECT_EQ(form.nameError(), c.nameError) << c.what;
        EXPECT_EQ(form.textError(), c.textError) << c.what;
        EXPECT_EQ(form.isSaveEnabled(), valid) << c.what;
    }
}

TEST(InstructionEditorForm, SavingHandsBackTrimmedFieldsWithTheRightIdentity)
{
    // Later than both dates of the existing instruction, so a date taken from the clock cannot be
    // confused with one carried over.
    test::FakeClock clock(Date(800'000'000.0));
    const ImprovementInstruction existing = existingInstruction();

    InstructionEditorForm edit(existing, clock);
    EXPECT_EQ(edit.title(), QStringLiteral("Edit Instruction"));
    EXPECT_EQ(edit.name(), existing.name);
    edit.setName(QStringLiteral("  Keep   inner  spaces \t"));
    // Trimming works on the text as a whole, not line by line: the blank line and the indent
    // before "second line" survive, while the outer line breaks and trailing spaces go.
    edit.setInstructionText(QStringLiteral("\nFirst line\n\n  second line  \n"));
    const std::optional<ImprovementInstruction> edited = edit.attemptSave();
    ASSERT_TRUE(edited);
    // An edit keeps the id and the creation date; only the update date moves to the clock's time.
    EXPECT_EQ(edited->id, existing.id);
    EXPECT_EQ(edited->createdAt, existing.createdAt);
    EXPECT_EQ(edited->updatedAt, Date(800'000'000.0));
    EXPECT_EQ(edited->name, QStringLiteral("Keep   inner  spaces"));
    EXPECT_EQ(edited->instructionText, QStringLiteral("First line\n\n  second line"));

    InstructionEditorForm create(std::nullopt, clock);
    // The same name and text as the existing instruction, to show that equal content does not lead
    // to a shared id.
    create.setName(existing.name);
    create.setInstructionText(existing.instructionText);
    const std::optional<ImprovementInstruction> first = create.attemptSave();
    // Saving the same new form twice yields two ids, so a caller that stores both results ends up
    // with two instructions.
    const std::optional<ImprovementInstruction> second = create.attemptSave();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, existing.id);
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(first->createdAt, Date(800'000'000.0));
    EXPECT_EQ(first->updatedAt, Date(800'000'000.0));
}

// The sheet in a shown window, recording what it hands back.
struct SheetHarness {
    // The callbacks capture `this`, so a harness has to stay where it was built and must not be
    // copied or moved.
    explicit SheetHarness(std::optional<ImprovementInstruction> existing = std::nullopt,
                          Appearance appearance = Appearance::Light)
        : kit(appearance, 0)
    {
        // Adding the sheet to the window's layout hands it to the window, which deletes it. Inside
        // the save callback `this->saved` is needed because the parameter hides the member of the
        // same name.
        sheet = kit.add(new InstructionEditorView(
            std::move(existing), [this](const ImprovementInstruction& saved) { this->saved.push_back(saved); },
            [this] { ++cancels; }, clock));
        kit.window().show();
        test::drainPostedEvents();
    }

    // Declared before the window, so it is destroyed after the window and the sheet that was given
    // it.
    test::FakeClock clock;
    test::KitWindow kit;
    InstructionEditorView* sheet;
    // A list rather than a single value, so a save that fires twice is noticed.
    std::vector<ImprovementInstruction> saved;
    int cancels = 0;
};

TEST(InstructionEditorView, SaveShowsTheErrorLinesAndStaysDisabledUntilBothFieldsAreFilled)
{
    SheetHarness h;
    EXPECT_TRUE(h.sheet->saveButton()->isEnabled());
    EXPECT_TRUE(h.sheet->nameError()->isHidden());

    QTest::mouseClick(h.sheet->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(h.saved.empty());
    EXPECT_FALSE(h.sheet->nameError()->isHidden());
    EXPECT_EQ(h.sheet->nameError()->text(), kNameEmpty);
    EXPECT_FALSE(h.sheet->textError()->isHidden());
    EXPECT_FALSE(h.sheet->saveButton()->isEnabled());

    QTest::keyClicks(h.sheet->nameField(), QStringLiteral("  Clearer "));
    EXPECT_TRUE(h.sheet->nameError()->isHidden());
    EXPECT_FALSE(h.sheet->saveButton()->isEnabled());
    // Return, the default action, does nothing while Save is disabled.
    QTest::keyClick(h.sheet->nameField(), Qt::Key_Return);
    EXPECT_TRUE(h.saved.empty());

    h.sheet->textEditor()->setFocus();
    QTest::keyClicks(h.sheet->textEditor(), QStringLiteral("Say it"));
    QTest::keyClick(h.sheet->textEditor(), Qt::Key_Return);  // a new line, not Save
    QTest::keyClicks(h.sheet->textEditor(), QStringLiteral("plainly. "));
    // Both fields were already filled when Return was typed in the editor, so Save was enabled and
    // the empty list shows that the key really stayed in the text.
    EXPECT_TRUE(h.saved.empty());
    EXPECT_TRUE(h.sheet->saveButton()->isEnabled());

    // The same key in the name field does save. The typed outer spaces are trimmed from both
    // values.
    QTest::keyClick(h.sheet->nameField(), Qt::Key_Return);
    ASSERT_EQ(h.saved.size(), 1u);
    EXPECT_EQ(h.saved[0].name, QStringLiteral("Clearer"));
    EXPECT_EQ(h.saved[0].instructionText, QStringLiteral("Say it\nplainly."));
    EXPECT_EQ(h.cancels, 0);
}

// Return presses the button that has the keys, as Space does, and in the
// name field it saves: Return on Cancel never saves the edit.
TEST(InstructionEditorView, ReturnPressesTheButtonWithTheKeysElseSave)
{
    enum class Outcome { Saved, Cancelled, Nothing };
    const struct {
        const char* name;
        // Finds the control in whichever sheet it is given, because each run below builds a new
        // one. Lambdas without captures convert to this plain function pointer.
        QWidget* (*reach)(InstructionEditorView&);
        Outcome onReturn;
        Outcome onSpace;
    } controls[] = {
        {"Cancel", [](InstructionEditorView& sheet) -> QWidget* { return sheet.cancelButton(); }, Outcome::Cancelled,
         Outcome::Cancelled},
        {"Save", [](InstructionEditorView& sheet) -> QWidget* { return sheet.saveButton(); }, Outcome::Saved,
         Outcome::Saved},
        {"Name", [](InstructionEditorView& sheet) -> QWidget* { return sheet.nameField(); }, Outcome::Saved,
         Outcome::Nothing},
    };
    for (const auto& control : controls) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
            SCOPED_TRACE(std::string(control.name) + (key == Qt::Key_Return ? ", Return" : ", Space"));
            SheetHarness h(existingInstruction());
            // Leaves an unsaved edit in a valid sheet, so Save is enabled and a Return that
            // wrongly saved would be seen.
            QTest::keyClicks(h.sheet->nameField(), QStringLiteral(" edited"));
            QWidget* widget = control.reach(*h.sheet);
            widget->setFocus(Qt::TabFocusReason);
            QTest::keyClick(widget, key);
            // A save outranks a cancel here, so Return on Cancel that did both would count as
            // Saved and fail.
            const Outcome outcome = !h.saved.empty() ? Outcome::Saved
                                    : h.cancels > 0  ? Outcome::Cancelled
                                                     : Outcome::Nothing;
            EXPECT_EQ(outcome, key == Qt::Key_Return ? control.onReturn : control.onSpace);
        }
    }
}

TEST(InstructionEditorView, EscapeCancelsAfterAFailedSaveAndHandsNothingBack)
{
    SheetHarness h(existingInstruction(), Appearance::Dark);
    EXPECT_EQ(h.sheet->nameField()->text(), QStringLiteral("Tighten"));
    h.sheet->nameField()->setFocus();
    h.sheet->nameField()->selectAll();
    QTest::keyClick(h.sheet->nameField(), Qt::Key_Delete);
    QTest::mouseClick(h.sheet->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(h.sheet->nameError()->isHidden());

    // Escape goes to the text editor, not the name field, so the editor must not swallow it.
    QTest::keyClick(h.sheet->textEditor(), Qt::Key_Escape);
    EXPECT_EQ(h.cancels, 1);
    EXPECT_TRUE(h.saved.empty());
    QTest::mouseClick(h.sheet->cancelButton(), Qt::LeftButton);
    // The sheet calls back for each request to cancel, so a second one on the same sheet counts
    // again.
    EXPECT_EQ(h.cancels, 2);
}

TEST(InstructionEditorView, AnUntouchedTextKeepsEveryCharacter)
{
    ImprovementInstruction existing = existingInstruction();
    // QPlainTextEdit's toPlainText() turns no-break spaces into plain ones and line separators
    // into \n, so text read back that way would not match.
    existing.instructionText = QStringLiteral("Keep\u00A0this\u2028and\r\nthat");
    SheetHarness h(existing);
    QTest::mouseClick(h.sheet->saveButton(), Qt::LeftButton);
    ASSERT_EQ(h.saved.size(), 1u);
    EXPECT_EQ(h.saved[0].instructionText, existing.instructionText);
}

// An edit keeps every line ending and special space of the rest of the text.
TEST(InstructionEditorView, AnEditedTextKeepsItsLineEndings)
{
    ImprovementInstruction existing = existingInstruction();
    // Holds CR, CRLF, a paragraph separator, a line separator and a no-break space, so losing the
    // difference between any two of them fails the comparison.
    existing.instructionText = QStringLiteral("One\rtwo\r\nthree\u2029four\u2028five\u00A0six");
    SheetHarness h(existing);
    h.sheet->textEditor()->setFocus();
    // Puts the caret after "six", so the expected result is simply the old text with "!" appended.
    h.sheet->textEditor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(h.sheet->textEditor(), QStringLiteral("!"));
    QTest::mouseClick(h.sheet->saveButton(), Qt::LeftButton);
    ASSERT_EQ(h.saved.size(), 1u);
    EXPECT_EQ(h.saved[0].instructionText, existing.instructionText + u'!');
}

TEST(InstructionEditorView, CarriesItsTitleAsTheWindowTitle)
{
    SheetHarness edit(existingInstruction());
    EXPECT_EQ(edit.sheet->windowTitle(), QStringLiteral("Edit Instruction"));
    SheetHarness add;
    EXPECT_EQ(add.sheet->windowTitle(), QStringLiteral("New Instruction"));
}

TEST(InstructionEditorView, Renders)
{
    for (const Appearance appearance : test::kAppearances) {
        SheetHarness h(std::nullopt, appearance);
        // Rendered before the click on Save, as the error lines stay once they have appeared.
        h.kit.render(QStringLiteral("instruction-sheet-new"), appearance);
        QTest::mouseClick(h.sheet->saveButton(), Qt::LeftButton);
        h.kit.render(QStringLiteral("instruction-sheet-errors"), appearance);
        SheetHarness edit(existingInstruction(), appearance);
        edit.sheet->nameField()->setFocus();
        const QImage image = edit.kit.render(QStringLiteral("instruction-sheet-edit"), appearance);
        // Only the background near the corner is checked by colour.
        EXPECT_EQ(image.pixelColor(2, 2), ScrivletTheme::Colors::page.resolve(appearance));
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
