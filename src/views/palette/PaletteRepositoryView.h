#pragma once

#include "services/palette/PaletteRepositoryContent.h"
#include "views/palette/PaletteFace.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <vector>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace scrivlet {

class AgentPicker;
class CommandPaletteController;
class KitText;
class NeonSpinner;
class SelectableText;
class SessionTextView;
class SettingsStore;
class StyledButton;

// One remembered folder in the library list: its name, "Default" when it is
// the pinned one, and its path; the whole rectangle takes the click.
class PaletteRepositoryEntry final : public QAbstractButton {
    Q_OBJECT

public:
    PaletteRepositoryEntry(const RepositoryLibrary::Entry& entry, bool isDefault, QWidget* parent = nullptr);

    const QString& path() const { return path_; }
    bool isDefault() const { return isDefault_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QString path_;
    bool isDefault_;
};

// The palette's repository mode: one question about a local folder, asked of
// an agent, with its answer; and the library of remembered folders. Three
// faces (library, question, answer) drawn from the palette and its question;
// every control is one call of theirs. It keeps only the filter's focus.
class PaletteRepositoryView final : public QWidget, public PaletteFace {
    Q_OBJECT

public:
    // `homeDirectory` none: the user's home folder.
    PaletteRepositoryView(CommandPaletteController& palette, SettingsStore& settings,
                          std::optional<QString> homeDirectory = std::nullopt, QWidget* parent = nullptr);

    const PaletteRepositoryContent& content() const { return content_; }
    // Shown, it takes the keys in the question's editor on the question face;
    // elsewhere they stay on the palette.
    QWidget* keysOnShow() const override;
    SessionTextView* questionField() const { return editor_; }
    QLineEdit* filterField() const { return filter_; }
    bool placeholderShown() const;
    std::vector<PaletteRepositoryEntry*> entries() const { return entries_; }
    void setReduceMotion(bool on);

    void refresh();

private:
    void rebuildList();
    QWidget* buildForm();
    QWidget* buildAnswer();
    QWidget* buildLibrary();

    CommandPaletteController& palette_;
    SettingsStore& settings_;
    QString home_;
    PaletteRepositoryContent content_;
    std::optional<PaletteRepositoryContent::Face> shownFace_;
    bool reduceMotion_ = false;

    KitText* title_ = nullptr;
    QWidget* form_ = nullptr;
    QWidget* answer_ = nullptr;
    QWidget* library_ = nullptr;
    KitText* issue_ = nullptr;
    SelectableText* message_ = nullptr;

    // question face
    QPushButton* pin_ = nullptr;
    SelectableText* folderLine_ = nullptr;
    KitText* scopeWarning_ = nullptr;
    QPushButton* setUpAgents_ = nullptr;
    AgentPicker* picker_ = nullptr;
    SessionTextView* editor_ = nullptr;
    KitText* placeholder_ = nullptr;
    StyledButton* ask_ = nullptr;

    // answer face
    SelectableText* answerFolder_ = nullptr;
    KitText* answerQuestion_ = nullptr;
    QWidget* runningRow_ = nullptr;
    NeonSpinner* spinner_ = nullptr;
    KitText* hourglass_ = nullptr;
    SelectableText* answerText_ = nullptr;
    QPushButton* newQuestion_ = nullptr;

    // library face
    QLineEdit* filter_ = nullptr;
    KitText* emptyList_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    std::vector<PaletteRepositoryEntry*> entries_;
    // What the list was last built from.
    QList<RepositoryLibrary::Entry> listedMatches_;
    std::optional<QString> listedPin_;
    bool listedForget_ = false;
    bool listBuilt_ = false;
};

} // namespace scrivlet
