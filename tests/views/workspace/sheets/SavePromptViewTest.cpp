/*
 * Drives the sheet that saves a Run or Improve output as a prompt, from the button on the output
 * card to the recipe read back from a reopened store. The fixture puts a session with a result
 * into the Workspace state, shows the root view over it, and the tests then act as a user would,
 * with clicks and keys. One save touches three layers, the sheet's widgets, the form in the state
 * and the store, and they catch up at different times: `settle` lets the store answer,
 * `drainPostedEvents` lets the views follow. A completed save or a cancel removes form and sheet
 * together, so pointers into the sheet have to be fetched again afterwards.
 */
#include "views/workspace/sheets/SavePromptView.h"

#include "components/FocusRing.h"
#include "components/KitText.h"
#include "components/ScrivletTheme.h"
#include "components/SelectableText.h"
#include "components/StyledButton.h"
#include "components/editing/RecipeLiteralTextEditor.h"
#include "components/editing/SessionTextView.h"
#include "models/prompts/SavePromptForm.h"
#include "services/workspace/recipes/RecipeLibraryState.h"
#include "services/workspace/recipes/RecipesState.h"
#include "services/workspace/WorkspaceRecipeStoreTesting.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "support/EventLoop.h"
#include "support/WidgetRendering.h"
#include "views/DesktopEvents.h"
#include "views/workspace/WorkspaceRootView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <string>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::Desktop;
using test::drainPostedEvents;

// Gathers what a save could alter: braces that look like a placeholder, a backslash and an n that
// are two characters and no line break, a real CR LF pair, the separator U+2028 and a backslash
// between braces. It is 54 UTF-16 units long but 56 bytes in UTF-8, since U+2028 takes three bytes
// there.
const QString kExact = QStringLiteral("Use {{name}} as is: C:\\path\\n\r\nline two\u2028line three {\\}");

// Dereferences the parsed slot without a check, so `text` has to be a character that
// `fromRawValue` accepts.
RecipeSlot slotNamed(char text)
{
    return *RecipeSlot::fromRawValue(QString(QLatin1Char(text)));
}

// The Workspace window's root view over a real recipe store in a temporary
// folder, with a Run that answered.
class SavePromptViewTest : public test::WorkspaceRecipeStoreTest {
protected:
    // The root view is built over the inherited `state`, so it goes first, and the events its
    // deletion leaves behind run while the state is still there.
    ~SavePromptViewTest() override
    {
        root.reset();
        drainPostedEvents();
    }

    // A session whose Run (or Improve) answered `output`; the Run screen shows it.
    SessionResult answeredRun(const QString& output, SessionResultStatus status = SessionResultStatus::Completed,
                              SessionAction action = SessionAction::Run)
    {
        // Both the session and its submission are dereferenced unchecked, so the title and the
        // action passed here have to be ones the session accepts.
        PromptSession session =
            *PromptSession::create(QStringLiteral("Prompt"), SessionProvenance::typed(), Uuid::generate(), kNow);
        const SessionSubmission submission =
            *session.addSubmission(action, std::nullopt, std::nullopt, Uuid::generate(), kNow);
        // The result names its submission by ID, which is why the submission is added to the
        // session first.
        SessionResult result;
        result.requestID = Uuid::generate();
        result.submissionID = submission.id;
        result.provider = SessionProviderSnapshot{QStringLiteral("claude"), QStringLiteral("Claude Code")};
        result.createdAt = kNow;
        result.status = status;
        result.setOutput(output);
        // Only a running result stays without a completion time. The others get the creation time
        // again, as the whole session stands at `kNow`.
        if (status != SessionResultStatus::Running) {
            result.completedAt = kNow;
        }
        // A fatal assertion needs a function that returns void, so a refused result is recorded
        // here and the helper goes on.
        EXPECT_TRUE(session.addResult(result));
        WorkspaceStateTesting::setSession(*state, std::move(session));
        const bool run = action == SessionAction::Run;
        // Exactly one of the first two IDs is set: the first for a Run, the second for an Improve.
        // The test on both cards relies on this to bring up the right one.
        WorkspaceStateTesting::pointScreens(*state, run ? std::optional(result.requestID) : std::nullopt,
                                            run ? std::nullopt : std::optional(result.requestID), std::nullopt,
                                            std::nullopt, std::nullopt);
        return result;
    }

