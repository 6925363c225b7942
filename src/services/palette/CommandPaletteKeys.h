#pragma once

#include "models/palette/PaletteModels.h"
#include "models/prompts/RecipeModels.h"
#include "services/launcher/PromptLauncherController.h"
#include "services/palette/PaletteKeyEvent.h"

#include <functional>
#include <optional>

namespace scrivlet {

// What the palette knows when a key arrives: enough to decide the key alone.
struct PaletteKeyContext {
    PaletteMode::Kind mode = PaletteMode::Kind::Hidden;
    bool choosingRepository = false;
    bool libraryOpen = false;
    bool questionAnswerShown = false; // the repository question shows an answer
    bool queryEmpty = true;
    int outputCount = 0; // outputs listed in result mode
    // Read only for a key that could select a slot: the read may ask the
    // input-method framework over D-Bus. Unset reads as unknown.
    std::function<PromptLauncherController::InputSource()> inputSource = {};
    bool waitingForModifierRelease = false;
};

// The action a key stands for in the palette's current state.
struct PaletteKeyAction {
    enum class Kind {
        NotHandled,
        Consumed, // taken, with nothing to do
        Hide,
        CloseLibrary,
        CancelJob,
        AskQuestion,
        OpenSettings, // the General section
        OpenCompare,
        NewPrompt,
        ToggleSave,
        Regenerate,
        ContinueDraft,
        SelectResult, // `output`: the 0-based output in display order
        OpenEditorWithQuery,
        Submit,
        SelectSlot, // `slot`
    };

    Kind kind = Kind::NotHandled;
    int output = 0;
    std::optional<RecipeSlot> slot = {};

    bool consumed() const { return kind != Kind::NotHandled; }
    bool operator==(const PaletteKeyAction&) const = default;
};

namespace PaletteKeyRouting {

// The palette's key map: the first rule that applies decides. A key-up, a
// hidden palette or an open folder chooser is never handled.
PaletteKeyAction route(const PaletteKeyContext& context, const PaletteKeyEvent& event, bool hasMarkedText);

} // namespace PaletteKeyRouting

// The letters Command never selects as slots, whatever is pinned to them, and
// the key hint of a saved row's slot.
namespace PaletteKeyboardRule {

// A, C, V, X, Z, S, R, L, N, D, Q, W, H and M.
bool isReserved(const RecipeSlot& slot);
// The digit itself; "Ctrl+" and the letter for a letter that is not
// reserved; "—" for a reserved letter or no slot.
QString label(const std::optional<RecipeSlot>& slot);

} // namespace PaletteKeyboardRule

} // namespace scrivlet
