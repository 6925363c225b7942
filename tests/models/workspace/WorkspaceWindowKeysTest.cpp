/*
 * Checks how a key press in the workspace window becomes a command, using plain values with no
 * window or event loop. Each case pairs a press and a context with the expected command, and one
 * loop passes them to the decision function and compares the outcome. A command says both what to
 * do and whether the press is consumed, so a press can be swallowed without any action. The
 * helpers build the two kinds of expected command and vary a context that is ready to run.
 */
#include "models/workspace/WorkspaceWindowKeys.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Action = WorkspaceKeyCommand::Action;

constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

// A default command: no action, and the press goes on to whatever handles it next, such as the
// editor or a sheet.
WorkspaceKeyCommand keyPassed()
{
    return {};
}

// Without arguments this is a swallowed press: consumed, yet with no action, so the key does not
// reach the editor either. The index counts from zero, so the third tool is 2.
WorkspaceKeyCommand keyConsumed(Action action = Action::None, qsizetype index = 0, std::optional<Uuid> pending = {})
{
    return WorkspaceKeyCommand{.action = action, .consumed = true, .providerIndex = index, .pendingID = pending};
}

// The press is written by position as key, modifiers, repeat flag and key position. Rows may leave
// out the last ones; without a position the key itself has to decide.
struct KeyCase {
    const char* why;
    WorkspaceKeyPress press;
    WorkspaceKeyContext context;
    WorkspaceKeyCommand expected;
};

// The base state in which Ctrl+Return runs: a prompt that is not blank, with everything else at
// its default.
WorkspaceKeyContext readyContext()
{
    return WorkspaceKeyContext{.prompt = QStringLiteral("Refactor the parser")};
}

// Applies the change to a fresh context on each call, so no row can affect another.
WorkspaceKeyContext contextWith(const std::function<void(WorkspaceKeyContext&)>& change)
{
    WorkspaceKeyContext context = readyContext();
    change(context);
    return context;
}