    // May be called again in one test: the new root is built and then takes the place of the old
    // one, so buttons found in the old root are no longer valid.
    void showRoot(Appearance appearance = Appearance::Light)
    {
        root = std::make_unique<WorkspaceRootView>(
            *state, nullptr, [] { return false; }, [](const ImprovementRecovery&) { return false; });
        ScrivletTheme::applyToWindow(*root, appearance);
        root->resize(1100, 760);
        root->show();
        // Qt gives the keyboard focus to a widget of the active window, so the root is made active
        // before a test looks at the focus.
        QApplication::setActiveWindow(root.get());
        drainPostedEvents();
    }

    // Gives the first button with exactly this title that would show if the root did, so one on a
    // hidden page is passed over. Null is a proper answer, which tests use to check that a button
    // is not offered.
    StyledButton* rootButton(const QString& title) const
    {
        for (StyledButton* found : root->findChildren<StyledButton*>()) {
            if (found->title() == title && found->isVisibleTo(root.get())) {
                return found;
            }
        }
        return nullptr;
    }

    // Asks the root on each call, so the answer turns null once the sheet has closed. It is also
    // null before `showRoot` and after `pinnedAfterRestart`, when there is no root.
    SavePromptView* sheet() const { return root ? root->savePromptSheet() : nullptr; }

    // The assertions leave this helper, not the calling test: with a null or disabled button the
    // failure is recorded, nothing is clicked, and the test carries on with its next line.
    void click(QAbstractButton* button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        drainPostedEvents();
    }

    // Sends the keys straight to `field`, whatever has the focus, and types at its present cursor.
    // A caller that wants the text at the end has to move the cursor there first.
    void typeInto(QWidget* field, const QString& text)
    {
        QTest::keyClicks(field, text);
        drainPostedEvents();
    }

    // What the store holds at `slot` once opened again from the file.
    std::optional<RecipeStoreSnapshot> pinnedAfterRestart(RecipeSlot slot)
    {
        // Writes still under way are finished first, or the reopened store could miss them.
        settle(*store);
        // Taken down from the outside in: the view uses the state, and the state uses the store.
        // Afterwards `root` and `state` are null, so a test calls this as its last step with the
        // Workspace.
        root.reset();
        drainPostedEvents();
        state.reset();
        store.reset();
        store = open();
        test::Reply<std::optional<RecipeStoreSnapshot>> reply;
        EXPECT_TRUE(store->loadRecipeSlotSnapshot(slot, reply.callback()));
        settle(*store);
        // One optional inside another: no reply at all and a reply that the slot is empty both
        // come back as nullopt.
        return reply.value() ? *reply.value() : std::nullopt;
    }

    // Leaves the sheet in the dark look, the second of the two, whatever look it was opened in.
    void renderSheet(const QString& name)
    {
        for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
            ScrivletTheme::applyToWindow(*sheet(), appearance);
            const QImage image = test::renderWidget(*sheet());
            ASSERT_FALSE(image.isNull());
            test::keepRender(image, name + (appearance == Appearance::Dark ? QStringLiteral("-dark")
                                                                           : QStringLiteral("-light")));
        }
    }

    static inline const Date kNow = test::kWorkspaceNow;
    std::unique_ptr<WorkspaceRootView> root;
};

