/*
 * Turns key events and text-field commands into palette calls. For a key event, keyContext() takes
 * a snapshot of the state, PaletteKeyRouting::route picks an action from it, and perform() carries
 * that action out. Text fields come in through routeTextCommand instead, with selector names such
 * as insertNewline:. On both paths the returned bool says whether the input was taken.
 */
#include "foundation/MainThread.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/palette/CommandPaletteController.h"
#include "services/palette/RepositoryQuestion.h"

namespace scrivlet {

PaletteKeyContext CommandPaletteController::keyContext() const
{
    PaletteKeyContext context;
    context.mode = mode_.kind();
    context.choosingRepository = choosingRepository_;
    context.libraryOpen = libraryOpen_;
    context.questionAnswerShown = repositoryQuestion_->answer().has_value();
    context.queryEmpty = query_.isEmpty();
    if (mode_.kind() == PaletteMode::Kind::Result) {
        // outputs() checks each candidate with the coordinator, so it is called only in the result
        // mode; elsewhere the count stays 0 and no digit can select an output.
        context.outputCount = static_cast<int>(outputs().size());
    }
    // Captures this, so the context must not outlive the controller. handleKey uses it at once and
    // drops it.
    context.inputSource = [this] { return currentInputSource(); };
    context.waitingForModifierRelease = launcher_->waitingForModifierRelease();
    return context;
}

bool CommandPaletteController::handleKey(const PaletteKeyEvent& event, bool hasMarkedText)
{
    requireMainThread();
    // Leaves before updateModifiers, so key-ups and keys pressed during the folder choice do not
    // reach the launcher from here.
    if (!isVisible() || choosingRepository_ || !event.keyDown) {
        return false;
    }
    // Releasing the keys that opened the session lets slot keys through.
    launcher_->updateModifiers(event.modifiers);
    // The context is built after updateModifiers, because it copies waitingForModifierRelease and
    // has to reflect this event.
    const PaletteKeyAction action = PaletteKeyRouting::route(keyContext(), event, hasMarkedText);
    perform(action);
    // Depends on the kind of action alone: a key counts as taken even if perform() found nothing
    // to do, such as a SelectResult whose output is gone.
    return action.consumed();
}

void CommandPaletteController::perform(const PaletteKeyAction& action)
{
    using Kind = PaletteKeyAction::Kind;
    switch (action.kind) {
    case Kind::NotHandled:
    case Kind::Consumed:
        return;
    case Kind::Hide:
        hide();
        return;
    case Kind::CloseLibrary:
        closeRepositoryLibrary();
        return;
    case Kind::CancelJob:
        cancelJob();
        return;
    case Kind::OpenSettings:
        openSettings(PaletteSettingsSection::General);
        return;
    case Kind::NewPrompt:
        newPrompt();
        return;
    case Kind::ContinueDraft:
        continueDraft();
        return;
    case Kind::OpenEditorWithQuery:
        openEditorFromSearch();
        return;
    case Kind::Submit:
        submit();
        return;
    case Kind::Regenerate:
        regenerate();
        return;
    case Kind::ToggleSave:
        toggleSave();
        return;
    case Kind::SelectResult: {
        // The list is built again here, so the index is checked against it rather than against the
        // count the router saw.
        const auto listed = outputs();
        if (action.output >= 0 && static_cast<std::size_t>(action.output) < listed.size()) {
            selectResult(listed[static_cast<std::size_t>(action.output)].id);
        }
        return;
    }
    case Kind::SelectSlot:
        if (action.slot) {
            selectSlot(*action.slot);
        }
        return;
    case Kind::OpenCompare:
        openCompare();
        return;
    case Kind::AskQuestion:
        repositoryQuestion_->ask();
        return;
    }
}

bool CommandPaletteController::routeTextCommand(const QString& selector)
{
    requireMainThread();
    const auto kind = mode_.kind();
    if (kind == PaletteMode::Kind::Search) {
        if (selector == u"insertNewline:") {
            const auto list = rows();
            // Points into the local list, which therefore has to live until activate() returns. If
            // the selected ID is not among the rows, the first row is used.
            const SearchRow* row = nullptr;
            for (const SearchRow& candidate : list) {
                if (selectedRowID_ == candidate.id()) {
                    row = &candidate;
                    break;
                }
            }
            if (!row && !list.empty()) {
                row = &list.front();
            }
            if (row) {
                activate(*row, heldModifiers().testFlag(Qt::ShiftModifier));
            }
            // Return is taken even when the list is empty, so it never goes on to the field.
            return true;
        }
        if (selector == u"insertTab:") {
            openEditorFromSearch();
            return true;
        }
        if (selector == u"moveDown:") {
            moveSelection(1);
            return true;
        }
        if (selector == u"moveUp:") {
            moveSelection(-1);
            return true;
        }
        // Shift+Tab leaves the field for the controls below the list, the
        // last of them first: Tab itself opens the editor.
        if (selector == u"insertBacktab:" && panel_.moveFocus) {
            return panel_.moveFocus(true).value_or(false);
        }
        return false;
    }
    if (kind == PaletteMode::Kind::Improve || kind == PaletteMode::Kind::Repository) {
        if (!panel_.moveFocus) {
            return false;
        }
        if (selector == u"insertTab:") {
            // Shift turns the direction around. An empty answer from moveFocus counts as not
            // handled, as in the other calls here.
            return panel_.moveFocus(heldModifiers().testFlag(Qt::ShiftModifier)).value_or(false);
        }
        // The desktop sends Shift+Tab as a key of its own.
        if (selector == u"insertBacktab:") {
            return panel_.moveFocus(true).value_or(false);
        }
    }
    return false;
}

} // namespace scrivlet
