/*
 * Follows the text of the draft editor into the settings, to disk and back, and checks when it
 * must not be stored. Typing and hiding write the pending draft into the settings at once, and
 * advancing the clock by 500 milliseconds lets the delayed save reach the file. A restart is
 * played by tearing down the palette and the coordinator and building them anew over the same
 * folder. Other tests replace the editor's text by a search, a recovery or a kept draft, and look
 * at the caret, the guidance and whether an older draft survives. A full disk is simulated with a
 * flag, so saves can fail and recover at chosen moments.
 */
#include "CommandPaletteTesting.h"

#include <QFile>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Types like a user, restarts over the same folder and builds failed requests to recover from.
class PaletteDraftTest : public PaletteTest {
protected:
    // Refers to the live settings. A test that compares across later changes copies the value
    // first, as `const auto newer = pending()` does.
    const std::optional<AppSettings::PendingDraft>& pending() const { return settings->settings().pendingDraft; }

    // The user types into the draft editor at its end.
    void type(const QString& text)
    {
        PaletteTextSession& editor = palette->draftEditor();
        // A range of length zero at the end makes the insertion an addition. With a selection left
        // over, the text would replace it.
        editor.select({editor.text().size(), 0});
        // A failed ASSERT leaves just this helper, not the test that called it.
        ASSERT_TRUE(editor.insertText(text));
    }

    // Saves the settings the debounce way, then builds everything anew over
    // the same folder, as a restart would.
    void restart()
    {
        // Lets the delayed save run before anything is torn down; otherwise the last edits might
        // not be in the file that is read next.
        scheduler.advance(std::chrono::milliseconds(500));
        // The palette goes before the coordinator it works with, and the rebuilding runs the other
        // way: settings, coordinator, palette.
        palette.reset();
        jobs.reset();
        openSettings();
        openCoordinator();
        make();
    }

    // A request that has a nudge as well as a source, so tests can check that both are put back
    // into the editor.
    ImprovementJobGroup group(const Uuid& id, QString source = QStringLiteral("Failed source"))
    {
        ImprovementJobGroup made;
        made.id = id;
        made.source = std::move(source);
        made.instruction = makeInstruction();
        made.nudge = QStringLiteral("be brief");
        return made;
    }
};

TEST_F(PaletteDraftTest, EditsAndHidingKeepTheDraftAcrossARestart)
{
    make().openEditor(QStringLiteral("Summarise"), std::nullopt, QStringLiteral("shorter"));
    type(QStringLiteral(" the meeting"));
    // Moves the caret away from the end: the text has 21 characters and the caret is at 3, so a
    // stored 3 cannot be mistaken for the end.
    palette->draftEditor().select({3, 0});
    palette->hide();

    ASSERT_TRUE(pending());
    EXPECT_EQ(pending()->text, u"Summarise the meeting");
    EXPECT_EQ(pending()->cursorLocation, 3);
    EXPECT_EQ(pending()->nudge, u"shorter");
    EXPECT_EQ(pending()->revisionID, palette->draftRevisionID());
    // Copied now, because the restart destroys this palette and the new one must report the same
    // revision.
    const Uuid revision = palette->draftRevisionID();

    restart();
    EXPECT_EQ(palette->draft(), u"Summarise the meeting");
    EXPECT_EQ(palette->nudge(), u"shorter");
    EXPECT_EQ(palette->draftRevisionID(), revision);
    EXPECT_EQ(palette->mode(), PaletteMode::hidden());
}

