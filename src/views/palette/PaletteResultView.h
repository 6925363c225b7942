#pragma once

#include "views/palette/PaletteFace.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace scrivlet {

class CommandPaletteController;
class ImprovementJobCoordinator;
class KitText;
class PaletteSaveStrip;
class ReadOnlyTextSession;
class SessionTextView;
class StyledButton;

// The palette's result: whether it was copied, the chosen output's model,
// duration and length; the storage banner, one tab per output when there
// are several, the output's text (read-only, exactly as returned) with a
// warning for a capture that cannot be kept, the actions and the clipboard
// restore, in a scrolling body; under it, always in view, the guidance line.
// Everything is read from the controller; every control calls it.
class PaletteResultView final : public QWidget, public PaletteFace {
    Q_OBJECT

public:
    PaletteResultView(CommandPaletteController& palette, ImprovementJobCoordinator& jobs, QWidget* parent = nullptr);
    ~PaletteResultView() override;

    // Shown, it takes the keys in the save strip's name field while the strip
    // is open, else in the answer's text, which reads with its name and shows
    // its ring: Return there copies, as it does anywhere on this face, and
    // Space only scrolls the text. None without an output.
    QWidget* keysOnShow() const override;

    // ---- what it shows ----
    QString status() const;
    // The header's metadata line; empty without a selected output.
    QString metadata() const;
    // The tabs in order; none for fewer than two outputs.
    std::vector<QAbstractButton*> tabs() const { return tabs_; }
    // The tab drawn as chosen; -1 for none.
    int chosenTab() const;
    // The output's text box; none without a selected output.
    SessionTextView* textView() const;
    QWidget* textBox() const { return textBox_; }
    bool showsCaptureWarning() const;
    StyledButton* copyButton() const { return copy_; }
    // The action row's buttons, Copy first.
    std::vector<QAbstractButton*> actions() const { return actions_; }
    QString guidance() const { return guidance_; }
    QAbstractButton* restoreButton() const;
    QString banner() const { return banner_; }
    // The open save strip; none while the form is closed.
    PaletteSaveStrip* saveStrip() const;

    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshBanner();
    void rebuildTabs();
    void rebuildActions();
    void applyInk();

    CommandPaletteController& palette_;
    ImprovementJobCoordinator& jobs_;
    ReadOnlyTextSession* text_ = nullptr;
    KitText* status_ = nullptr;
    QWidget* metadata_ = nullptr;
    QString metadataText_;
    QVBoxLayout* bannerHolder_ = nullptr;
    QString banner_;
    QWidget* tabRow_ = nullptr;
    std::vector<QAbstractButton*> tabs_;
    QWidget* textBox_ = nullptr;
    SessionTextView* textView_ = nullptr;
    KitText* warning_ = nullptr;
    QVBoxLayout* actionHolder_ = nullptr;
    StyledButton* copy_ = nullptr;
    std::vector<QAbstractButton*> actions_;
    QVBoxLayout* saveStripHolder_ = nullptr;
    QPointer<PaletteSaveStrip> saveStrip_;
    QVBoxLayout* guidanceHolder_ = nullptr;
    QString guidance_;
    QAbstractButton* restore_ = nullptr;
};

} // namespace scrivlet
