#pragma once

#include "models/prompts/LocalPromptAdvisories.h"
#include "services/editing/LocalPromptEditorController.h"
#include "views/workspace/sheets/SheetKit.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QToolButton;

namespace scrivlet {

class GlassCard;
class KitText;
class RecipeLiteralTextEditor;
class RevisionPreviewColumn;
class SelectableText;
class SessionTextView;
class StyledButton;

// A titled section that opens and closes when its title is clicked; its
// content is built by the owner and shown only while open.
class LocalPromptDisclosure final : public QWidget {
    Q_OBJECT

public:
    LocalPromptDisclosure(const QString& title, QWidget* content, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const { return title_; }
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QToolButton* toggle() const { return toggle_; }
    QWidget* content() const { return content_; }

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    void showTitle();

    QString title_;
    bool expanded_ = false;
    QToolButton* toggle_;
    QWidget* content_;
};

// The sheet in which the user edits the local copy of one saved literal
// prompt beside its unchanged source: the pending-source choice, the
// confirmation, the candidate and notes, the comparison, the advisory checks,
// saving as a new prompt or a new revision, and the storage state. Every
// control calls one editor operation or one of the two callbacks; the
// sheet keeps only whether the latest revision is shown.
class LocalPromptEditorView final : public WorkspaceSheet {
    Q_OBJECT

public:
    static constexpr int kWidth = 900;
    static constexpr int kHeight = 650;

    LocalPromptEditorView(LocalPromptEditorController& controller, std::function<void()> onClose,
                          std::function<void()> onOpenWorkspace, QWidget* parent = nullptr);
    ~LocalPromptEditorView() override;

    LocalPromptEditorController& controller() const { return controller_; }
    bool showsLatest() const { return showsLatest_; }