// A full disk: while the draft's save fails the palette says so and keeps
// saving it, and the draft reaches the disk once there is room again, with
// no keystroke to start another save.
TEST_F(PaletteDraftTest, ADraftWhoseSaveFailsIsSaidAndSavedAgainUntilItIsOnDisk)
{
    // Reads the file itself. The settings object holds the new text in memory even when saving
    // fails, so asking it would prove nothing about the disk.
    const auto onDisk = [this] {
        QFile file(folder.filePath(QStringLiteral("settings.json")));
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("Summarise the meeting");
    };
    make().openEditor(QStringLiteral("Summarise"), std::nullopt, std::nullopt);
    // Lets the first save succeed, so that the issue seen later belongs to the typed text.
    scheduler.advance(std::chrono::milliseconds(500));
    ASSERT_EQ(palette->draftSaveIssue(), std::nullopt);

    diskFull = true;
    type(QStringLiteral(" the meeting"));
    scheduler.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(settings->storageHealth().issue());
    const QString notSaved = QStringLiteral("Some changes were not saved. Check available disk space and access, "
                                            "then retry saving the latest changes.");
    EXPECT_EQ(palette->draftSaveIssue(), notSaved);
    // Three more tries fail in this time; the message has to stay up through them.
    scheduler.advance(Palette::kDraftSaveRetryInterval * 3);
    EXPECT_EQ(palette->draftSaveIssue(), notSaved) << "still failing";
    EXPECT_FALSE(onDisk());

    diskFull = false;
    // No key is pressed after room returns, so the save found on disk must come from the retry.
    scheduler.advance(Palette::kDraftSaveRetryInterval);
    EXPECT_TRUE(onDisk());
    EXPECT_EQ(palette->draftSaveIssue(), std::nullopt);
    EXPECT_EQ(settings->storageHealth().issue(), std::nullopt);
    // Saved: nothing more is tried, so nothing more can fail.
    diskFull = true;
    // Were a retry still running, it would fail on the full disk within these two intervals and
    // set the issue again.
    scheduler.advance(Palette::kDraftSaveRetryInterval * 2);
    EXPECT_EQ(settings->storageHealth().issue(), std::nullopt);
}

// The retry goes on every few seconds while the disk stays full; the log
// says when saving began to fail and when it worked again, not every try.
TEST_F(PaletteDraftTest, ARetryThatKeepsFailingIsLoggedOnceUntilItsStateChanges)
{
    test::LogCapture log;
    // Counts whole messages that equal the line, so other log output does not disturb the numbers.
    const auto lines = [&log](const QString& line) { return log.messages().count(line); };
    const QString failing = QStringLiteral("Settings storage issue: write/writeFailed");
    const QString recovered = QStringLiteral("Settings storage issue resolved: write/writeFailed");
    make().openEditor(QStringLiteral("Summarise"), std::nullopt, std::nullopt);
    // A good save first, so that the failure below is a change of state and gets its line.
    scheduler.advance(std::chrono::milliseconds(500));

    diskFull = true;
    type(QStringLiteral(" the meeting"));
    scheduler.advance(std::chrono::milliseconds(500));
    // Twelve retries and then a save from a new keystroke all fail, yet one line is expected:
    // repeats of the same state are silent.
    scheduler.advance(Palette::kDraftSaveRetryInterval * 12);
    type(QStringLiteral(" notes"));
    scheduler.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(lines(failing), 1) << "a minute of retries and another keystroke";
    EXPECT_EQ(lines(recovered), 0);

    diskFull = false;
    // One retry succeeds, which clears the issue and writes the line for the recovery.
    scheduler.advance(Palette::kDraftSaveRetryInterval);
    EXPECT_EQ(palette->draftSaveIssue(), std::nullopt);
    EXPECT_EQ(lines(recovered), 1);

    diskFull = true;
    type(QStringLiteral("!"));
    scheduler.advance(std::chrono::milliseconds(500));
    // The counts cover the whole test: the first failure gave one line, the recovery allowed a
    // second, and the retries here add none.
    scheduler.advance(Palette::kDraftSaveRetryInterval * 3);
    EXPECT_EQ(lines(failing), 2) << "failing again is a change";
}

