/*
 * Checks how palette key presses turn into actions, how a key event reads its characters and
 * modifiers, and which letters can serve as recipe slots. The main part is a table of KeyCase
 * rows: a row fixes a mode, an event and optional changes to an ordinary context, and KeyMapTest
 * sends it through PaletteKeyRouting::route and compares the resulting action. The same run counts
 * the calls of the input source callback, so the table also fixes when the router may ask for it.
 * The later tests call PaletteKeyEvent and PaletteKeyboardRule directly, without a context.
 */
#include "services/palette/CommandPaletteKeys.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Action = PaletteKeyAction;
using Mode = PaletteMode::Kind;
using Source = PromptLauncherController::InputSource;

// Control is the modifier that PaletteKeyEvent::held() reports as Command, as the last check of
// the event test shows, so rows and comments that speak of Command use Ctrl.
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Alt = Qt::AltModifier;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Super = Qt::MetaModifier;
// Qt sets this flag on keys of the numeric pad, Enter included, so the rows for Key_Enter carry it
// next to Ctrl.
constexpr auto Keypad = Qt::KeypadModifier;

// Builds a slot from its one-character raw value. The result is dereferenced without a check, so
// the character has to be one that fromRawValue accepts; the callers here pass digits and the
// capital letters A to Z.
RecipeSlot slot(char character)
{
    return *RecipeSlot::fromRawValue(QString(QLatin1Char(character)));
}

// One row of the key table. The rows are filled by position, so a new field belongs at the end
// with a default value, or the existing rows change their meaning.
struct KeyCase {
    // Also becomes the gtest name of the row, so it has to be unique and made of letters, digits
    // or underscores. A name that begins with slotSource tells the test to expect one read of the
    // input source although no slot is selected.
    const char* name;
    Mode mode;
    PaletteKeyEvent event;
    Action expected;
    // Passed to route as its last argument; the rows about an unfinished composition set it to
    // true.
    bool marked = false;
    // Changes to the ordinary context: an empty query, a plain layout, no
    // library list, three outputs.
    std::function<void(PaletteKeyContext&, Source&)> adjust = {};
};

// For actions that carry neither an output index nor a slot; those members keep their defaults.
Action take(Action::Kind kind)
{
    return Action{kind};
}

const Action notHandled = take(Action::Kind::NotHandled);

// The 0 only fills the index member, which SelectResult uses, so that the slot can be given by
// position.
Action selectSlot(char character)
{
    return Action{Action::Kind::SelectSlot, 0, slot(character)};
}

// Leaves the repeat argument of press at its default. The slotRepeat row calls press itself to set
// it, and the keyUp row builds its event by hand.
PaletteKeyEvent key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return PaletteKeyEvent::press(code, modifiers);
}

class KeyMapTest : public ::testing::TestWithParam<KeyCase> {};

// Starts from the ordinary context, lets the row change it, routes the event once, and checks both
// the action and the number of input source reads.
TEST_P(KeyMapTest, RoutesTheKeyOfEachMode)
{
    const KeyCase& row = GetParam();
    PaletteKeyContext context;
    context.mode = row.mode;
    Source source = Source::KeyboardLayout;
    int reads = 0;
    // Captures source by reference, so a row that changes it in adjust below still decides what
    // the router reads.
    context.inputSource = [&] {
        ++reads;
        return source;
    };
    // With three outputs, Ctrl+1 to Ctrl+3 map to the indexes 0 to 2 in result mode, and Ctrl+4
    // has no output to select.
    context.outputCount = 3;
    // Rows may leave adjust empty, and calling an empty std::function throws
    // std::bad_function_call.
    if (row.adjust) {
        row.adjust(context, source);
    }
    const Action routed = PaletteKeyRouting::route(context, row.event, row.marked);
    EXPECT_EQ(routed, row.expected);
    // The input source is asked only about a key that could select a slot.
    const bool slotCandidate =
        routed.kind == Action::Kind::SelectSlot || std::string(row.name).starts_with("slotSource");
    // Rows such as slotRepeat, slotWaitingRelease and slotMarked expect 0 reads, so a repeat, an
    // awaited release or a composition has to rule the key out before the source is asked. The two
    // slotSource rows expect 1 read and NotHandled: there the answer itself, Composing or Unknown,
    // turns the key away.
    EXPECT_EQ(reads, slotCandidate ? 1 : 0);
}

