#pragma once

#include "components/ScrivletTheme.h"
#include "services/workspace/WorkspaceScreenFixture.h"
#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QSize>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace scrivlet::test {

// A Workspace fixture that shows one screen view as the root view holds it:
// inside a vertical scroll area that fills a window of one look.
template <typename Fixture = WorkspaceScreenTest>
class WorkspaceScreenViewTest : public Fixture {
protected:
    // The scroll area round the screen: Column scrolls only up and down and is
    // a focus stop itself; Free scrolls both ways and leaves the focus to the
    // screen's controls.
    enum class ScreenScroll { Column, Free };

    ~WorkspaceScreenViewTest() override
    {
        // The screen goes before the Workspace it shows.
        window.reset();
        settle();
    }

    // Shows the screen that `make` builds, in place of any shown before; the
    // window owns it. The caller settles when the test wants it settled.
    template <typename Make>
    auto& showScreen(Make&& make, Appearance appearance, QSize size, ScreenScroll scrolling = ScreenScroll::Column)
    {
        window.reset();
        drainPostedEvents();
        window = std::make_unique<QWidget>();
        ScrivletTheme::applyToWindow(*window, appearance);
        window->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        scroll = new QScrollArea(window.get());
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        if (scrolling == ScreenScroll::Column) {
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        } else {
            scroll->setFocusPolicy(Qt::NoFocus);
        }
        auto* screen = make();
        scroll->setWidget(screen);
        layout->addWidget(scroll);
        window->resize(size);
        window->show();
        return *screen;
    }

    // Runs what the screen posted, deletions included; a redraw may post
    // another, so a few rounds.
    static void settle()
    {
        for (int round = 0; round < 3; ++round) {
            drainPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    std::unique_ptr<QWidget> window;
    QScrollArea* scroll = nullptr;
};

} // namespace scrivlet::test
