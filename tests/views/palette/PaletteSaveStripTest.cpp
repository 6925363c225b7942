// The result view's save strip over the real palette in result mode: what it
// shows for its form, that its controls reach the palette's save actions, and
// renders in both appearances.
#include "components/KitTesting.h"
#include "components/KitText.h"
#include "components/StyledButton.h"
#include "services/palette/CommandPaletteTesting.h"
#include "services/workspace/recipes/RecipeIssueGuidance.h"
#include "views/palette/PaletteResultView.h"
#include "views/palette/PaletteSaveStrip.h"
#include "PaletteViewsTesting.h"

#include <QLineEdit>
#include <QTest>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

class PaletteSaveStripViewTest : public PaletteTest {
protected:
    // The palette on one output with its save strip open and the pins read.
    SavePromptForm& openStrip(AttemptOutcome outcome)
    {
        make().openEditor(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
        palette->selectTarget(ImprovementTarget::defaultID());
        palette->submit();
        EXPECT_TRUE(runEventLoopUntil([&] { return !services.empty() && services.back()->call; }));
        services.back()->answer.complete(std::move(outcome));
        EXPECT_TRUE(runEventLoopUntil([&] { return !jobs->isRunning(); }));
        drainPostedEvents();
        palette->toggleSave();
        deliver();
        return *palette->saveForm();
    }

    PaletteSaveStrip& strip(KitWindow& window)
    {
        auto* made = window.add(new PaletteSaveStrip(*palette, *palette->saveForm()));
        return *made;
    }

    template <class T = QWidget>
    static T* find(PaletteSaveStrip& strip, const char* name)
    {
        return strip.findChild<T*>(QString::fromLatin1(name));
    }

    // At the width of a palette's result view.
    static void render(KitWindow& window, const QString& name, Appearance appearance)
    {
        window.render(name, appearance, QSize(600, window.window().sizeHint().height()));
    }

    static bool shown(PaletteSaveStrip& strip, const char* name)
    {
        QWidget* widget = find(strip, name);
        return widget && widget->isVisibleTo(&strip);
    }
};

TEST_F(PaletteSaveStripViewTest, ShowsItsFormInEachStateAndRendersIt)
{
    savePrompt(QStringLiteral("Pinned one"), QStringLiteral("Taken."), QChar(u'1'));
    SavePromptForm& form = openStrip(success(QString(1234, QLatin1Char('a'))));
    for (const Appearance appearance : kAppearances) {
        KitWindow window(appearance);
        PaletteSaveStrip& shownStrip = strip(window);
        const QString name = QStringLiteral("palette-save-strip-");

        form.setSelectedSlot(RecipeSlot::fromRawValue(u"2"));
        form.setIssue(std::nullopt);
        form.setIsPending(false);
        EXPECT_EQ(find<QWidget>(shownStrip, "saveStripSize")->accessibleName(), u"literal \u00B7 1234 bytes");
        EXPECT_EQ(shownStrip.nameField()->text(), form.name());
        EXPECT_TRUE(shown(shownStrip, "saveStripSave"));
        ASSERT_TRUE(find<StyledButton>(shownStrip, "saveStripAssign"));
        EXPECT_EQ(find<StyledButton>(shownStrip, "saveStripAssign")->title(), u"Save & Assign 2");
        EXPECT_FALSE(shown(shownStrip, "saveStripMessage"));
        EXPECT_FALSE(shown(shownStrip, "saveStripRefreshSlots"));
        render(window, name + QStringLiteral("slot"), appearance);

        // Every slot taken: only Save, and the line that says so.
        form.setSelectedSlot(std::nullopt);
        EXPECT_FALSE(find<StyledButton>(shownStrip, "saveStripAssign"));
        EXPECT_TRUE(shown(shownStrip, "saveStripMessage"));
        EXPECT_EQ(find<KitText>(shownStrip, "saveStripMessage")->text(),
                  PaletteSaveStripContent::slotsOccupiedMessage());

        // The longest refusal wraps under the fields.
        form.setIssue(RecipeStoreIssue::limitReached(RecipeStorageLimit::Recipes));
        EXPECT_EQ(find<KitText>(shownStrip, "saveStripIssue")->text(),
                  u"The 200-recipe limit was reached. Delete an unneeded recipe in Recipes before saving.");
        render(window, name + QStringLiteral("limit"), appearance);

        // A refusal, then a save in flight: everything stays, disabled.
        form.setIssue(RecipeStoreIssue::slotConflict());
        form.setIsPending(true);
        EXPECT_EQ(find<KitText>(shownStrip, "saveStripIssue")->text(),
                  recipeEditorIssueGuidance(RecipeStoreIssue::slotConflict()));
        EXPECT_TRUE(shown(shownStrip, "saveStripRefreshSlots"));
        for (const char* control : {"saveStripSave", "saveStripRefreshSlots", "saveStripMoreOptions"}) {
            EXPECT_FALSE(find(shownStrip, control)->isEnabled()) << control;
        }
        EXPECT_FALSE(shownStrip.nameField()->isEnabled());
        EXPECT_TRUE(shown(shownStrip, "saveStripSaving"));
        EXPECT_TRUE(shown(shownStrip, "saveStripSpinner"));
        EXPECT_FALSE(shown(shownStrip, "saveStripHourglass"));
        render(window, name + QStringLiteral("pending"), appearance);
        shownStrip.setReduceMotion(true);
        EXPECT_FALSE(shown(shownStrip, "saveStripSpinner"));
        EXPECT_TRUE(shown(shownStrip, "saveStripHourglass"));
    }
}

TEST_F(PaletteSaveStripViewTest, APartialCaptureOffersOnlyMoreOptions)
{
    SavePromptForm& form = openStrip(success(QStringLiteral("Half an answer"), std::nullopt, true));
    ASSERT_TRUE(form.source().requiresAcknowledgement());
    for (const Appearance appearance : kAppearances) {
        KitWindow window(appearance);
        PaletteSaveStrip& shownStrip = strip(window);
        EXPECT_FALSE(shown(shownStrip, "saveStripSave"));
        EXPECT_FALSE(find<StyledButton>(shownStrip, "saveStripAssign"));
        auto* message = find<KitText>(shownStrip, "saveStripMessage");
        EXPECT_EQ(message->text(), PaletteSaveStripContent::acknowledgementMessage());
        EXPECT_EQ(message->color(), ScrivletTheme::Colors::error);
        render(window, QStringLiteral("palette-save-strip-partial"), appearance);
    }

    // Return still asks to save, which hands the capture to the full form.
    KitWindow window(Appearance::Light);
    PaletteSaveStrip& shownStrip = strip(window);
    QTest::keyClick(shownStrip.nameField(), Qt::Key_Return);
    ASSERT_EQ(moreOptions.size(), 1U);
    EXPECT_EQ(moreOptions.front().text(), u"Half an answer");
    EXPECT_EQ(palette->mode(), PaletteMode::hidden());
}

TEST_F(PaletteSaveStripViewTest, TheNameAndButtonsReachThePalettesSave)
{
    SavePromptForm& form = openStrip(success(QStringLiteral("A better prompt")));
    KitWindow window(Appearance::Dark);
    PaletteSaveStrip& shownStrip = strip(window);
    renderWidget(window.window());
    ASSERT_EQ(form.selectedSlot(), RecipeSlot::fromRawValue(u"1"));

    shownStrip.nameField()->selectAll();
    QTest::keyClicks(shownStrip.nameField(), QStringLiteral("Renamed"));
    EXPECT_EQ(form.name(), u"Renamed");

    // Ctrl+Return is not the field's: it goes on to the palette's keys.
    QKeyEvent controlReturn(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
    QCoreApplication::sendEvent(shownStrip.nameField(), &controlReturn);
    EXPECT_FALSE(controlReturn.isAccepted());
    EXPECT_FALSE(form.isPending());

    // Return saves pinned to the chosen slot.
    QTest::keyClick(shownStrip.nameField(), Qt::Key_Return);
    EXPECT_TRUE(form.isPending());
    deliver();
    EXPECT_EQ(palette->mode(), PaletteMode::hud(PaletteHUD{PaletteHUD::Tone::Success,
                                                           QStringLiteral("Saved & assigned"),
                                                           QStringLiteral("Renamed")}));
}

TEST_F(PaletteSaveStripViewTest, RefreshAndMoreOptionsCallThePalette)
{
    SavePromptForm& form = openStrip(success(QStringLiteral("A better prompt")));
    KitWindow window(Appearance::Light);
    PaletteSaveStrip& shownStrip = strip(window);
    form.setBindingsIssue(RecipeStoreIssue::storageFailure(StorageIssue{}));
    form.setBindingsLoaded(false);
    form.setSelectedSlot(std::nullopt);
    EXPECT_TRUE(shown(shownStrip, "saveStripRefreshSlots"));
    find<QAbstractButton>(shownStrip, "saveStripRefreshSlots")->click();
    deliver();
    EXPECT_TRUE(form.bindingsLoaded());
    EXPECT_FALSE(form.bindingsIssue());
    EXPECT_FALSE(shown(shownStrip, "saveStripRefreshSlots"));

    find<QAbstractButton>(shownStrip, "saveStripMoreOptions")->click();
    ASSERT_EQ(moreOptions.size(), 1U);
    EXPECT_EQ(moreOptions.front().label(), form.name());
}

// The strip in the palette's own result view, in the palette's window.
class PaletteResultSaveStripTest : public PaletteViewsTest {
protected:
    void showResult()
    {
        open();
        palette->openEditor(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
        palette->selectTarget(ImprovementTarget::defaultID());
        palette->submit();
        ASSERT_TRUE(runEventLoopUntil([&] { return !services.empty() && services.back()->call; }));
        services.back()->answer.complete(success(QStringLiteral("A better prompt\nwith detail")));
        ASSERT_TRUE(runEventLoopUntil([&] { return !jobs->isRunning(); }));
        drainPostedEvents();
        ASSERT_EQ(palette->mode(), PaletteMode::result());
    }

    std::vector<PaletteSaveStrip*> strips()
    {
        std::vector<PaletteSaveStrip*> shown;
        for (PaletteSaveStrip* strip : window->view().findChildren<PaletteSaveStrip*>()) {
            if (strip->isVisibleTo(window.get())) {
                shown.push_back(strip);
            }
        }
        return shown;
    }
};

TEST_F(PaletteResultSaveStripTest, TheResultViewHoldsOneStripWhileItsFormIsOpen)
{
    showResult();
    EXPECT_TRUE(strips().empty());

    palette->toggleSave();
    deliver();
    drainPostedEvents();
    ASSERT_EQ(strips().size(), 1U);
    QPointer<PaletteSaveStrip> strip = strips().front();
    EXPECT_EQ(strip->form(), palette->saveForm());
    EXPECT_EQ(strip->nameField()->text(), u"A better prompt");

    // Redraws of the result view keep the strip and what is typed in it.
    strip->nameField()->setFocus();
    QTest::keyClicks(strip->nameField(), QStringLiteral(" v2"));
    palette->copySelected(false);
    drainPostedEvents();
    ASSERT_EQ(strips().size(), 1U);
    EXPECT_EQ(strips().front(), strip.data());
    EXPECT_EQ(palette->saveForm()->name(), u"A better prompt v2");
    for (const auto appearance : {PaletteAppearance::Light, PaletteAppearance::Dark}) {
        setAppearance(appearance);
        keep(QStringLiteral("result-save-strip-") +
             (appearance == PaletteAppearance::Dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }

    palette->toggleSave();
    drainPostedEvents();
    EXPECT_TRUE(strips().empty());
}

TEST_F(PaletteResultSaveStripTest, ReturnThatNoFieldTakesSavesToTheChosenSlot)
{
    showResult();
    palette->toggleSave();
    deliver();
    ASSERT_TRUE(palette->saveForm());
    QTest::keyClick(window.get(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(palette->saveForm()->isPending());
    deliver();
    EXPECT_EQ(palette->mode(), PaletteMode::hud(PaletteHUD{PaletteHUD::Tone::Success,
                                                           QStringLiteral("Saved & assigned"),
                                                           QStringLiteral("A better prompt")}));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