    QScrollArea* scrollArea() const { return scroll_; }
    GlassCard* pendingSourceCard() const { return pendingCard_; }
    StyledButton* resumeButton() const { return resume_; }
    StyledButton* replaceButton() const { return replace_; }
    StyledButton* cancelPendingButton() const { return cancelPending_; }
    GlassCard* confirmationCard() const { return confirmationCard_; }
    StyledButton* confirmButton() const { return confirm_; }
    StyledButton* cancelConfirmationButton() const { return cancelConfirmation_; }
    QWidget* editingSections() const { return editing_; }
    SessionTextView* candidateEditor() const;
    // The answer of the question of which copy to edit that takes the keys
    // while it is asked (Cancel, which changes nothing); none while it is not.
    QWidget* pendingQuestionButton() const;
    QLineEdit* targetXField() const { return targetX_; }
    QLineEdit* sourceYField() const { return sourceY_; }
    // The two notes, edited as exactly as the candidate.
    RecipeLiteralTextEditor* contextField() const { return context_; }
    RecipeLiteralTextEditor* keepConstraintsField() const { return keepConstraints_; }
    LocalPromptDisclosure* notesGroup() const { return notesGroup_; }
    LocalPromptDisclosure* comparisonGroup() const { return comparisonGroup_; }
    LocalPromptDisclosure* advisoryGroup() const { return advisoryGroup_; }
    LocalPromptDisclosure* appendGroup() const { return appendGroup_; }
    LocalPromptDisclosure* latestGroup() const { return latestGroup_; }
    RevisionPreviewColumn* sourceColumn() const { return sourceColumn_; }
    RevisionPreviewColumn* candidateColumn() const { return candidateColumn_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* topicField() const { return topic_; }
    StyledButton* inspectLatestButton() const { return inspectLatest_; }
    StyledButton* refreshLatestButton() const { return refreshLatest_; }
    StyledButton* appendButton() const { return append_; }
    StyledButton* retryStorageButton() const { return retryStorage_; }
    StyledButton* resetButton() const { return reset_; }
    StyledButton* copyButton() const { return copy_; }
    StyledButton* openButton() const { return open_; }
    StyledButton* discardButton() const { return discard_; }
    StyledButton* closeButton() const { return close_; }
    StyledButton* saveButton() const { return save_; }
    // The advisory report the sheet shows now.
    const LocalPromptAdvisories::Report& advisories() const { return report_; }
    // Reads the editor, its session and both stores again.
    void refresh();
    // While it holds a copy, Close, which keeps it: where the keys go when
    // an action takes away the control that had them (a save made, its
    // fields off while it writes).
    QWidget* keysFallback() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildPendingCard();
    QWidget* buildConfirmationCard();
    QWidget* buildEditingSections();
    QWidget* buildNotes();
    QWidget* buildComparison();
    QWidget* buildAppendControls();
    QWidget* buildSaveFields();
    QWidget* buildStatus();
    QWidget* buildStorageStatus();
    QWidget* buildActions();
    void followSession();
    void refreshDraft();
    void refreshComparison();
    void nameComparisonColumns();
    void refreshAdvisories();
    void refreshAdvisoryList();
    void setNote(std::optional<QString> LocalPromptDraft::Metadata::*field, const QString& text);

    LocalPromptEditorController& controller_;
    // Opened to ask which copy to edit: cancelling that question closes it.
    bool opensOnPendingQuestion_ = false;
    std::function<void()> onClose_;
    std::function<void()> onOpenWorkspace_;
    bool showsLatest_ = false;
    bool refreshing_ = false;
    QPointer<LocalPromptEditorSession> watched_;

    // What the heavy sections were last built from.
    struct Shown {
        Uuid draftID;
        std::uint64_t generation = 0;
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> comparedDraft_;
    std::optional<Shown> checkedDraft_;
    std::optional<QString> checkedSourceY_;
    LocalPromptAdvisories::Report report_;
    bool listShowsReport_ = false;

    QScrollArea* scroll_;
    GlassCard* pendingCard_;
    KitText* pendingMessage_;
    StyledButton* resume_;
    StyledButton* replace_;
    StyledButton* cancelPending_;
    GlassCard* confirmationCard_;
    // The confirmation last shown, so a new one is brought into view once.
    std::optional<Uuid> shownConfirmationID_;
    KitText* confirmationTitle_;
    SelectableText* confirmationMessage_;
    StyledButton* confirm_;
    StyledButton* cancelConfirmation_;
    QWidget* editing_;
    KitText* noCopy_;
    KitText* copiedFrom_;
    KitText* sourceTopic_;
    QPlainTextEdit* sourceText_;
    KitText* sourceCounter_;
    QWidget* candidateContainer_;
    KitText* candidateCounter_;
    SelectableText* inputIssue_;
    LocalPromptDisclosure* notesGroup_;
    QLineEdit* targetX_;
    QLineEdit* sourceY_;
    RecipeLiteralTextEditor* context_;
    RecipeLiteralTextEditor* keepConstraints_;
    KitText* targetXCounter_;
    KitText* sourceYCounter_;
    KitText* contextCounter_;
    KitText* keepConstraintsCounter_;
    LocalPromptDisclosure* comparisonGroup_;
    KitText* comparisonFallback_;
    RevisionPreviewColumn* sourceColumn_;
    RevisionPreviewColumn* candidateColumn_;
    LocalPromptDisclosure* advisoryGroup_;
    QWidget* advisoryList_;
    QWidget* saveFieldsRow_;
    QLineEdit* name_;
    QLineEdit* topic_;
    LocalPromptDisclosure* appendGroup_;
    KitText* appendHelp_;
    StyledButton* inspectLatest_;
    StyledButton* refreshLatest_;
    StyledButton* append_;
    QWidget* loadingLatest_;
    SelectableText* latestIssue_;
    KitText* latestLine_;
    LocalPromptDisclosure* latestGroup_;
    QPlainTextEdit* latestText_;
    SelectableText* issue_;
    SelectableText* notice_;
    KitText* savedLine_;
    QWidget* storageStatus_;
    KitText* draftStorage_;
    SelectableText* storageIssue_;
    QWidget* storageButtons_;
    StyledButton* retryStorage_;
    StyledButton* reset_;
    KitText* libraryLine_;
    QWidget* saving_;
    StyledButton* copy_;
    StyledButton* open_;
    StyledButton* discard_;
    StyledButton* close_;
    StyledButton* save_;
};

} // namespace scrivlet