// Only a failing save of a draft is said: a document refused at start keeps
// the draft in this session by design, and a later save that reached the
// disk ends what an earlier one latched.
TEST_F(PaletteDraftTest, WhatIsNotAFailingDraftSaveIsNotSaidSo)
{
    // Each arrangement starts from an editor with a saved draft and must end without a draft save
    // issue.
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"saved by a later change",
         [this] {
             // The first save fails and latches an issue. The next keystroke's save succeeds and
             // has to end it, without waiting for a retry.
             diskFull = true;
             type(QStringLiteral(" again"));
             scheduler.advance(std::chrono::milliseconds(500));
             diskFull = false;
             type(QStringLiteral("!"));
             scheduler.advance(std::chrono::milliseconds(500));
         }},
        {"no draft",
         [this] {
             // The disk stays full here, so a save may still be failing, but the draft is gone and
             // there is nothing to warn about.
             diskFull = true;
             palette->draftEditor().select({0, palette->draftEditor().text().size()});
             // Inserting empty text over a full selection deletes it.
             ASSERT_TRUE(palette->draftEditor().insertText(QString()));
             scheduler.advance(std::chrono::milliseconds(500));
         }},
    };
    for (const Case& row : cases) {
        // Makes room again before rebuilding, since the row before may have left the disk full and
        // the starting draft has to be saved.
        diskFull = false;
        palette.reset();
        jobs.reset();
        openSettings();
        openCoordinator();
        make().openEditor(QStringLiteral("Summarise"), std::nullopt, std::nullopt);
        scheduler.advance(std::chrono::milliseconds(500));
        row.arrange();
        EXPECT_EQ(palette->draftSaveIssue(), std::nullopt) << row.name;
    }
}

TEST_F(PaletteDraftTest, ClearingTheEditorRemovesThePendingDraftAndARestartStartsEmpty)
{
    make().openEditor(QStringLiteral("Gone soon"), std::nullopt, std::nullopt);
    ASSERT_TRUE(pending());
    PaletteTextSession& editor = palette->draftEditor();
    // With the whole text selected, one backward deletion removes all of it and not just the last
    // character.
    editor.select({0, editor.text().size()});
    ASSERT_TRUE(editor.deleteBackward());
    // The pending draft goes with the deletion itself; no time has to pass and no hiding is
    // needed.
    EXPECT_FALSE(pending());

    restart();
    EXPECT_TRUE(palette->draft().isEmpty());
    // With no draft to restore, the choice falls back to the default instruction.
    EXPECT_EQ(palette->selectedInstructionID(), settings->settings().defaultInstructionID);
}