// Follows one text through all its stations: the editor, the form, and the revision in a store
// opened anew from the file. Comparing with `kExact` at each of them shows where a character was
// lost, if one ever is.
TEST_F(SavePromptViewTest, ARunOutputIsSavedByteForByteWithNameTopicFavoriteAndAFreeSlot)
{
    answeredRun(kExact);
    showRoot();
    click(rootButton(QStringLiteral("Save as Prompt")));
    ASSERT_NE(sheet(), nullptr);
    // The sheet opens before the store has told which slots are taken. The suggestion of slot 1
    // checked below needs that answer.
    settle(*store);
    EXPECT_TRUE(sheet()->isVisible());
    EXPECT_TRUE(sheet()->isWindow());
    // Asks the sheet for its own focus widget, the child that has or would get the keys, so the
    // check does not depend on which window is active.
    EXPECT_EQ(sheet()->focusWidget(), sheet()->nameField()) << "the keys go to the name first";
    EXPECT_FALSE(sheet()->isAncestorOf(root->focusWidget())) << "the Workspace window keeps its own focus";
    EXPECT_EQ(sheet()->bodyEditor()->text(), kExact);
    EXPECT_EQ(sheet()->bodyEditor()->textView()->accessibleName(), QStringLiteral("Saved prompt literal text"));
    // Counts UTF-8 bytes, not characters: the counter reads 56 for this text of 54 units. The
    // limit of 262144 is 256 KiB.
    EXPECT_EQ(sheet()->byteCounter()->text(),
              QStringLiteral("%1 / 262144 UTF-8 bytes").arg(kExact.toUtf8().size()));
    const QStringList texts = sheet()->shownTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Run output")));
    EXPECT_EQ(sheet()->suggestionButton()->title(), QStringLiteral("Use suggested unused slot 1"));
    EXPECT_FALSE(sheet()->acknowledgement()->isVisibleTo(sheet())) << "a completed Run is whole";
    renderSheet(QStringLiteral("save-prompt-sheet"));

    // Typing reaches the form and the counter; undo takes it back.
    SessionTextView* body = sheet()->bodyEditor()->textView();
    // Ctrl+End puts the cursor behind the last character, so the exclamation mark is appended and
    // the count becomes 57.
    QTest::keyClick(body, Qt::Key_End, Qt::ControlModifier);
    typeInto(body, QStringLiteral("!"));
    EXPECT_EQ(state->savePrompt().savePromptForm()->text(), kExact + QLatin1Char('!'));
    EXPECT_EQ(sheet()->byteCounter()->text(),
              QStringLiteral("%1 / 262144 UTF-8 bytes").arg(kExact.toUtf8().size() + 1));
    QTest::keyClick(body, Qt::Key_Z, Qt::ControlModifier);
    // Read without draining events: the form has taken the undo by the time the key press returns.
    EXPECT_EQ(state->savePrompt().savePromptForm()->text(), kExact);

    typeInto(sheet()->nameField(), QStringLiteral("Path prompt"));
    typeInto(sheet()->topicField(), QStringLiteral("windows"));
    click(sheet()->favorite());
    // The slot picker: the suggestion chooses slot 1, the picker slot 3.
    click(sheet()->suggestionButton());
    EXPECT_EQ(sheet()->assignButton()->title(), QStringLiteral("Save and Assign 1"));
    // Emits the signal that a user's choice sends, without moving the combo box's own current
    // index. The index matches the digit, so 3 stands for slot 3 and overrides the suggested slot
    // 1.
    sheet()->slotPicker()->activated(3);
    EXPECT_EQ(state->savePrompt().savePromptForm()->selectedSlot(), slotNamed('3'));
    EXPECT_EQ(sheet()->slotPicker()->itemText(3), QStringLiteral("3 \u00B7 unused"));
    click(sheet()->assignButton());
    // Checked before `settle`, while the save is still under way: the disabled button keeps the
    // same form from being sent twice.
    EXPECT_FALSE(sheet()->saveButton()->isEnabled()) << "pending";
    settle(*store);
    drainPostedEvents();
    EXPECT_EQ(state->savePrompt().savePromptForm(), nullptr);
    EXPECT_EQ(sheet(), nullptr) << "a completed save closes the sheet";
    EXPECT_EQ(toasts.back().message, QStringLiteral("Prompt saved"));
    // The library read its pins again once the sheet had gone.
    settle(*store);
    drainPostedEvents();
    EXPECT_TRUE(state->recipes().recipeLibrary().binding(slotNamed('3')));

    // The store is opened again, so what follows is read from the file and not from anything the
    // first store still held.
    const std::optional<RecipeStoreSnapshot> kept = pinnedAfterRestart(slotNamed('3'));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->revision.templateText, kExact);
    EXPECT_EQ(kept->revision.templateText.toUtf8(), kExact.toUtf8());
    EXPECT_EQ(kept->revision.contentKind, RecipeContentKind::LiteralPrompt);
    EXPECT_EQ(kept->revision.topic, QStringLiteral("windows"));
    EXPECT_EQ(kept->recipe.name, QStringLiteral("Path prompt"));
    EXPECT_TRUE(kept->recipe.isFavorite);
}

