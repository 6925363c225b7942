#pragma once

#include "views/palette/PaletteFace.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace scrivlet {

class AgentPicker;
class CommandPaletteController;
class FocusRing;
class KitText;
class SessionTextView;
class SettingsStore;
class StyledButton;

// The palette's Improve editor: the header with the draft's length, the
// draft editor, the instruction picker, the nudge field and Improve (in one
// row when they fit, else the picker above the other two), the agent row
// with Compare and Workspace, all in a scrolling body; under it, always in
// view, the draft's save failure, the guidance line, the reason no Improve can
// start while one holds (Improve then drawn unavailable) and the recovery button.
// Where the palette cannot grow to hold it all, the draft's box gives way
// before the controls scroll out of view.
// Everything is read from the controller; every control calls it.
class PaletteImproveView final : public QWidget, public PaletteFace {
    Q_OBJECT

public:
    PaletteImproveView(CommandPaletteController& palette, SettingsStore& settings, QWidget* parent = nullptr);

    // Shown, it takes the keys in the draft.
    QWidget* keysOnShow() const override;

    SessionTextView* editor() const { return editor_; }
    QWidget* editorBox() const { return editorBox_; }
    FocusRing* focusRing() const { return ring_; }
    QComboBox* instructionPicker() const { return instructions_; }
    QLineEdit* nudgeField() const { return nudge_; }
    StyledButton* improveButton() const { return improve_; }
    QWidget* agentRow() const { return agentRow_; }
    AgentPicker* agentPicker() const { return agentPicker_; }

    // ---- what it shows ----
    // "draft", or "retry" while a failed request is being retried.
    QString headerWord() const;
    QString lengthText() const;
    // Picker, nudge field and button share one row.
    bool controlsInOneRow() const;
    // The guidance line's text; empty without one.
    QString guidance() const;
    // The line that shows it; none without one.
    QWidget* guidanceLine() const { return guidanceLine_; }
    // The line saying why no Improve can start, while that holds and the
    // guidance does not already say it; none otherwise.
    QWidget* standingRefusalLine() const { return standingLine_; }
    // The line saying the draft's save fails; empty without one.
    QString draftSaveIssue() const;
    // The recovery button; none without a recovery.
    QAbstractButton* recoveryButton() const;

    // How much lower than `editorHeight` the draft's box stands because the
    // body has no more room: the height the section asks for counts it.
    int editorGivenWay() const;

    bool draftFocused() const { return draftFocused_; }
    void setDraftFocused(bool focused);

    void refresh();

Q_SIGNALS:
    void draftFocusChanged(bool focused);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshInstructions();
    void refreshDraft();
    void fitEditor();
    void refreshNudge();
    void refreshNotes();
    void applyInk();

    CommandPaletteController& palette_;
    SettingsStore& settings_;
    KitText* word_ = nullptr;
    KitText* length_ = nullptr;
    QScrollArea* body_ = nullptr;
    QWidget* editorBox_ = nullptr;
    SessionTextView* editor_ = nullptr;
    FocusRing* ring_ = nullptr;
    QWidget* controls_ = nullptr;
    AgentPicker* agentPicker_ = nullptr;
    QComboBox* instructions_ = nullptr;
    QLineEdit* nudge_ = nullptr;
    StyledButton* improve_ = nullptr;
    QWidget* agentRow_ = nullptr;
    QVBoxLayout* notes_ = nullptr;
    QString guidance_;
    QWidget* guidanceLine_ = nullptr;
    QWidget* standingLine_ = nullptr;
    QString saveIssue_;
    QWidget* notesBox_ = nullptr;
    QAbstractButton* recovery_ = nullptr;
    bool draftFocused_ = false;
};

} // namespace scrivlet
