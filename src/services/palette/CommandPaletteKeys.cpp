/*
 * Decides what a key press means in the palette from the context and the event, and returns an
 * action without performing it. The order of the rules is part of the key map, as the first match
 * wins: Escape and the cancel key, the stop for composing input, the repository mode, Command
 * characters, Return, and last the slot keys of the search mode. Reserved letters are kept in one
 * rule that both the router and the slot label use, so a letter that selects nothing also gets no
 * key hint.
 */
#include "services/palette/CommandPaletteKeys.h"

#include "models/common/PlatformWording.h"

namespace scrivlet {

namespace {

using Action = PaletteKeyAction;
using Kind = PaletteMode::Kind;

Action act(Action::Kind kind)
{
    return Action{kind};
}

// Command with a character, in the order the map lists them; none when the
// character means nothing here.
std::optional<Action> commandCharacter(const PaletteKeyContext& context, const QString& character)
{
    // Comma, l and n apply in whatever mode gets this far; route has already dealt with the hidden
    // and repository modes. The characters after them also test the mode.
    if (character == u",") {
        return act(Action::Kind::OpenSettings);
    }
    if (character == u"l") {
        return act(Action::Kind::OpenCompare);
    }
    if (character == u"n") {
        return act(Action::Kind::NewPrompt);
    }
    if (character == u"s" && context.mode == Kind::Result) {
        return act(Action::Kind::ToggleSave);
    }
    if (character == u"r" && context.mode == Kind::Result) {
        return act(Action::Kind::Regenerate);
    }
    if (character == u"d" && context.mode == Kind::Search) {
        return act(Action::Kind::ContinueDraft);
    }
    if (context.mode == Kind::Result) {
        bool number = false;
        const int n = character.toInt(&number);
        // With two outputs, "2" gives output 1, while "3" is above the count and gives no action.
        // Text that is no number leaves the flag false.
        if (number && n >= 1 && n <= 3 && n <= context.outputCount) {
            return Action{Action::Kind::SelectResult, n - 1};
        }
    }
    return std::nullopt;
}

std::optional<Action> slotKey(const PaletteKeyContext& context, const PaletteKeyEvent& event)
{
    // A key held down must not select again and again, and keys still held from opening the
    // palette are not meant as a choice.
    if (event.autoRepeat || context.waitingForModifierRelease) {
        return std::nullopt;
    }
    // Letters and digits come from the key: the selector takes exactly one.
    const auto slot = PromptLauncherController::selector(event.charactersIgnoringModifiers());
    if (!slot) {
        return std::nullopt;
    }
    const bool digit = slot->character() >= '0' && slot->character() <= '9';
    // A digit selects only while the query is empty: once something is typed, "3" is text for the
    // query. A letter needs Command alone and must not be reserved.
    const bool candidate = digit ? event.noModifiers() && context.queryEmpty
                                 : event.commandAlone() && !PaletteKeyboardRule::isReserved(*slot);
    // An input method gives keys other meanings: no slot while one is selected.
    if (!candidate || !context.inputSource ||
        context.inputSource() != PromptLauncherController::InputSource::KeyboardLayout) {
        return std::nullopt;
    }
    return Action{Action::Kind::SelectSlot, 0, slot};
}

} // namespace

PaletteKeyAction PaletteKeyRouting::route(const PaletteKeyContext& context, const PaletteKeyEvent& event,
                                          bool hasMarkedText)
{
    if (context.mode == Kind::Hidden || context.choosingRepository || !event.keyDown) {
        return act(Action::Kind::NotHandled);
    }
    const QString character = event.charactersIgnoringModifiers();
    // Escape and the cancel key work even while an input method composes.
    if (event.isEscape() && event.noModifiers()) {
        // With the library open, the first Escape closes just the library and a second one hides
        // the palette.
        return act(context.mode == Kind::Repository && context.libraryOpen ? Action::Kind::CloseLibrary
                                                                           : Action::Kind::Hide);
    }
    if (event.commandAlone() && character == u".") {
        return act(Action::Kind::CancelJob);
    }
    // From here on the keys belong to the composition, for example the Return that accepts it.
    if (hasMarkedText) {
        return act(Action::Kind::NotHandled);
    }
    // This mode ends here whatever the key, so the Command characters and slots below do not apply
    // in it. Command+Return is still consumed when there is nothing to ask, rather than passed on
    // to the field.
    if (context.mode == Kind::Repository) {
        if (event.commandAlone() && event.isReturnOrEnter()) {
            return act(!context.libraryOpen && !context.questionAnswerShown ? Action::Kind::AskQuestion
                                                                            : Action::Kind::Consumed);
        }
        return act(Action::Kind::NotHandled);
    }
    if (event.commandAlone()) {
        // No match is not the end: a Command letter may still be a slot. In the search mode
        // Command+S finds nothing here, goes on to slotKey and is refused there as reserved.
        if (const auto action = commandCharacter(context, character)) {
            return *action;
        }
    }
    if (event.isReturnOrEnter()) {
        if (context.mode == Kind::Search && event.commandAlone()) {
            return act(Action::Kind::OpenEditorWithQuery);
        }
        if (context.mode == Kind::Improve && event.commandAlone()) {
            return act(Action::Kind::Submit);
        }
        if (context.mode == Kind::Improve && event.optionAlone()) {
            return act(Action::Kind::OpenCompare);
        }
    }
    if (context.mode == Kind::Search) {
        if (const auto action = slotKey(context, event)) {
            return *action;
        }
    }
    return act(Action::Kind::NotHandled);
}

bool PaletteKeyboardRule::isReserved(const RecipeSlot& slot)
{
    static constexpr std::string_view reserved = "ACVXZSRLNDQWHM";
    // The search is case-sensitive, so it relies on the slot's character being a capital.
    return reserved.find(slot.character()) != std::string_view::npos;
}

QString PaletteKeyboardRule::label(const std::optional<RecipeSlot>& slot)
{
    if (!slot) {
        return QStringLiteral("—");
    }
    // Digits are pressed without a modifier, so their label carries none.
    if (slot->character() >= '0' && slot->character() <= '9') {
        return slot->rawValue();
    }
    if (isReserved(*slot)) {
        return QStringLiteral("—");
    }
    return linuxKeyGlyphs(QStringLiteral("⌘") + slot->rawValue());
}

} // namespace scrivlet