// Output decides, not status: a failed Run that wrote "Half" gets the button, a completed one that
// wrote nothing does not. The rows share one fixture, so each has to end with no sheet open.
TEST_F(SavePromptViewTest, TheOutputAndImprovementCardsOfferSaveAsPromptForAnyOutput)
{
    const struct {
        const char* name;
        SessionAction action;
        SessionResultStatus status;
        QString output;
        bool offered;
        QString label;
    } cases[] = {
        {"run answered", SessionAction::Run, SessionResultStatus::Completed, QStringLiteral("Answer"), true,
         QStringLiteral("Run output")},
        {"run failed with output", SessionAction::Run, SessionResultStatus::Failed, QStringLiteral("Half"), true,
         QStringLiteral("Run output")},
        {"run answered nothing", SessionAction::Run, SessionResultStatus::Completed, QString(), false, {}},
        {"improve completed", SessionAction::Improve, SessionResultStatus::Completed, QStringLiteral("Better"), true,
         QStringLiteral("Workspace Improve output")},
        {"improve interrupted", SessionAction::Improve, SessionResultStatus::Interrupted, QStringLiteral("Bet"), true,
         QStringLiteral("Workspace Improve output")},
        {"improve failed without output", SessionAction::Improve, SessionResultStatus::Failed, QString(), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts a new session in place of the last row's, and the root is then built anew over it.
        answeredRun(c.output, c.status, c.action);
        showRoot();
        StyledButton* offer = rootButton(QStringLiteral("Save as Prompt"));
        ASSERT_EQ(offer != nullptr, c.offered);
        // Such a row is done once the button is known to be absent.
        if (!offer) {
            continue;
        }
        click(offer);
        ASSERT_NE(state->savePrompt().savePromptForm(), nullptr);
        EXPECT_EQ(state->savePrompt().savePromptForm()->text(), c.output);
        EXPECT_EQ(state->savePrompt().savePromptForm()->source().label(), c.label);
        ASSERT_NE(sheet(), nullptr);
        // Cancelling drops the form, so the next row opens one of its own with its own text.
        click(sheet()->cancelButton());
        EXPECT_EQ(sheet(), nullptr);
        // Opening the sheet asked the store for its slots; the answer is let in before the next
        // row changes the session.
        settle(*store);
    }
}

TEST_F(SavePromptViewTest, AnOccupiedSlotAsksFirstAndItsCancelLeavesTheSheetEditable)
{
    test::Reply<RecipeStoreSnapshot> pinned;
    // Pinned through the store before the sheet opens, so the sheet finds slot 3 taken when it
    // reads the slots.
    ASSERT_TRUE(store->createRecipe(QStringLiteral("Deploy notes"), QStringLiteral("Pinned text"), 1,
                                    RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, slotNamed('3'),
                                    std::nullopt, Uuid::generate(), kNow, pinned.callback()));
    settle(*store);
    answeredRun(QStringLiteral("New answer"));
    showRoot(Appearance::Dark);
    click(rootButton(QStringLiteral("Save as Prompt")));
    settle(*store);
    ASSERT_NE(sheet(), nullptr);
    typeInto(sheet()->nameField(), QStringLiteral("Replacement"));
    sheet()->slotPicker()->activated(3);
    EXPECT_EQ(sheet()->slotPicker()->itemText(3), QStringLiteral("3 \u00B7 occupied"));
    click(sheet()->assignButton());
    // The question comes once the store has had its turn, and the alert once the views have
    // followed, so both waits are needed before looking for it.
    settle(*store);
    drainPostedEvents();
    QMessageBox* alert = sheet()->replacementAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Replace slot 3?"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("Replace \u201CDeploy notes\u201D revision 1 with this newly saved prompt?"));
    test::keepRender(test::renderWidget(*alert), QStringLiteral("save-prompt-replace-slot-dark"));

    // Its cancel button saves nothing and leaves the sheet as it was.
    QTest::keyClick(alert, Qt::Key_Escape);
    drainPostedEvents();
    EXPECT_EQ(sheet()->replacementAlert(), nullptr);
    EXPECT_FALSE(state->savePrompt().savePromptForm()->assignmentConfirmation());
    EXPECT_TRUE(sheet()->nameField()->isEnabled());
    EXPECT_TRUE(sheet()->bodyEditor()->isEditable());

    // Asked again and confirmed: the slot now holds the new prompt.
    click(sheet()->assignButton());
    settle(*store);
    drainPostedEvents();
    // The first alert is gone since its cancel, so the old pointer is replaced by the one for the
    // new question.
    alert = sheet()->replacementAlert();
    ASSERT_NE(alert, nullptr);
    // Looked up by its text among the alert's buttons. If the text ever changes, `replace` stays
    // null and `click` reports it instead of pressing another button.
    QPushButton* replace = nullptr;
    for (QAbstractButton* button : alert->buttons()) {
        if (button->text() == QStringLiteral("Save and Replace")) {
            replace = qobject_cast<QPushButton*>(button);
        }
    }
    click(replace);
    settle(*store);
    drainPostedEvents();
    EXPECT_EQ(sheet(), nullptr);
    // Slot 3 held "Deploy notes" at the start, so the new name read from the file shows that the
    // slot itself was rebound.
    const std::optional<RecipeStoreSnapshot> kept = pinnedAfterRestart(slotNamed('3'));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->recipe.name, QStringLiteral("Replacement"));
}