// Tab ("⇥ editor"), Ctrl+Return and Ctrl+D in the search, over an empty or
// a typed search, with a kept draft or none; then one character typed where
// the keys are. With an empty search no key replaces
// the kept draft with an empty one: all three continue it. With a typed
// search Tab and Ctrl+Return open the editor with the search, as written.
TEST_F(PaletteDraftTest, SearchKeysContinueAKeptDraftAndOpenATypedSearchAsWritten)
{
    // Pairs the name used in the table with the way the key reaches the palette: Tab as a text
    // command, the two others as key events.
    struct Key {
        const char* name;
        std::function<void(Palette&)> press;
    };
    const auto control = [](Qt::Key key) {
        // Takes the key by value, because the returned function outlives the call that made it.
        return [key](Palette& p) { EXPECT_TRUE(p.handleKey(PaletteKeyEvent::press(key, Qt::ControlModifier), false)); };
    };
    const std::vector<Key> keys = {
        {"Tab", [](Palette& p) { EXPECT_TRUE(p.routeTextCommand(QStringLiteral("insertTab:"))); }},
        {"Ctrl+Return", control(Qt::Key_Return)},
        {"Ctrl+D", control(Qt::Key_D)},
    };
    const QString kept = QStringLiteral("Half-written idea");
    struct Seen {
        ModeKind mode;
        QString editor; // the text of the field the keys are in
        // The stored draft after the typed character, or nullopt if none is stored.
        std::optional<QString> pending;
        bool operator==(const Seen&) const = default;
    };
    struct Case {
        const char* key;
        QString search;
        bool keptDraft;
        Seen expected;
    };
    // The added x shows where the caret stood: at the end of the kept text, so typing goes on
    // where the draft stopped.
    const QString keptTyped = kept + QStringLiteral("x");
    // Three keys, two searches and two draft states give twelve rows. For example, Tab over "abc"
    // with a kept draft ends with "abcx" in the editor and as the pending draft, so the typed
    // search replaces the kept one. Ctrl+D over the same search ignores "abc" and goes on with the
    // kept draft.
    const std::vector<Case> cases = {
        {"Tab", QString(), true, {ModeKind::Improve, keptTyped, keptTyped}},
        {"Tab", QString(), false, {ModeKind::Improve, QStringLiteral("x"), QStringLiteral("x")}},
        {"Tab", QStringLiteral("abc"), true, {ModeKind::Improve, QStringLiteral("abcx"), QStringLiteral("abcx")}},
        {"Tab", QStringLiteral("abc"), false, {ModeKind::Improve, QStringLiteral("abcx"), QStringLiteral("abcx")}},
        {"Ctrl+Return", QString(), true, {ModeKind::Improve, keptTyped, keptTyped}},
        {"Ctrl+Return", QString(), false, {ModeKind::Improve, QStringLiteral("x"), QStringLiteral("x")}},
        {"Ctrl+Return", QStringLiteral("abc"), true,
         {ModeKind::Improve, QStringLiteral("abcx"), QStringLiteral("abcx")}},
        {"Ctrl+Return", QStringLiteral("abc"), false,
         {ModeKind::Improve, QStringLiteral("abcx"), QStringLiteral("abcx")}},
        {"Ctrl+D", QString(), true, {ModeKind::Improve, keptTyped, keptTyped}},
        // Without a kept draft Ctrl+D does nothing: the character goes on
        // into the search.
        {"Ctrl+D", QString(), false, {ModeKind::Search, QStringLiteral("x"), std::nullopt}},
        {"Ctrl+D", QStringLiteral("abc"), true, {ModeKind::Improve, keptTyped, keptTyped}},
        {"Ctrl+D", QStringLiteral("abc"), false, {ModeKind::Search, QStringLiteral("abcx"), std::nullopt}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(QStringLiteral("%1 over \"%2\", %3")
                         .arg(QString::fromUtf8(row.key), row.search,
                              row.keptDraft ? QStringLiteral("a kept draft") : QStringLiteral("no draft"))
                         .toStdString());
        // The row before may have left a draft. The new palette is built after clearing it, since
        // a controller takes over the pending draft it finds.
        palette.reset();
        settings->updateSettings([](AppSettings& document) { document.pendingDraft.reset(); });
        make();
        if (row.keptDraft) {
            // Typed into the palette's editor and kept: the palette hidden.
            palette->openEditor(QString(), std::nullopt, std::nullopt);
            type(kept);
            palette->hide();
            ASSERT_TRUE(pending());
            ASSERT_EQ(pending()->text, kept);
        }
        palette->show();
        ASSERT_EQ(palette->mode(), PaletteMode::search());
        // An empty search is left untouched; a typed one goes in through the field, as the user's
        // typing would.
        if (!row.search.isEmpty()) {
            ASSERT_TRUE(palette->searchEditor().insertText(row.search));
            ASSERT_EQ(palette->query(), row.search);
        }
        // Turning one side into a std::string compares the characters; two char pointers would
        // compare addresses.
        const auto key = std::ranges::find_if(keys, [&](const Key& k) { return k.name == std::string(row.key); });
        // Catches a key name in the table that has no entry, before the iterator is used.
        ASSERT_NE(key, keys.end());
        key->press(*palette);

        // One character, typed where the caret is in the field with the keys.
        const bool improving = palette->mode() == PaletteMode::improve();
        // The mode decides which field has the keys, so the x goes into the search when Ctrl+D had
        // no draft to continue.
        PaletteTextSession& field = improving ? palette->draftEditor() : palette->searchEditor();
        ASSERT_TRUE(field.insertText(QStringLiteral("x")));
        const Seen seen{palette->mode().kind(), field.text(),
                        pending() ? std::optional<QString>(pending()->text) : std::nullopt};
        EXPECT_EQ(seen.mode, row.expected.mode);
        EXPECT_EQ(seen.editor, row.expected.editor);
        EXPECT_EQ(seen.pending, row.expected.pending);
        // The palette's own copy of the draft must agree with the editor's text, not lag behind
        // it.
        if (improving) {
            EXPECT_EQ(palette->draft(), row.expected.editor);
        }
    }
}

TEST_F(PaletteDraftTest, AnEditorOpenedEmptyAndNotEditedLeavesTheRetainedDraftAlone)
{
    // No search key opens an empty editor over a kept draft any more; the
    // editor opened empty all the same writes nothing until typed into.
    setPendingDraft(QStringLiteral("Half-written idea"));
    // A copy, so that it stays the same whatever the palette writes later.
    const auto retained = pending();
    make().show();
    palette->openEditor(QString(), std::nullopt, std::nullopt);
    ASSERT_EQ(palette->mode(), PaletteMode::improve());
    ASSERT_TRUE(palette->draft().isEmpty());
    // Choosing an instruction or typing a nudge writes no prompt either.
    palette->setNudge(QStringLiteral("shorter"));
    // The nudge is part of a stored draft, yet setting it over an unedited empty editor must not
    // write one.
    EXPECT_EQ(pending(), retained);

    // Escape hides; the draft stays retained, and the search offers it.
    ASSERT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_Escape), false));
    EXPECT_EQ(pending(), retained);
    palette->show();
    // The kept draft must still be on offer as a row, otherwise the user could not find it again.
    EXPECT_TRUE(std::ranges::any_of(palette->rows(), [](const auto& row) { return row.kind == RowKind::Draft; }));

    // Without a kept draft Tab on the empty search opens an empty editor;
    // once typed into it holds the draft, and emptying it again removes it
    // as clearing always does.
    settings->updateSettings([](AppSettings& document) { document.pendingDraft.reset(); });
    // Hidden and shown again, so that the Tab below acts on a search opened after the draft was
    // cleared.
    palette->hide();
    palette->show();
    ASSERT_TRUE(palette->routeTextCommand(QStringLiteral("insertTab:")));
    ASSERT_EQ(palette->mode(), PaletteMode::improve());
    ASSERT_TRUE(palette->draft().isEmpty());
    type(QStringLiteral("New"));
    EXPECT_EQ(pending()->text, u"New");
    PaletteTextSession& editor = palette->draftEditor();
    editor.select({0, editor.text().size()});
    ASSERT_TRUE(editor.deleteBackward());
    // Hiding stores the editor's draft, so this also checks that it does not bring the emptied one
    // back.
    palette->hide();
    EXPECT_FALSE(pending());
}