// These adjustments each change a single value. composingSource and unknownSource leave the
// context alone and change the source, which reaches the router through the callback.
const auto nonEmptyQuery = [](PaletteKeyContext& context, Source&) { context.queryEmpty = false; };
const auto libraryOpen = [](PaletteKeyContext& context, Source&) { context.libraryOpen = true; };
const auto answerShown = [](PaletteKeyContext& context, Source&) { context.questionAnswerShown = true; };
const auto oneOutput = [](PaletteKeyContext& context, Source&) { context.outputCount = 1; };
const auto composingSource = [](PaletteKeyContext&, Source& source) { source = Source::Composing; };
const auto unknownSource = [](PaletteKeyContext&, Source& source) { source = Source::Unknown; };
const auto waitingRelease = [](PaletteKeyContext& context, Source&) { context.waitingForModifierRelease = true; };
const auto chooser = [](PaletteKeyContext& context, Source&) { context.choosingRepository = true; };

// Neighbouring rows often differ in one detail to mark the edge of a rule. A plain 3 selects slot
// 3 only while the query is empty, but Ctrl+B selects slot B with or without a query. Extra
// modifiers matter: Ctrl+N makes a new prompt, Ctrl+Shift+N does nothing. Ctrl+Return in
// repository mode is Consumed, not NotHandled, while the library or an answer is showing, so the
// key is taken without asking anything.
INSTANTIATE_TEST_SUITE_P(
    Palette, KeyMapTest,
    ::testing::Values(
        // Doors that never handle anything.
        KeyCase{"hidden", Mode::Hidden, key(Qt::Key_Escape), notHandled},
        KeyCase{"folderChooserOpen", Mode::Repository, key(Qt::Key_Escape), notHandled, false, chooser},
        KeyCase{"keyUp", Mode::Search, PaletteKeyEvent{Qt::Key_Escape, Qt::NoModifier, false, false}, notHandled},
        // Escape.
        KeyCase{"escapeSearch", Mode::Search, key(Qt::Key_Escape), take(Action::Kind::Hide)},
        KeyCase{"escapeWhileComposing", Mode::Improve, key(Qt::Key_Escape), take(Action::Kind::Hide), true},
        KeyCase{"escapeRunning", Mode::Running, key(Qt::Key_Escape), take(Action::Kind::Hide)},
        KeyCase{"escapeHud", Mode::Hud, key(Qt::Key_Escape), take(Action::Kind::Hide)},
        KeyCase{"escapeRepositoryLibrary", Mode::Repository, key(Qt::Key_Escape), take(Action::Kind::CloseLibrary),
                false, libraryOpen},
        KeyCase{"escapeRepository", Mode::Repository, key(Qt::Key_Escape), take(Action::Kind::Hide)},
        KeyCase{"shiftEscape", Mode::Search, key(Qt::Key_Escape, Shift), notHandled},
        // Command-period cancels, even while composing.
        KeyCase{"cancelSearch", Mode::Search, key(Qt::Key_Period, Ctrl), take(Action::Kind::CancelJob)},
        KeyCase{"cancelComposing", Mode::Running, key(Qt::Key_Period, Ctrl), take(Action::Kind::CancelJob), true},
        KeyCase{"cancelRepository", Mode::Repository, key(Qt::Key_Period, Ctrl), take(Action::Kind::CancelJob)},
        KeyCase{"altPeriod", Mode::Search, key(Qt::Key_Period, Alt), notHandled},
        // Every other shortcut waits for the composition.
        KeyCase{"settingsComposing", Mode::Search, key(Qt::Key_Comma, Ctrl), notHandled, true},
        // Repository mode takes only its own keys.
        KeyCase{"askQuestion", Mode::Repository, key(Qt::Key_Return, Ctrl), take(Action::Kind::AskQuestion)},
        KeyCase{"askQuestionEnter", Mode::Repository, key(Qt::Key_Enter, Ctrl | Keypad),
                take(Action::Kind::AskQuestion)},
        KeyCase{"askWithLibraryOpen", Mode::Repository, key(Qt::Key_Return, Ctrl), take(Action::Kind::Consumed), false,
                libraryOpen},
        KeyCase{"askWithAnswer", Mode::Repository, key(Qt::Key_Return, Ctrl), take(Action::Kind::Consumed), false,
                answerShown},
        KeyCase{"repositorySettings", Mode::Repository, key(Qt::Key_Comma, Ctrl), notHandled},
        KeyCase{"repositoryNewPrompt", Mode::Repository, key(Qt::Key_N, Ctrl), notHandled},
        KeyCase{"repositoryReturn", Mode::Repository, key(Qt::Key_Return), notHandled},
        // Command shortcuts of every mode.
        KeyCase{"settingsSearch", Mode::Search, key(Qt::Key_Comma, Ctrl), take(Action::Kind::OpenSettings)},
        KeyCase{"settingsResult", Mode::Result, key(Qt::Key_Comma, Ctrl), take(Action::Kind::OpenSettings)},
        KeyCase{"compareImprove", Mode::Improve, key(Qt::Key_L, Ctrl), take(Action::Kind::OpenCompare)},
        KeyCase{"compareRunning", Mode::Running, key(Qt::Key_L, Ctrl), take(Action::Kind::OpenCompare)},
        KeyCase{"newPromptHud", Mode::Hud, key(Qt::Key_N, Ctrl), take(Action::Kind::NewPrompt)},
        KeyCase{"newPromptWithShift", Mode::Search, key(Qt::Key_N, Ctrl | Shift), notHandled},
        KeyCase{"newPromptWithSuper", Mode::Search, key(Qt::Key_N, Ctrl | Super), notHandled},
        KeyCase{"saveResult", Mode::Result, key(Qt::Key_S, Ctrl), take(Action::Kind::ToggleSave)},
        KeyCase{"saveImprove", Mode::Improve, key(Qt::Key_S, Ctrl), notHandled},
        KeyCase{"regenerateResult", Mode::Result, key(Qt::Key_R, Ctrl), take(Action::Kind::Regenerate)},
        KeyCase{"regenerateSearch", Mode::Search, key(Qt::Key_R, Ctrl), notHandled},
        KeyCase{"continueDraft", Mode::Search, key(Qt::Key_D, Ctrl), take(Action::Kind::ContinueDraft)},
        KeyCase{"continueDraftImprove", Mode::Improve, key(Qt::Key_D, Ctrl), notHandled},
        KeyCase{"firstOutput", Mode::Result, key(Qt::Key_1, Ctrl), Action{Action::Kind::SelectResult, 0}},
        KeyCase{"thirdOutput", Mode::Result, key(Qt::Key_3, Ctrl), Action{Action::Kind::SelectResult, 2}},
        KeyCase{"fourthOutput", Mode::Result, key(Qt::Key_4, Ctrl), notHandled},
        KeyCase{"secondOfOne", Mode::Result, key(Qt::Key_2, Ctrl), notHandled, false, oneOutput},
        KeyCase{"outputKeyInSearch", Mode::Search, key(Qt::Key_1, Ctrl), notHandled},
        // Return and Enter.
        KeyCase{"editorFromSearch", Mode::Search, key(Qt::Key_Return, Ctrl), take(Action::Kind::OpenEditorWithQuery),
                false, nonEmptyQuery},
        KeyCase{"submit", Mode::Improve, key(Qt::Key_Return, Ctrl), take(Action::Kind::Submit)},
        KeyCase{"submitKeypadEnter", Mode::Improve, key(Qt::Key_Enter, Ctrl | Keypad), take(Action::Kind::Submit)},
        KeyCase{"submitComposing", Mode::Improve, key(Qt::Key_Return, Ctrl), notHandled, true},
        KeyCase{"compareFromImprove", Mode::Improve, key(Qt::Key_Return, Alt), take(Action::Kind::OpenCompare)},
        KeyCase{"optionReturnSearch", Mode::Search, key(Qt::Key_Return, Alt), notHandled},
        KeyCase{"plainReturnImprove", Mode::Improve, key(Qt::Key_Return), notHandled},
        KeyCase{"plainReturnResult", Mode::Result, key(Qt::Key_Return), notHandled},
        KeyCase{"commandReturnRunning", Mode::Running, key(Qt::Key_Return, Ctrl), notHandled},
        // Slot keys, in search mode only.
        KeyCase{"digitSlot", Mode::Search, key(Qt::Key_3), selectSlot('3')},
        KeyCase{"digitWithQuery", Mode::Search, key(Qt::Key_3), notHandled, false, nonEmptyQuery},
        KeyCase{"shiftDigit", Mode::Search, key(Qt::Key_NumberSign, Shift), notHandled},
        KeyCase{"shiftHeldDigit", Mode::Search, key(Qt::Key_3, Shift), notHandled},
        KeyCase{"keypadDigit", Mode::Search, key(Qt::Key_3, Keypad), notHandled},
        KeyCase{"commandDigit", Mode::Search, key(Qt::Key_3, Ctrl), notHandled},
        KeyCase{"digitImprove", Mode::Improve, key(Qt::Key_3), notHandled},
        KeyCase{"letterSlot", Mode::Search, key(Qt::Key_B, Ctrl), selectSlot('B')},
        KeyCase{"letterSlotWithQuery", Mode::Search, key(Qt::Key_B, Ctrl), selectSlot('B'), false, nonEmptyQuery},
        KeyCase{"reservedLetter", Mode::Search, key(Qt::Key_C, Ctrl), notHandled},
        KeyCase{"reservedPaste", Mode::Search, key(Qt::Key_V, Ctrl), notHandled},
        KeyCase{"plainLetter", Mode::Search, key(Qt::Key_B), notHandled},
        KeyCase{"optionLetter", Mode::Search, key(Qt::Key_B, Alt), notHandled},
        KeyCase{"letterResult", Mode::Result, key(Qt::Key_B, Ctrl), notHandled},
        KeyCase{"slotSourceComposing", Mode::Search, key(Qt::Key_3), notHandled, false, composingSource},
        KeyCase{"slotSourceUnknown", Mode::Search, key(Qt::Key_B, Ctrl), notHandled, false, unknownSource},
        KeyCase{"slotRepeat", Mode::Search, PaletteKeyEvent::press(Qt::Key_3, Qt::NoModifier, true), notHandled},
        KeyCase{"slotWaitingRelease", Mode::Search, key(Qt::Key_3), notHandled, false, waitingRelease},
        KeyCase{"slotMarked", Mode::Search, key(Qt::Key_3), notHandled, true},
        // Keys the palette leaves to the text field.
        KeyCase{"tab", Mode::Search, key(Qt::Key_Tab), notHandled},
        KeyCase{"arrow", Mode::Search, key(Qt::Key_Down), notHandled},
        KeyCase{"selectAll", Mode::Improve, key(Qt::Key_A, Ctrl), notHandled}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// The characters come from the key code and not from typed text, so Ctrl+B still reads as b, and a
// key without a character, such as Escape, gives an empty string.
TEST(PaletteKeyEvent, ReadsCharactersFromTheKeyAndIgnoresCapsLockAndTheKeypadOnEnter)
{
    EXPECT_EQ(PaletteKeyEvent::press(Qt::Key_B, Qt::ControlModifier).charactersIgnoringModifiers(), u"b");
    EXPECT_EQ(PaletteKeyEvent::press(Qt::Key_Comma).charactersIgnoringModifiers(), u",");
    EXPECT_TRUE(PaletteKeyEvent::press(Qt::Key_Escape).charactersIgnoringModifiers().isEmpty());
    // Enter on the keypad counts as unmodified, while a keypad digit does not. This agrees with
    // the submitKeypadEnter and keypadDigit rows above.
    EXPECT_TRUE(PaletteKeyEvent::press(Qt::Key_Enter, Qt::KeypadModifier).noModifiers());
    EXPECT_FALSE(PaletteKeyEvent::press(Qt::Key_5, Qt::KeypadModifier).noModifiers());
    // Qt reports a Mode_switch key through this flag, and it has to count as a modifier too.
    EXPECT_FALSE(PaletteKeyEvent::press(Qt::Key_Q, Qt::GroupSwitchModifier).noModifiers());
    EXPECT_EQ(PaletteKeyEvent::press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier).held(),
              unsigned(PaletteKeyEvent::Command | PaletteKeyEvent::Shift));
}

// A dash stands for a slot that no key selects: no slot at all, or a reserved letter such as C or
// M. Digits are shown bare and free letters with Ctrl, matching the keys that select them in the
// table above.
TEST(PaletteKeyboardRule, LabelsEverySlotKind)
{
    struct Case {
        std::optional<RecipeSlot> slot;
        QString label;
    };
    const std::vector<Case> cases = {
        {std::nullopt, QStringLiteral("—")},   {slot('3'), QStringLiteral("3")},      {slot('0'), QStringLiteral("0")},
        {slot('B'), QStringLiteral("Ctrl+B")}, {slot('Y'), QStringLiteral("Ctrl+Y")}, {slot('C'), QStringLiteral("—")},
        {slot('M'), QStringLiteral("—")},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(PaletteKeyboardRule::label(row.slot), row.label) << row.label.toStdString();
    }
    QString reserved;
    // Walks the alphabet in order, so the collected string is sorted and a change to the reserved
    // set shows up as a difference. The 14 letters expected below leave 12 for slots: B, E, F, G,
    // I, J, K, O, P, T, U and Y.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (PaletteKeyboardRule::isReserved(slot(letter))) {
            reserved += QLatin1Char(letter);
        }
    }
    // D, L, N, R and S are in the set, and the key table uses them with Ctrl for the palette's own
    // commands. A new command letter has to be reserved as well, or it would compete with the slot
    // of the same letter.
    EXPECT_EQ(reserved, u"ACDHLMNQRSVWXZ");
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