// The form scrolls over the sheet's own background in either scheme, and on
// a screen too short for the sheet it gives up the height, so Cancel and
// Save stay inside the sheet.
TEST_F(SavePromptViewTest, TheFormScrollsOverTheSheetAndGivesWayToTheButtons)
{
    answeredRun(kExact);
    showRoot();
    click(rootButton(QStringLiteral("Save as Prompt")));
    ASSERT_NE(sheet(), nullptr);
    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        SCOPED_TRACE(appearance == Appearance::Dark ? "dark" : "light");
        ScrivletTheme::applyToWindow(*sheet(), appearance);
        test::expectBackgroundShowsThrough(*sheet(), *sheet()->scrollArea()->widget());
    }

    // As the sheet is fitted to a screen shorter than it.
    const int shorter = 420;
    // Lowered before the resize, because a widget does not shrink below its minimum size.
    sheet()->setMinimumHeight(shorter);
    sheet()->resize(SavePromptView::kWidth, shorter);
    drainPostedEvents();
    ASSERT_EQ(sheet()->height(), shorter);
    for (StyledButton* button : {sheet()->cancelButton(), sheet()->saveButton()}) {
        // Mapped into the sheet's coordinates, since the button's own position counts from its
        // parent. Both checks are needed: a layout short of room could keep a button inside the
        // sheet by squashing it.
        const QRect placed(button->mapTo(sheet(), QPoint()), button->size());
        EXPECT_TRUE(sheet()->rect().contains(placed)) << button->title().toStdString();
        EXPECT_GE(button->height(), button->minimumSizeHint().height()) << "not squeezed";
    }
    EXPECT_TRUE(sheet()->scrollArea()->verticalScrollBar()->isVisible()) << "the form scrolls";
}

// Where `widget`, with `room` above and below it, lies outside the height of
// the form's view (which never scrolls sideways): none when it all shows.
std::string outOfView(const QScrollArea& area, const QWidget& widget, int room = 0)
{
    // Measured against the viewport, so the scroll offset is counted in: a widget scrolled off the
    // top gets a negative y. For example, y 10, height 30 and room 4 give a top of 6 and a height
    // of 38.
    const QRect place =
        QRect(widget.mapTo(area.viewport(), QPoint()), widget.size()).adjusted(0, -room, 0, room);
    // `QRect::bottom` is the last row inside the rectangle, hence the strict comparison: a top of
    // 6 and a height of 38 end at row 43 and just fit a view 44 high.
    if (place.top() >= 0 && place.bottom() < area.viewport()->height()) {
        return {};
    }
    return widget.accessibleName().toStdString() + " at " + std::to_string(place.y()) + "+" +
           std::to_string(place.height()) + " in a view " + std::to_string(area.viewport()->height());
}