TEST_F(PaletteDraftTest, LoadedTextPutsTheCaretAtItsEnd)
{
    // The previous draft's caret was at its start.
    make().openEditor(QStringLiteral("Earlier draft"), std::nullopt, std::nullopt);
    // Leaves the caret at the start, so a load that kept the old position would be caught.
    palette->draftEditor().select({0, 0});
    palette->show();

    // Long enough that setting it as the query opens the editor, which the check of the mode
    // confirms for each load.
    const QString typed(121, QLatin1Char('x'));
    const std::vector<std::pair<const char*, std::function<void()>>> loads = {
        {"121 characters typed into the search", [&] { palette->setQuery(typed); }},
        {"a line break in the search", [&] { palette->setQuery(QStringLiteral("one\ntwo")); }},
        {"Tab in the search", [&] {
             // This text is short enough to stay in the search, so it is the Tab that opens the
             // editor.
             palette->setQuery(QStringLiteral("short"));
             palette->routeTextCommand(QStringLiteral("insertTab:"));
         }},
        {"a failed request put back", [&] { palette->recoverEditor(group(Uuid::generate(), typed)); }},
    };
    for (const auto& [name, load] : loads) {
        SCOPED_TRACE(name);
        // Returns to search, so each load starts from the same mode and not from the editor the
        // last one opened.
        palette->newPrompt();
        load();
        ASSERT_EQ(palette->mode(), PaletteMode::improve());
        PaletteTextSession& editor = palette->draftEditor();
        const QString text = editor.text();
        // For the 121 characters this is position 121 with length zero: a caret after the last one
        // and nothing selected.
        EXPECT_EQ(editor.selection(), (editing::TextRange{text.size(), 0}));
        ASSERT_TRUE(editor.insertText(QStringLiteral("!")));
        EXPECT_EQ(palette->draft(), text + QStringLiteral("!"));
        // Puts the caret back at the start, to make the next load prove itself too.
        editor.select({0, 0});
    }
}

