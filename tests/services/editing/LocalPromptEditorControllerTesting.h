#pragma once

#include "services/editing/LocalPromptEditorController.h"

namespace scrivlet {

// Reaches the controller's private steps that its save and confirmation
// operations use, so they can be checked on their own.
class LocalPromptEditorControllerTesting {
public:
    using Controller = LocalPromptEditorController;

    static std::optional<LocalPromptDraft> validatedDraft(Controller& controller, bool requireName)
    {
        return controller.validatedDraft(requireName);
    }
    static std::expected<RecipeProvenance, RecipeRecordIssue> provenance(const Controller& controller,
                                                                         const LocalPromptDraft& draft)
    {
        return controller.provenance(draft);
    }
    // A change reported as the session with `ownerID` would report it.
    static void reportChange(Controller& controller, const Uuid& ownerID, const LocalPromptDraft& draft)
    {
        controller.sessionDidChange(ownerID, draft);
    }
    // Records that a save stored the draft and form on screen now.
    static void markSaved(Controller& controller)
    {
        const LocalPromptDraft& draft = controller.session()->draft();
        controller.setSavedTicket(Controller::SaveTicket{Uuid::generate(), draft.id, draft.generation,
                                                         controller.formRevision()});
    }
    // An append confirmation for the draft and form on screen.
    static void confirmAppend(Controller& controller)
    {
        const LocalPromptDraft& draft = controller.session()->draft();
        controller.setConfirmation(Controller::Confirmation{
            Uuid::generate(), QStringLiteral("Save as New Revision?"), QString(), QStringLiteral("Confirm New Revision"),
            Controller::Confirmation::Append{draft.source.id}, draft.id, draft.generation, controller.formRevision()});
    }
    static void setPending(Controller& controller, bool pending) { controller.isPending_ = pending; }
};

} // namespace scrivlet