// A name too long, saved by Return from the name field on a small screen:
// the sheet shows the refusal beside the field that keeps the keys where the
// two fit, and else keeps the field in view, so typing never goes into a
// field the user cannot see; also when the sheet is made shorter after.
TEST_F(SavePromptViewTest, ARefusedNameShowsItsReasonBesideTheFieldWhoseKeysStayInView)
{
    struct Case {
        const char* name;
        int height;
        bool reasonShows;
    };
    const Case cases[] = {
        {"tall enough for both", 620, true},
        // The reason stands some 460 points below the name.
        {"as on a 960 x 540 screen", 480, false},
        {"shorter still", 360, false},
    };
    answeredRun(kExact);
    showRoot();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        click(rootButton(QStringLiteral("Save as Prompt")));
        settle(*store);
        ASSERT_NE(sheet(), nullptr);
        // Good for one row: the Escape at its end closes this sheet, and the next row opens
        // another.
        SavePromptView& shown = *sheet();
        // As the sheet is fitted to a screen shorter than it.
        shown.setMinimumHeight(row.height);
        shown.resize(SavePromptView::kWidth, row.height);
        QApplication::setActiveWindow(&shown);
        // The keys below go to the window and from there to the widget in focus, so the sheet has
        // to be active first.
        ASSERT_TRUE(test::runEventLoopUntil([&shown] { return shown.isActiveWindow(); }));
        shown.nameField()->setFocus(Qt::MouseFocusReason);
        // The phrase has 20 characters, so five make 100 and the cut leaves 95, above the limit of
        // 80. The cut falls after "run", so the name does not end in a blank.
        typeInto(shown.nameField(), QStringLiteral("A name that runs on ").repeated(5).left(95));
        Desktop::run([] {});

        // Sent to the window, so the key takes the way of a real one to whatever has the focus.
        // Sent to the field itself, it would not show where typing goes.
        QTest::keyClick(shown.windowHandle(), Qt::Key_Return);
        const auto refused = [&shown] {
            return shown.presentation().issue.has_value() &&
                   shown.presentation().issue->contains(QStringLiteral("exceeds 80 characters"));
        };
        ASSERT_TRUE(test::runEventLoopUntil(refused));
        Desktop::run([] {});
        const QScrollArea& area = *shown.scrollArea();
        ASSERT_EQ(QApplication::focusWidget(), shown.nameField());
        // The room above and below is for the focus ring, which has to be in view along with the
        // field.
        EXPECT_EQ(outOfView(area, *shown.nameField(), FocusRing::kRoom), "");
        const SelectableText* reason = nullptr;
        for (const SelectableText* line : shown.findChildren<SelectableText*>()) {
            if (line->accessibleName().startsWith(QStringLiteral("Prompt save error: "))) {
                reason = line;
            }
        }
        ASSERT_NE(reason, nullptr);
        // Holds in both directions: at 620 the reason has to show whole, at 480 and 360 it has to
        // lie at least partly outside, as the field takes precedence there.
        EXPECT_EQ(outOfView(area, *reason).empty(), row.reasonShows) << outOfView(area, *reason);

        // The window manager takes more of the height away: the keys stay in view.
        shown.setMinimumHeight(row.height - 60);
        shown.resize(SavePromptView::kWidth, row.height - 60);
        Desktop::run([] {});
        EXPECT_EQ(outOfView(area, *shown.nameField(), FocusRing::kRoom), "");
        QTest::keyClick(shown.windowHandle(), Qt::Key_Escape);
        // Asks the root for its sheet and leaves `shown` alone, which may already be gone here.
        ASSERT_TRUE(test::runEventLoopUntil([this] { return sheet() == nullptr; }));
    }
}