// A pending draft may lack its nudge or its revision; the palette must still start with usable
// values.
TEST_F(PaletteDraftTest, RestoringFillsWhatThePendingDraftLacks)
{
    struct Case {
        const char* name;
        std::optional<QString> nudge;
        std::optional<Uuid> revision;
    };
    const Uuid kept = Uuid::generate();
    for (const Case& row : {Case{"everything", QStringLiteral("tone"), kept}, Case{"noNudge", std::nullopt, kept},
                            Case{"noRevision", QStringLiteral("tone"), std::nullopt}}) {
        setPendingDraft(QStringLiteral("Text"), row.revision, row.nudge);
        make();
        // An absent nudge reads as an empty text.
        EXPECT_EQ(palette->nudge(), row.nudge.value_or(QString())) << row.name;
        if (row.revision) {
            EXPECT_EQ(palette->draftRevisionID(), *row.revision) << row.name;
        } else {
            // Without a stored revision the palette needs one of its own. Its value cannot be
            // foreseen, so the test checks only that it differs from the one used in the other
            // rows.
            EXPECT_NE(palette->draftRevisionID(), kept) << row.name;
        }
    }
}

TEST_F(PaletteDraftTest, AnEmptyNudgeIsStoredAsAbsent)
{
    make().openEditor(QStringLiteral("Prompt"), std::nullopt, QString());
    ASSERT_TRUE(pending());
    // Empty and absent mean the same to the palette, and the settings hold just the absent form.
    EXPECT_FALSE(pending()->nudge.has_value());
}

