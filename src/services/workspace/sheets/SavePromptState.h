#pragma once

#include "foundation/Observed.h"
#include "foundation/Uuid.h"
#include "models/history/HistoryModels.h"
#include "models/prompts/RecipeModels.h"
#include "models/prompts/SavePromptForm.h"
#include "models/session/PromptSession.h"

#include <QList>
#include <QObject>

#include <memory>
#include <optional>
#include <utility>

namespace scrivlet {

class WorkspaceState;

// The save-prompt sheet: the form it shows and the forms kept for recovery
// after a save that did not finish while they were open. Owned by the
// Workspace state. Main thread only.
//
// The open form notifies on every assignment, also of the same form; the
// recovery list notifies only when it changes.
class SavePromptState final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        SavePromptForm,
        SavePromptRecoveryForms,
    };
    Q_ENUM(Field)

    explicit SavePromptState(WorkspaceState& owner);

    const std::shared_ptr<SavePromptForm>& savePromptForm() const
    {
        return read(savePromptForm_, Field::SavePromptForm);
    }
    const QList<std::shared_ptr<SavePromptForm>>& savePromptRecoveryForms() const
    {
        return read(savePromptRecoveryForms_, Field::SavePromptRecoveryForms);
    }
    std::shared_ptr<SavePromptForm> savePromptRecoveryForm() const
    {
        return savePromptRecoveryForms().isEmpty() ? nullptr : savePromptRecoveryForms().first();
    }

    // Each opener pre-fills a form and opens it unless quitting, another
    // sheet or hand-off is open, or a session open waits for confirmation.
    bool openSavedPrompt(SavePromptSource source);
    bool captureHistoryResponse(const PromptStub& stub, const StubResponse& response);
    bool openNewSavedPrompt();
    bool openClipboardSavedPrompt();
    bool captureWorkspaceResult(const SessionResult& result);
    bool refreshSavePromptBindings(const Uuid& formID);
    // A free slot is pinned by the save at once; an occupied one is looked up
    // and asked about first.
    bool requestSavePromptAssignment(const Uuid& formID, RecipeSlot slot);
    bool confirmSavePromptAssignment(const Uuid& formID, const Uuid& confirmationID);
    // On a form already saved whose favourite failed, retries only the favourite.
    bool savePrompt(const Uuid& formID, const std::optional<RecipeSlot>& assigning,
                    const std::optional<RecipeSlotBinding>& expectedBinding);
    // A form with work in flight is kept for recovery; any other is dropped.
    void cancelSavePrompt(const Uuid& formID);
    bool resumeSavePromptDraft();

Q_SIGNALS:
    void changed(SavePromptState::Field field);

private:
    friend class WorkspaceStateTesting;

    void setSavePromptForm(std::shared_ptr<SavePromptForm> form);
    // The gate of every save-prompt opener but its last check.
    bool savePromptGateOpenBeforePendingOpen() const;
    void retainSavePromptDraft(const std::shared_ptr<SavePromptForm>& form);
    // A form no longer open failed: keep it for recovery and say so.
    void retainClosedSavePrompt(const std::shared_ptr<SavePromptForm>& form, const QString& message);
    bool finishSavedPromptFavorite(const std::shared_ptr<SavePromptForm>& form, const RecipeStoreSnapshot& snapshot);
    void finishSavedPrompt(const std::shared_ptr<SavePromptForm>& form);

    template <class T>
    void assign(T& stored, T value, Field field)
    {
        assignIfChanged(stored, std::move(value), [&] { Q_EMIT changed(field); });
    }
    // What a view may show reads its field through this (see ObservedReads).
    template <class T>
    const T& read(const T& stored, Field field) const
    {
        ObservedReads::note(*this, static_cast<int>(field));
        return stored;
    }

    WorkspaceState& owner_;
    std::shared_ptr<SavePromptForm> savePromptForm_;
    QList<std::shared_ptr<SavePromptForm>> savePromptRecoveryForms_;
};

} // namespace scrivlet
