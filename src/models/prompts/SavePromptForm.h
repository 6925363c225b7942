#pragma once

#include "foundation/Uuid.h"
#include "models/prompts/RecipeModels.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>

#include <optional>

namespace scrivlet {

// What a save turns into a new saved prompt: the exact captured text, where it
// came from and a short name of the source for the form's views.
class SavePromptSource {
public:
    static constexpr qsizetype kLabelMaximumBytes = 512;

    // Stores text, provenance and label unchanged. Acknowledgement is required
    // when asked for, or when the provenance marks the capture as partial or
    // truncated, so a creator can ask either way.
    SavePromptSource(QString text, std::optional<RecipeProvenance> provenance, QString label,
                     bool requiresAcknowledgement);

    const QString& text() const { return text_; }
    // Absent when the creator's provenance failed validation.
    const std::optional<RecipeProvenance>& provenance() const { return provenance_; }
    const QString& label() const { return label_; }
    // The text is partial or truncated: the user must acknowledge saving it unchanged.
    bool requiresAcknowledgement() const { return requiresAcknowledgement_; }

    // `label` without NUL, cut after the last whole Unicode scalar that fits
    // in 512 UTF-8 bytes (not necessarily a whole character). For every label
    // a creator derives from other records before it goes into a source, a
    // provenance or a name field.
    static QString boundedLabel(QStringView label);

    bool operator==(const SavePromptSource&) const = default;

private:
    QString text_;
    std::optional<RecipeProvenance> provenance_;
    QString label_;
    bool requiresAcknowledgement_ = false;
};

// The order in which the save form offers launcher slots: 1–9, 0, then A–Z,
// unlike the slots' own order, which puts 0 first.
namespace SavePromptSlots {

// Built once; always 36 slots.
const QList<RecipeSlot>& ordered();

// The first slot of ordered() that no binding uses; none when all 36 are used.
std::optional<RecipeSlot> firstUnused(const QList<RecipeSlotBinding>& bindings);

} // namespace SavePromptSlots

// The form that saves a source's text as a new saved prompt: a literal-prompt
// recipe with an optional topic, favourite mark and slot pin. The palette's
// save strip and the Workspace's save sheet each drive one; the drivers run the
// store requests and keep the protocol in these fields (the stamp in
// bindingsRequestID, isPending and the confirmation's id let them drop late
// and repeated answers). Main thread only.
//
// Every field but id and source notifies its signal when it is assigned a
// different value; an equal value is stored without a notification, except
// assignmentConfirmation, which has no equality and notifies every time.
class SavePromptForm final : public QObject {
    Q_OBJECT

public:
    // A pending question whether to take over an occupied slot. Confirming
    // names `id`, so a stale question is recognised and dropped.
    struct AssignmentConfirmation {
        Uuid id;
        RecipeSlot slot;              // the slot the user picked
        RecipeSlotBinding binding;    // the pin that occupies it now
        RecipeStoreSnapshot snapshot; // what that pin points to, shown so the user knows what is replaced
    };

    explicit SavePromptForm(SavePromptSource source, QObject* parent = nullptr);

    const Uuid& id() const;
    const SavePromptSource& source() const;

    const QString& name() const;
    // An issue about the name follows it: gone once the name passes.
    void setName(QString name);

    // Starts as the source's text. A value whose text differs withdraws the
    // acknowledgement: it covers only the exact text it was given for.
    const QString& text() const;
    void setText(QString text);

    // Empty means no topic.
    const QString& topic() const;
    void setTopic(QString topic);

    bool isFavorite() const;
    void setIsFavorite(bool isFavorite);

    bool acknowledgesPartial() const;
    void setAcknowledgesPartial(bool acknowledgesPartial);

    const std::optional<RecipeSlot>& selectedSlot() const;
    void setSelectedSlot(std::optional<RecipeSlot> slot);

    // The current refusal of a save: validation or the store's answer.
    const std::optional<RecipeStoreIssue>& issue() const;
    void setIssue(std::optional<RecipeStoreIssue> issue);

    const std::optional<QString>& notice() const;
    void setNotice(std::optional<QString> notice);

    bool isPending() const;
    void setIsPending(bool isPending);

    const std::optional<RecipeStoreSnapshot>& savedSnapshot() const;
    void setSavedSnapshot(std::optional<RecipeStoreSnapshot> snapshot);

    const QList<RecipeSlotBinding>& bindings() const;
    void setBindings(QList<RecipeSlotBinding> bindings);

    const std::optional<RecipeStoreIssue>& bindingsIssue() const;
    void setBindingsIssue(std::optional<RecipeStoreIssue> issue);

    bool bindingsLoaded() const;
    void setBindingsLoaded(bool loaded);

    const Uuid& bindingsRequestID() const;
    void setBindingsRequestID(Uuid requestID);

    const std::optional<AssignmentConfirmation>& assignmentConfirmation() const;
    void setAssignmentConfirmation(std::optional<AssignmentConfirmation> confirmation);

    // The first free slot of the loaded pins; none while they are not loaded.
    // Changes with bindingsChanged and bindingsLoadedChanged.
    std::optional<RecipeSlot> suggestedSlot() const;

    // The first problem that would stop a save of the current fields: the
    // name, then a trial literal-prompt revision of the untrimmed text with
    // the topic (none when empty) and the source's provenance. The slot, the
    // pins and the acknowledgement are the drivers' to check. Changes nothing.
    std::optional<RecipeStoreIssue> validationIssue() const;

Q_SIGNALS:
    void nameChanged();
    void textChanged();
    void topicChanged();
    void isFavoriteChanged();
    void acknowledgesPartialChanged();
    void selectedSlotChanged();
    void issueChanged();
    void noticeChanged();
    void isPendingChanged();
    void savedSnapshotChanged();
    void bindingsChanged();
    void bindingsIssueChanged();
    void bindingsLoadedChanged();
    void bindingsRequestIDChanged();
    void assignmentConfirmationChanged();

private:
    const Uuid id_;
    const SavePromptSource source_;
    QString name_;
    QString text_;
    QString topic_;
    bool isFavorite_ = false;
    bool acknowledgesPartial_ = false;
    std::optional<RecipeSlot> selectedSlot_;
    std::optional<RecipeStoreIssue> issue_;
    std::optional<QString> notice_;
    bool isPending_ = false;
    std::optional<RecipeStoreSnapshot> savedSnapshot_;
    QList<RecipeSlotBinding> bindings_;
    std::optional<RecipeStoreIssue> bindingsIssue_;
    bool bindingsLoaded_ = false;
    Uuid bindingsRequestID_;
    std::optional<AssignmentConfirmation> assignmentConfirmation_;
};

} // namespace scrivlet