TEST_F(PaletteDraftTest, TextOverTheLimitNeverReachesTheDraft)
{
    make().openEditor(QStringLiteral("Before"), std::nullopt, std::nullopt);
    // The letter takes one byte in UTF-8, so the number of characters equals the number of bytes
    // and this text is one byte too long.
    const QString tooLong(Palette::kSourceByteLimit + 1, QLatin1Char('a'));
    // The whole text is refused, not cut short: the earlier draft stays and the guidance tells
    // why.
    palette->openEditor(tooLong, std::nullopt, std::nullopt);
    EXPECT_EQ(palette->draft(), u"Before");
    EXPECT_EQ(palette->guidance(), Palette::sourceLimitMessage());

    // A null character inside the text is refused as well, although the length is well within the
    // limit.
    palette->setDraft(QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b"));
    EXPECT_EQ(palette->draft(), u"Before");
    // Exactly the limit is still accepted, so the bound is inclusive.
    palette->setDraft(QString(Palette::kSourceByteLimit, QLatin1Char('b')));
    EXPECT_EQ(palette->draft().size(), Palette::kSourceByteLimit);
}

TEST_F(PaletteDraftTest, ARecoveredOldSourceNeverOverwritesANewerPendingDraft)
{
    make().openEditor(QStringLiteral("Newer draft"), std::nullopt, std::nullopt);
    // Copied before the recovery, to compare with what is stored after it.
    const auto newer = pending();
    ASSERT_TRUE(newer);

    palette->recoverEditor(group(Uuid::generate()));
    EXPECT_EQ(palette->mode(), PaletteMode::improve());
    EXPECT_EQ(palette->draft(), u"Failed source");
    EXPECT_EQ(palette->nudge(), u"be brief");
    EXPECT_EQ(palette->draftEditor().text(), u"Failed source");
    EXPECT_FALSE(palette->recoveryContext()->persistsDraft);

    type(QStringLiteral(" again"));
    // Typing and hiding both store a draft in the normal case; neither may do so during this
    // recovery.
    palette->hide();
    EXPECT_EQ(pending(), newer);
    EXPECT_FALSE(palette->recoveryContext()->persistsDraft);

    // A new draft ends the recovery, and persists again.
    palette->openEditor(QStringLiteral("Fresh"), std::nullopt, std::nullopt);
    EXPECT_FALSE(palette->recoveryContext());
    EXPECT_EQ(pending()->text, u"Fresh");
}

TEST_F(PaletteDraftTest, ShowingWithARecoveryContextOpensTheEditor)
{
    make().recoverEditor(group(Uuid::generate()));
    // Hiding does not end the recovery, so the next show returns to the editor with the failed
    // source.
    palette->hide();
    palette->show();
    EXPECT_EQ(palette->mode(), PaletteMode::improve());
    EXPECT_EQ(palette->draft(), u"Failed source");
}

TEST_F(PaletteDraftTest, OpenRecoveryHandsOverTheRecoveryAndHidesWhenItOpened)
{
    struct Case {
        const char* name;
        // The recovery passed to the call. It wins over the offered one, and the setup recovery is
        // used when both are missing.
        std::optional<ImprovementRecovery> given;
        std::optional<ImprovementRecovery> offered;
        // The answer to the request to open the recovery: false stands for one that could not be
        // opened.
        bool opens;
        ImprovementRecovery expected;
        // If nothing opened, the palette must stay up with its guidance, as the user would
        // otherwise be left with no window.
        bool staysVisible;
    };
    const ImprovementRecovery setup{ImprovementRecovery::Reason::SetupRequired, std::nullopt,
                                    Palette::setupRecoveryMessage(), ImprovementRecovery::Action::Setup};
    const ImprovementRecovery signIn{ImprovementRecovery::Reason::AuthenticationRequired, QStringLiteral("claude"),
                                     QStringLiteral("Sign in."), ImprovementRecovery::Action::NativeAuthentication};
    const ImprovementRecovery offered{ImprovementRecovery::Reason::ModelUnavailable, std::nullopt,
                                      QStringLiteral("Pick a model."), ImprovementRecovery::Action::Settings};
    const std::vector<Case> cases = {
        {"nothingGiven", std::nullopt, std::nullopt, true, setup, false},
        {"given", signIn, offered, true, signIn, false},
        {"offered", std::nullopt, offered, true, offered, false},
        {"cannotOpen", std::nullopt, std::nullopt, false, setup, true},
    };
    for (const Case& row : cases) {
        make().openEditor(QStringLiteral("Draft ") + QString::fromLatin1(row.name), std::nullopt, std::nullopt);
        // Also clears what the row before offered, since nullopt is passed in the rows without an
        // offer.
        palette->setRecovery(row.offered);
        // Removes the draft that opening the editor stored, so the one found below was written by
        // openRecovery itself.
        settings->updateSettings([](AppSettings& document) { document.pendingDraft.reset(); });
        recoveriesOpened.clear();
        recoveryOpens = row.opens;

        palette->openRecovery(row.given);
        // One entry and no more: the chosen recovery is handed over once.
        EXPECT_EQ(recoveriesOpened, std::vector<ImprovementRecovery>{row.expected}) << row.name;
        EXPECT_EQ(palette->isVisible(), row.staysVisible) << row.name;
        EXPECT_TRUE(pending()) << row.name; // stored before the hand-over
        if (row.staysVisible) {
            EXPECT_EQ(palette->guidance(), Palette::recoveryUnavailableMessage()) << row.name;
        }
    }
}

TEST_F(PaletteDraftTest, ContinueDraftPutsTheCaretWhereItWasSavedClampedIntoTheText)
{
    // The position as stored, which may lie outside the text, and the caret expected from it.
    struct Case {
        std::int64_t saved;
        qsizetype caret;
    };
    // "Hello" has five characters: 3 stays 3, 99 comes down to 5 and -4 goes up to 0.
    for (const Case& row : {Case{3, 3}, Case{99, 5}, Case{-4, 0}}) {
        setPendingDraft(QStringLiteral("Hello"), Uuid::generate(), QStringLiteral("tone"), row.saved);
        make().continueDraft();
        EXPECT_EQ(palette->mode(), PaletteMode::improve());
        EXPECT_EQ(palette->draftEditor().text(), u"Hello");
        EXPECT_EQ(palette->draftEditor().selection(), (editing::TextRange{row.caret, 0})) << row.saved;
        // An adjusted caret is no reason for a message.
        EXPECT_FALSE(palette->guidance());
    }
}

TEST_F(PaletteDraftTest, ContinueDraftWhileARequestRunsSaysItIsRetained)
{
    setPendingDraft(QStringLiteral("Second idea"));
    make();
    startJob();
    // Showing the palette during a request opens the running mode; continuing the draft opens the
    // editor all the same and says that the text is retained.
    palette->continueDraft();
    EXPECT_EQ(palette->mode(), PaletteMode::improve());
    EXPECT_EQ(palette->guidance(), Palette::runningDraftMessage());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
