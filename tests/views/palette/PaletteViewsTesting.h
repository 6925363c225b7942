/*
 * Builds the palette's window over the controller, settings and jobs of the base fixture, and
 * gives tests short ways to open it, type and find widgets. The window takes its surroundings
 * through callbacks that read the fixture's members, so a test can change them after construction.
 */
#pragma once

#include "components/KitText.h"
#include "views/palette/CommandPaletteView.h"
#include "views/palette/PalettePanelWindow.h"
#include "views/palette/PaletteSearchView.h"
#include "services/palette/CommandPaletteTesting.h"
#include "support/WidgetRendering.h"

#include <QAbstractButton>

#include <map>
#include <memory>

namespace scrivlet::test {

namespace G = PalettePanelGeometry;
using Hint = std::pair<QString, QString>;

// The palette's window over the real controller, on two screens side by side
// with the pointer where the test puts it.
class PaletteViewsTest : public PaletteTest {
protected:
    PaletteViewsTest() { makeWindow(); }

    // The controller and its window, made anew.
    void makeWindow()
    {
        // Must come first: the window is built on the palette, settings and jobs made here.
        make();
        PalettePanelWindow::Environment environment;
        environment.clock = &clock;
        environment.scheduler = &scheduler;
        environment.screens = [this] { return screens; };
        environment.primaryScreen = [] { return std::size_t(0); };
        environment.pointer = [this] { return pointer; };
        environment.reduceMotion = [this] { return reduceMotion; };
        window = std::make_unique<PalettePanelWindow>(*palette, *settings, *jobs, environment);
        palette->setPanel(window->panel());
    }

    ~PaletteViewsTest() override
    {
        // The window goes before the base class takes down the controller it refers to. Draining
        // then lets posted deletions run.
        window.reset();
        drainPostedEvents();
    }

    void open()
    {
        // Showing may schedule work, whose results are delivered and then posted to the widgets,
        // hence this order.
        palette->show();
        scheduler.runDue();
        deliver();
        drainPostedEvents();
    }

    void typeQuery(const QString& text)
    {
        PaletteTextSession& field = palette->searchEditor();
        // Selects all the text, so the insertion replaces the old query.
        field.select({0, field.text().size()});
        ASSERT_TRUE(field.insertText(text));
        search();
        drainPostedEvents();
    }

    PaletteSearchView& searchView() { return *window->view().searchView(); }

    std::map<QString, PaletteSearchRow*> rowsByTitle()
    {
        std::map<QString, PaletteSearchRow*> rows;
        for (PaletteSearchRow* row : searchView().rows()) {
            // Rows with the same title collapse into the last one, and the pointers hold until the
            // list is rebuilt.
            rows[row->title()] = row;
        }
        return rows;
    }

    int textsReading(const QString& text)
    {
        int count = 0;
        for (KitText* label : searchView().listContent()->findChildren<KitText*>()) {
            // Case counts: "PINNED" does not match "No pinned prompts".
            count += label->text().contains(text) ? 1 : 0;
        }
        return count;
    }

    QAbstractButton* button(QWidget& in, const QString& name, const QString& title = {})
    {
        for (QAbstractButton* b : in.findChildren<QAbstractButton*>(name)) {
            if (title.isEmpty() || b->text() == title) {
                return b;
            }
        }
        return nullptr;
    }

    void keep(const QString& name)
    {
        drainPostedEvents();
        keepRender(window->grab().toImage(), QStringLiteral("palette-") + name);
    }

    void setAppearance(PaletteAppearance appearance)
    {
        settings->updateSettings([&](AppSettings& document) { document.paletteAppearance = appearance; });
        drainPostedEvents();
    }

    std::vector<G::Screen> screens = {
        {{0, 0, 1920, 1080}, {0, 30, 1920, 1050}},
        {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}},
    };
    QPointF pointer{100, 100};
    // With motion reduced, geometry is final at once.
    bool reduceMotion = true;
    std::unique_ptr<PalettePanelWindow> window;
};

} // namespace scrivlet::test
