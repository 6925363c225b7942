#pragma once

#include "foundation/Uuid.h"
#include "models/prompts/RecipeModels.h"
#include "models/prompts/RecipeTemplate.h"
#include "models/session/PromptSession.h"
#include "models/workspace/WorkspaceScreens.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>
#include <variant>

namespace scrivlet {

// The model behind the Workspace's recipe fill sheet: one captured recipe
// revision, the literal value typed for each of its variables, and where the
// fill is in its hand-off to the session. Main thread only; it notifies
// through changed() only when a field's value changes.
class RecipeFillForm final : public QObject {
    Q_OBJECT

public:
    enum class Field { Values, Phase, Issue };
    Q_ENUM(Field)

    // Why the fill cannot be rendered or opened.
    struct Issue {
        struct InvalidSnapshot {
            bool operator==(const InvalidSnapshot&) const = default;
        };
        using Value = std::variant<RecipeValidationIssue, RecipeTemplate::ParseIssue, RecipeTemplate::RenderIssue,
                                   SessionInputIssue, InvalidSnapshot>;
        Value value;

        static Issue validation(RecipeValidationIssue issue) { return {issue}; }
        static Issue templateIssue(RecipeTemplate::ParseIssue issue) { return {std::move(issue)}; }
        static Issue render(RecipeTemplate::RenderIssue issue) { return {std::move(issue)}; }
        static Issue session(SessionInputIssue issue) { return {issue}; }
        static Issue invalidSnapshot() { return {InvalidSnapshot{}}; }

        bool operator==(const Issue&) const = default;
    };

    // Where the fill is in handing its text to the session.
    struct Dismissing {
        QString renderedText;
        bool operator==(const Dismissing&) const = default;
    };
    struct AwaitingReplacement {
        PendingSessionOpen pending;
        bool operator==(const AwaitingReplacement&) const = default;
    };
    struct AwaitingOtherRootDialog {
        Uuid rootDialogID;
        bool operator==(const AwaitingOtherRootDialog&) const = default;
    };
    struct Editing {
        bool operator==(const Editing&) const = default;
    };
    using Phase = std::variant<Dismissing, AwaitingReplacement, AwaitingOtherRootDialog, Editing>;

    // Captures the snapshot and checks it; a snapshot that cannot be rendered
    // still makes a form, whose issue says why.
    explicit RecipeFillForm(RecipeStoreSnapshot snapshot, QObject* parent = nullptr);
    ~RecipeFillForm() override;

    const Uuid& id() const { return id_; }
    const RecipeStoreSnapshot& snapshot() const { return snapshot_; }
    const std::optional<RecipeTemplate::Parsed>& parsed() const { return parsed_; }
    const RecipeTemplate::Values& values() const { return values_; }
    const Phase& phase() const { return phase_; }
    const std::optional<Issue>& issue() const { return issue_; }

    // Every assignment, also of equal values, sets the issue back to the
    // snapshot's own, so editing an input clears a render or session issue.
    void setValues(RecipeTemplate::Values values);
    void setValue(const QString& variable, const QString& value);
    void setPhase(Phase phase);
    void setIssue(std::optional<Issue> issue);

    // The template's variables in order of first use; empty without a template.
    QStringList variables() const;
    bool isEditing() const { return std::holds_alternative<Editing>(phase_); }
    // The open this fill waits to have confirmed, if it waits for its own.
    std::optional<PendingSessionOpen> pendingReplacement() const;

    // The filled text, or why there is none; changes nothing.
    std::expected<QString, Issue> render() const;

Q_SIGNALS:
    void changed(RecipeFillForm::Field field);

private:
    friend class RecipeSheetsState;
    // Empties the values and starts editing again, before the state drops the form.
    void reset();

    Uuid id_ = Uuid::generate();
    RecipeStoreSnapshot snapshot_;
    std::optional<RecipeTemplate::Parsed> parsed_;
    std::optional<Issue> snapshotIssue_;
    RecipeTemplate::Values values_;
    Phase phase_ = Editing{};
    std::optional<Issue> issue_;
};

} // namespace scrivlet