// Takes one sheet through the acknowledgement, the keys and Escape, then opens a second and closes
// its window. The form's ID tells the two apart.
TEST_F(SavePromptViewTest, APartialCaptureWaitsForItsAcknowledgementAndClosingCancelsExactlyThatForm)
{
    answeredRun(QStringLiteral("Half an ans"), SessionResultStatus::Cancelled);
    showRoot();
    // A cancelled Run's card offers to save the partial text, but not to copy it.
    EXPECT_EQ(rootButton(QStringLiteral("Copy Output")), nullptr);
    click(rootButton(QStringLiteral("Save as Prompt")));
    settle(*store);
    ASSERT_NE(sheet(), nullptr);
    EXPECT_TRUE(sheet()->acknowledgement()->isVisibleTo(sheet()));
    EXPECT_FALSE(sheet()->saveButton()->isEnabled());
    renderSheet(QStringLiteral("save-prompt-sheet-partial"));
    click(sheet()->acknowledgement());
    EXPECT_TRUE(sheet()->saveButton()->isEnabled());
    // Editing the body withdraws the acknowledgement.
    typeInto(sheet()->bodyEditor()->textView(), QStringLiteral("x"));
    EXPECT_FALSE(sheet()->acknowledgement()->isChecked());
    EXPECT_FALSE(sheet()->saveButton()->isEnabled());

    // Return on a button reached with Tab presses that button, not Save.
    sheet()->refreshSlotsButton()->setFocus();
    QTest::keyClick(sheet()->refreshSlotsButton(), Qt::Key_Return);
    drainPostedEvents();
    // Looked at before `settle`, which would load the slots again and hide that the button had
    // asked for them.
    EXPECT_FALSE(state->savePrompt().savePromptForm()->bindingsLoaded()) << "the slots are being read again";
    settle(*store);

    // Return in a field with nothing to save does nothing; Escape is Cancel.
    typeInto(sheet()->nameField(), QStringLiteral("Partial"));
    // The name is filled in, but the edit above withdrew the acknowledgement, so Save is disabled
    // and Return leaves the form open.
    QTest::keyClick(sheet()->nameField(), Qt::Key_Return);
    drainPostedEvents();
    ASSERT_NE(state->savePrompt().savePromptForm(), nullptr);
    // Kept as a value, since Escape destroys the form it comes from.
    const Uuid first = state->savePrompt().savePromptForm()->id();
    QTest::keyClick(sheet()->nameField(), Qt::Key_Escape);
    drainPostedEvents();
    EXPECT_EQ(state->savePrompt().savePromptForm(), nullptr);
    EXPECT_EQ(sheet(), nullptr);

    // A window manager's close is Cancel too, and only for the form it shows.
    click(rootButton(QStringLiteral("Save as Prompt")));
    ASSERT_NE(sheet(), nullptr);
    EXPECT_NE(state->savePrompt().savePromptForm()->id(), first);
    // Takes the way of a window manager's close button, through the close event, instead of
    // pressing Cancel.
    sheet()->close();
    drainPostedEvents();
    EXPECT_EQ(state->savePrompt().savePromptForm(), nullptr);
    EXPECT_EQ(sheet(), nullptr);
}

// Return in a field or on a check box presses the primary button; in the
// body it starts a new line, and Space on a check box turns it.
TEST_F(SavePromptViewTest, ReturnSavesFromAFieldOrACheckBoxButStartsANewLineInTheBody)
{
    answeredRun(QStringLiteral("Answer"));
    showRoot();
    click(rootButton(QStringLiteral("Save as Prompt")));
    settle(*store);
    ASSERT_NE(sheet(), nullptr);
    typeInto(sheet()->nameField(), QStringLiteral("Answer kept"));
    SessionTextView* body = sheet()->bodyEditor()->textView();
    // Puts the cursor after the text, so the new line lands at the end and not in front of
    // "Answer".
    QTest::keyClick(body, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(body, Qt::Key_Return);
    EXPECT_EQ(state->savePrompt().savePromptForm()->text(), QStringLiteral("Answer\n"));
    // Choosing a slot and pressing the primary button saves without it.
    sheet()->slotPicker()->activated(2);
    QCheckBox* favorite = sheet()->favorite();
    favorite->setFocus(Qt::TabFocusReason);
    QTest::keyClick(favorite, Qt::Key_Space);
    ASSERT_NE(sheet(), nullptr);
    EXPECT_TRUE(favorite->isChecked());
    QTest::keyClick(favorite, Qt::Key_Return);
    // Read before `settle`: the save has been asked for, but the sheet, and the check box with it,
    // stays until the store has answered.
    EXPECT_TRUE(favorite->isChecked()) << "Return does not turn the box";
    settle(*store);
    drainPostedEvents();
    EXPECT_EQ(sheet(), nullptr);
    // Slot 2 was chosen in the picker, yet a plain save leaves it empty; pinning takes the assign
    // button.
    EXPECT_FALSE(pinnedAfterRestart(slotNamed('2')));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
