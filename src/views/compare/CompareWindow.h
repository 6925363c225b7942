#pragma once

#include "services/compare/CompareWindowController.h"
#include "services/compare/CompareWindowSurface.h"
#include "views/compare/CompareView.h"

#include <QWidget>

#include <optional>

namespace scrivlet {

// The Compare window: a top-level window holding the Compare view, driven by
// its controller. Its key monitor sees every key press of the application
// before any widget or shortcut does, while the controller has it installed.
// The close button only hides the window.
class CompareWindow final : public QWidget, public CompareWindowSurface {
    Q_OBJECT

public:
    explicit CompareWindow(CompareWindowController& controller, CompareViewEnvironment environment = {});
    ~CompareWindow() override;

    // What the application hands the controller to build its window.
    static CompareWindowController::WindowFactory factory(CompareViewEnvironment environment = {});

    CompareView& view() const { return *view_; }

    CompareScreens screens() const override;
    QRect frame() const override;
    void setFrame(const QRect& frame, const QSize& minimumSize) override;
    void setTitle(const QString& title) override;
    void setAppearance(std::optional<PaletteAppearance> appearance) override;
    void present() override;
    void orderOut() override;
    void installKeyMonitor(CompareKeyMonitor monitor) override;
    void removeKeyMonitor() override;

    // The press as the monitor sees it: whether it belongs to this window and
    // whether the focused editor is composing text.
    CompareKeyPress keyPress(QObject* receiver, const QKeyEvent& event) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    CompareWindowController& controller_;
    CompareView* view_;
    std::optional<CompareKeyMonitor> monitor_;
};

} // namespace scrivlet
