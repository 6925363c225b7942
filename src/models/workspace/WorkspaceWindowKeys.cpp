#include "models/workspace/WorkspaceWindowKeys.h"

#include "foundation/Text.h"

namespace scrivlet {

namespace {

// macOS virtual key codes of the positions the table reads.
constexpr std::uint16_t kDigitOnePosition = 18;  // 1, 2, 3, 4 are 18 to 21
constexpr std::uint16_t kDigitFourPosition = 21;
constexpr std::uint16_t kLetterLPosition = 37;

constexpr Qt::KeyboardModifiers kCounted =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// The index of a digit 1 to 4 of the main row, by the key's position when it
// is known, else by the key (the keypad's digits are not the main row).
std::optional<qsizetype> mainRowDigit(const WorkspaceKeyPress& press)
{
    if (press.keyPosition) {
        const std::uint16_t position = *press.keyPosition;
        if (position >= kDigitOnePosition && position <= kDigitFourPosition) {
            return position - kDigitOnePosition;
        }
        return std::nullopt;
    }
    if (press.modifiers.testFlag(Qt::KeypadModifier)) {
        return std::nullopt;
    }
    if (press.key >= Qt::Key_1 && press.key <= Qt::Key_4) {
        return press.key - Qt::Key_1;
    }
    return std::nullopt;
}

// Ctrl+L by the letter typed; a layout without Latin letters there falls back
// to the key's position.
bool isLetterL(const WorkspaceKeyPress& press)
{
    if (press.key == Qt::Key_L) {
        return true;
    }
    const bool latinLetter = press.key >= Qt::Key_A && press.key <= Qt::Key_Z;
    return !latinLetter && press.keyPosition == kLetterLPosition;
}

WorkspaceKeyCommand consumedCommand(WorkspaceKeyCommand::Action action = WorkspaceKeyCommand::Action::None)
{
    WorkspaceKeyCommand command;
    command.action = action;
    command.consumed = true;
    return command;
}

} // namespace

Qt::KeyboardModifiers workspaceShortcutModifiers(Qt::KeyboardModifiers modifiers)
{
    return modifiers & kCounted;
}

WorkspaceKeyCommand workspaceKeyCommand(const WorkspaceKeyPress& press, const WorkspaceKeyContext& context)
{
    using Action = WorkspaceKeyCommand::Action;
    if (context.sheetAttached) {
        return {};
    }
    const Qt::KeyboardModifiers modifiers = workspaceShortcutModifiers(press.modifiers);
    if (press.key == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        if (context.pendingRevisionReplacementID) {
            WorkspaceKeyCommand command = consumedCommand(Action::CancelRevisionReplacement);
            command.pendingID = context.pendingRevisionReplacementID;
            return command;
        }
        return {};
    }
    if (press.key == Qt::Key_Return || press.key == Qt::Key_Enter) {
        const bool compare = modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
        if (modifiers != Qt::ControlModifier && !compare) {
            return {};
        }
        // Consumed either way, so the Return never reaches the editor.
        if (press.autoRepeat || context.isTerminating || context.pendingSessionOpen ||
            context.pendingRevisionReplacementID || text::isBlank(context.prompt)) {
            return consumedCommand();
        }
        return consumedCommand(compare ? Action::CompareNow : Action::PrimaryAction);
    }
    if (modifiers != Qt::ControlModifier) {
        return {};
    }
    if (const std::optional<qsizetype> digit = mainRowDigit(press)) {
        if (context.pendingSessionOpen || context.pendingRevisionReplacementID) {
            return consumedCommand();
        }
        WorkspaceKeyCommand command = consumedCommand(Action::SelectProvider);
        command.providerIndex = *digit;
        return command;
    }
    if (isLetterL(press)) {
        return consumedCommand(Action::HideWindow);
    }
    return {};
}

} // namespace scrivlet