// Pending work swallows Ctrl+Return and the tool digits, while Ctrl+L still hides the window
// during a waiting session open. Extra modifiers such as Shift, Alt or Super make a press a
// different one, which goes on unless it has its own row, as Ctrl+Shift+Return does. The keypad
// flag is ignored for Enter but rules out a digit.
TEST(WorkspaceWindowKeys, TheTableDecidesActionAndWhetherThePressIsConsumed)
{
    // The same ID goes into the context and the expected command, so the Escape case proves that
    // the command carries the pending ID along.
    const Uuid replacement = Uuid::generate();
    const auto pendingReplacement = [&](WorkspaceKeyContext& context) {
        context.pendingRevisionReplacementID = replacement;
    };
    const auto pendingOpen = [](WorkspaceKeyContext& context) { context.pendingSessionOpen = true; };
    const auto sheet = [](WorkspaceKeyContext& context) { context.sheetAttached = true; };

    // For digits the position comes first. Positions 18 to 21 give tools 0 to 3, so the AZERTY
    // press at 20 that types a quote mark picks index 2, while a 1 reported at 83 picks nothing.
    // With no position given, the digit counts: 3 also gives index 2. For L the letter comes
    // first: position 37 hides the window when the key is not a Latin letter, but not when it
    // types N.
    const std::vector<KeyCase> cases = {
        // Escape
        {"Escape cancels a pending revision replacement", {Qt::Key_Escape, {}}, contextWith(pendingReplacement),
         keyConsumed(Action::CancelRevisionReplacement, 0, replacement)},
        {"Escape with nothing pending goes on", {Qt::Key_Escape, {}}, readyContext(), keyPassed()},
        {"Shift+Escape goes on", {Qt::Key_Escape, Qt::ShiftModifier}, contextWith(pendingReplacement), keyPassed()},
        // Ctrl+Return and Ctrl+Shift+Return
        {"Ctrl+Return runs the screen's main request", {Qt::Key_Return, kCtrl}, readyContext(),
         keyConsumed(Action::PrimaryAction)},
        {"Ctrl+keypad Enter is Ctrl+Return", {Qt::Key_Enter, kCtrl | Qt::KeypadModifier}, readyContext(),
         keyConsumed(Action::PrimaryAction)},
        {"Ctrl+Shift+Return compares now", {Qt::Key_Return, kCtrlShift}, readyContext(), keyConsumed(Action::CompareNow)},
        {"Caps Lock and the layout group do not count", {Qt::Key_Return, kCtrl | Qt::GroupSwitchModifier}, readyContext(),
         keyConsumed(Action::PrimaryAction)},
        {"a held Ctrl+Return runs once: the repeats are swallowed", {Qt::Key_Return, kCtrl, true}, readyContext(),
         keyConsumed()},
        {"a blank prompt runs nothing and keeps the Return from the editor", {Qt::Key_Return, kCtrl},
         contextWith([](WorkspaceKeyContext& context) { context.prompt = QStringLiteral(" \n\t\u2029 "); }), keyConsumed()},
        {"nothing while quitting", {Qt::Key_Return, kCtrlShift},
         contextWith([](WorkspaceKeyContext& context) { context.isTerminating = true; }), keyConsumed()},
        {"nothing while a session open waits", {Qt::Key_Return, kCtrl}, contextWith(pendingOpen), keyConsumed()},
        {"nothing while a revision replacement waits", {Qt::Key_Return, kCtrl}, contextWith(pendingReplacement), keyConsumed()},
        {"plain Return types a line break", {Qt::Key_Return, {}}, readyContext(), keyPassed()},
        {"Super+Ctrl+Return goes on", {Qt::Key_Return, kCtrl | Qt::MetaModifier}, readyContext(), keyPassed()},
        {"Alt+Ctrl+Return goes on", {Qt::Key_Return, kCtrl | Qt::AltModifier}, readyContext(), keyPassed()},
        {"Shift+Return goes on", {Qt::Key_Return, Qt::ShiftModifier}, readyContext(), keyPassed()},
        // Ctrl+1 to Ctrl+4
        {"Ctrl+1 picks the first tool", {Qt::Key_1, kCtrl, false, 18}, readyContext(),
         keyConsumed(Action::SelectProvider, 0)},
        {"Ctrl+4 picks the fourth", {Qt::Key_4, kCtrl, false, 21}, readyContext(), keyConsumed(Action::SelectProvider, 3)},
        {"AZERTY: the 1 key types & without Shift and still picks the first", {Qt::Key_Ampersand, kCtrl, false, 18},
         readyContext(), keyConsumed(Action::SelectProvider, 0)},
        {"AZERTY: the 3 key types \"", {Qt::Key_QuoteDbl, kCtrl, false, 20}, readyContext(),
         keyConsumed(Action::SelectProvider, 2)},
        {"a repeat picks the same tool again", {Qt::Key_2, kCtrl, true, 19}, readyContext(),
         keyConsumed(Action::SelectProvider, 1)},
        {"Ctrl+5 is no shortcut", {Qt::Key_5, kCtrl, false, 23}, readyContext(), keyPassed()},
        {"the keypad's 1 is not the main row", {Qt::Key_1, kCtrl | Qt::KeypadModifier, false, 83}, readyContext(),
         keyPassed()},
        {"the keypad's 1 without a known position", {Qt::Key_1, kCtrl | Qt::KeypadModifier}, readyContext(), keyPassed()},
        {"without a position the key's digit counts", {Qt::Key_3, kCtrl}, readyContext(),
         keyConsumed(Action::SelectProvider, 2)},
        {"a digit typed elsewhere on the keyboard does not", {Qt::Key_1, kCtrl, false, 83}, readyContext(), keyPassed()},
        {"Ctrl+Shift+1 goes on", {Qt::Key_1, kCtrlShift, false, 18}, readyContext(), keyPassed()},
        {"plain 1 types", {Qt::Key_1, {}, false, 18}, readyContext(), keyPassed()},
        {"Ctrl+2 while a session open waits is swallowed", {Qt::Key_2, kCtrl, false, 19}, contextWith(pendingOpen),
         keyConsumed()},
        {"Ctrl+2 while a revision replacement waits is swallowed", {Qt::Key_2, kCtrl, false, 19},
         contextWith(pendingReplacement), keyConsumed()},
        // Ctrl+L
        {"Ctrl+L hides the window", {Qt::Key_L, kCtrl, false, 37}, readyContext(), keyConsumed(Action::HideWindow)},
        {"Ctrl+L whatever is pending", {Qt::Key_L, kCtrl}, contextWith(pendingOpen), keyConsumed(Action::HideWindow)},
        {"Ctrl+L on a layout without Latin letters, by position", {0x0414, kCtrl, false, 37}, readyContext(),
         keyConsumed(Action::HideWindow)},
        {"the L position typing another Latin letter is that letter", {Qt::Key_N, kCtrl, false, 37}, readyContext(),
         keyPassed()},
        {"Ctrl+Shift+L goes on", {Qt::Key_L, kCtrlShift}, readyContext(), keyPassed()},
        {"Ctrl+C goes to the editor", {Qt::Key_C, kCtrl, false, 8}, readyContext(), keyPassed()},
        {"Ctrl+, stays the Settings command", {Qt::Key_Comma, kCtrl, false, 43}, readyContext(), keyPassed()},
        // A sheet takes every key.
        {"a sheet takes Escape", {Qt::Key_Escape, {}}, contextWith([&](WorkspaceKeyContext& context) {
             // Both states are set, because a pending replacement alone would make Escape a
             // consumed cancel. Passing the key on shows that the sheet takes precedence.
             pendingReplacement(context);
             sheet(context);
         }),
         keyPassed()},
        {"a sheet takes Ctrl+Return", {Qt::Key_Return, kCtrl}, contextWith(sheet), keyPassed()},
        {"a sheet takes Ctrl+1", {Qt::Key_1, kCtrl, false, 18}, contextWith(sheet), keyPassed()},
        {"a sheet takes Ctrl+L", {Qt::Key_L, kCtrl}, contextWith(sheet), keyPassed()},
    };
    for (const KeyCase& test : cases) {
        SCOPED_TRACE(test.why);
        const WorkspaceKeyCommand command = workspaceKeyCommand(test.press, test.context);
        // Action and consumption are compared on their own first, so a failure shows which of them
        // differs.
        EXPECT_EQ(command.action, test.expected.action);
        EXPECT_EQ(command.consumed, test.expected.consumed);
        // The tool index and pending ID have no check of their own and depend on this comparison
        // of the whole command.
        EXPECT_EQ(command, test.expected);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
