/*
 * Drives the agent picker through its two factories, one bound to the palette and the settings for
 * Improve, one to a repository question, and checks that a choice travels both ways. A key press
 * on the closed pop-up ends in the settings or in the question; a change made there comes back as
 * the picker's text. The fixture writes three targets into the settings before each test, and the
 * expected item texts depend on that list. Other tests cover a stale selection, write-protected
 * settings, eliding in a narrow row and renders in both appearances.
 */
#include "PaletteViewsTesting.h"

#include "components/KitTesting.h"
#include "views/palette/AgentPicker.h"
#include "views/palette/PaletteImproveView.h"

#include <QComboBox>
#include <QFile>
#include <QTest>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// The widest the Improve editor lets its agent picker grow.
constexpr int kPickerMaximumWidth = 260;

// Pickers over the real palette and repository question, with two runtime
// targets beside the primary one: Codex on an explicit model, Grok on its
// native default, both in native mode.
class AgentPickerTest : public PaletteViewsTest {
protected:
    // Builds the three records once and then lists them, so the ids that the tests compare are the
    // ones in the settings. listTargets can run again with the same ids after the settings have
    // been reopened.
    AgentPickerTest()
    {
        codex = preference(QStringLiteral("Codex"), QStringLiteral("codex"),
                           ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5")));
        grok = preference(QStringLiteral("Grok"), QStringLiteral("grok"), ImprovementModelSelection::nativeDefault());
        agy = preference(QStringLiteral("Agy"), QStringLiteral("agy"), ImprovementModelSelection::nativeDefault());
        listTargets();
    }

    // Each call generates a new id, so two records with equal names and models are still different
    // targets. The plain model field is filled only for an explicit selection; with a native
    // default it is left as constructed.
    static ImprovementTargetPreference preference(const QString& name, const QString& cli,
                                                  const ImprovementModelSelection& model)
    {
        ImprovementTargetPreference record;
        record.id = Uuid::generate();
        record.name = name;
        record.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
        record.execution.cli = cli;
        record.execution.executionMode = QStringLiteral("native");
        record.execution.modelSelection = model;
        if (model.kind() == ImprovementModelSelection::Kind::Explicit) {
            record.execution.model = model.id();
        }
        return record;
    }

    // Replaces the whole target list and puts the selection back on the default target, which is
    // why a test starts with kPrimary as the current text.
    void listTargets()
    {
        // Antigravity is listed but never offered.
        settings->updateSettings([&](AppSettings& document) {
            document.improvementTargets = QList<ImprovementTargetPreference>{codex, grok, agy};
            document.selectedImprovementTargetID = ImprovementTarget::defaultID();
        });
    }

    // Writes the selection straight into the settings, past the picker; a null id means that no
    // agent is chosen. The id is not compared with the listed targets here, and tests use that to
    // create a stale choice.
    void choose(const std::optional<Uuid>& id)
    {
        settings->updateSettings([&](AppSettings& document) { document.selectedImprovementTargetID = id; });
    }

    ImprovementTargetPreference codex;
    ImprovementTargetPreference grok;
    ImprovementTargetPreference agy;
};

const QString kChoose = QStringLiteral("Choose an agent");
// A first run: the primary target waits for agent setup, and says so.
const QString kPrimary = QStringLiteral("Claude Code \u2014 not set up");
const QString kCodex = QStringLiteral("Codex \u00B7 gpt-5");
const QString kGrok = QStringLiteral("Grok \u00B7 Native default");

TEST_F(AgentPickerTest, TheImprovePickerOffersTheEligibleTargetsAndChoosesThroughThePalette)
{
    KitWindow window(Appearance::Light);
    AgentPicker* picker = window.add(AgentPicker::forImprove(*palette, *settings));
    renderWidget(window.window());
    EXPECT_EQ(picker->itemTexts(), (QStringList{kChoose, kPrimary, kCodex, kGrok}));
    EXPECT_EQ(picker->currentText(), kPrimary);
    EXPECT_EQ(picker->popUp()->accessibleName(), u"Agent for Improve");
    EXPECT_EQ(picker->toolTip(), u"Set up an agent before improving");
    EXPECT_TRUE(picker->isEnabled());

    // The arrow keys walk the choices on a closed pop-up; each lands in the settings.
    picker->popUp()->setFocus();
    struct Step {
        Qt::Key key;
        QString shown;
        std::optional<Uuid> chosen;
    };
    // The walk starts at kPrimary, index 1 of the four items. Down goes to 2 and then 3, a third
    // Down stays on the last item instead of wrapping, Up returns to 2, and Home lands on the
    // placeholder at 0, which clears the stored id.
    const std::vector<Step> steps = {
        {Qt::Key_Down, kCodex, codex.id},
        {Qt::Key_Down, kGrok, grok.id},
        {Qt::Key_Down, kGrok, grok.id},
        {Qt::Key_Up, kCodex, codex.id},
        {Qt::Key_Home, kChoose, std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shown.toStdString());
        QTest::keyClick(picker->popUp(), step.key);
        EXPECT_EQ(picker->currentText(), step.shown);
        EXPECT_EQ(settings->settings().selectedImprovementTargetID, step.chosen);
    }
    EXPECT_EQ(palette->targetLabel(), kChoose);

    // A change made elsewhere shows at once.
    choose(grok.id);
    EXPECT_EQ(picker->currentText(), kGrok);
}

TEST_F(AgentPickerTest, AChoiceNoLongerOfferedShowsAsUnavailableUntilAnotherIsChosen)
{
    KitWindow window(Appearance::Light);
    AgentPicker* picker = window.add(AgentPicker::forImprove(*palette, *settings));
    renderWidget(window.window());

    // Agy is in the settings but not among the offered items, so selecting it gives the palette a
    // reason, and the picker adds an entry with that reason right after the placeholder.
    choose(agy.id);
    const auto reason = palette->unavailableTargetReason();
    ASSERT_TRUE(reason);
    const QString unavailable = QStringLiteral("Unavailable agent \u2014 ") + *reason;
    EXPECT_EQ(picker->itemTexts(), (QStringList{kChoose, unavailable, kPrimary, kCodex, kGrok}));
    EXPECT_EQ(picker->currentText(), unavailable);
    EXPECT_EQ(picker->helpText(), *reason);

    // A target removed from the settings has no reason to give.
    choose(Uuid::generate());
    EXPECT_EQ(picker->currentText(), u"Unavailable agent \u2014 choose another");
    EXPECT_EQ(picker->helpText(), AgentPickerChoices::defaultHint());

    picker->popUp()->setFocus();
    // End picks Grok, the last item. With a valid choice stored, the unavailable entry leaves the
    // list again.
    QTest::keyClick(picker->popUp(), Qt::Key_End);
    EXPECT_EQ(settings->settings().selectedImprovementTargetID, grok.id);
    EXPECT_EQ(picker->itemTexts(), (QStringList{kChoose, kPrimary, kCodex, kGrok}));
}

TEST_F(AgentPickerTest, WriteProtectedSettingsDisableThePickerButShowTheChoice)
{
    // The window and the objects behind it are released before the settings are reopened over a
    // damaged file, and openCoordinator and make build them again afterwards. One that was kept
    // would still belong to the earlier settings.
    window.reset();
    palette.reset();
    question.reset();
    jobs.reset();
    QFile file(folder.filePath(QStringLiteral("settings.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ damaged");
    file.close();
    openSettings();
    ASSERT_TRUE(settings->isWriteProtected());
    openCoordinator();
    // The targets and the choice still change in memory while the file is protected, which is what
    // gives the disabled picker a selection to show.
    listTargets();
    choose(codex.id);
    make();

    KitWindow window(Appearance::Light);
    AgentPicker* picker = window.add(AgentPicker::forImprove(*palette, *settings));
    renderWidget(window.window());
    EXPECT_FALSE(picker->isEnabled());
    // Nothing captured from protected settings may run, so the choice shows as unavailable.
    EXPECT_TRUE(picker->currentText().startsWith(QStringLiteral("Unavailable agent \u2014 ")));
    // On an enabled picker Home would move to the placeholder and clear the id; here the stored
    // choice must survive the key.
    QTest::keyClick(picker->popUp(), Qt::Key_Home);
    EXPECT_EQ(settings->settings().selectedImprovementTargetID, codex.id);
}

TEST_F(AgentPickerTest, TheImproveEditorsAgentRowLeadsWithThePicker)
{
    open();
    palette->openEditor(QStringLiteral("Draft"), std::nullopt, std::nullopt);
    drainPostedEvents();
    PaletteImproveView& improve = *window->view().improveView();
    AgentPicker* picker = improve.agentPicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->parentWidget(), improve.agentRow());
    EXPECT_LE(picker->width(), kPickerMaximumWidth);
    EXPECT_LT(picker->x(), improve.agentRow()->findChild<QAbstractButton*>(QStringLiteral("compare"))->x());

    QTest::keyClick(picker->popUp(), Qt::Key_End);
    EXPECT_EQ(settings->settings().selectedImprovementTargetID, grok.id);
    EXPECT_EQ(palette->targetLabel(), u"Grok");
    // The row's room depends on the fonts at hand; at the picker's widest a
    // short choice shows whole.
    drainPostedEvents();
    picker->popUp()->resize(kPickerMaximumWidth, picker->popUp()->height());
    EXPECT_EQ(picker->shownText(), picker->currentText()) << "a short choice shows whole";

    // A choice wider than the row's picker ends in an ellipsis, not mid-glyph.
    const auto wordy = preference(QStringLiteral("Codex"), QStringLiteral("codex"),
                                  ImprovementModelSelection::explicitModel(
                                      QStringLiteral("a-model-with-a-name-far-too-long-for-any-picker-row")));
    settings->updateSettings([&](AppSettings& document) {
        document.improvementTargets = QList<ImprovementTargetPreference>{wordy};
        document.selectedImprovementTargetID = wordy.id;
    });
    drainPostedEvents();
    // At 140 pixels the long model name cannot fit. The shown text without its last character must
    // be a prefix of the full text, which proves that the cut is at the end, and its measured
    // advance may not exceed the pop-up's width.
    picker->popUp()->resize(140, picker->popUp()->height());
    const QString shown = picker->shownText();
    EXPECT_TRUE(shown.endsWith(u'\u2026')) << shown.toStdString();
    EXPECT_TRUE(picker->currentText().startsWith(shown.chopped(1)));
    EXPECT_LE(picker->popUp()->fontMetrics().horizontalAdvance(shown), picker->popUp()->width());
}

TEST_F(AgentPickerTest, TheQuestionsPickerChoosesOnlyForTheQuestion)
{
    KitWindow window(Appearance::Light);
    AgentPicker* picker = window.add(AgentPicker::forQuestion(*question, *settings));
    renderWidget(window.window());
    // Only the runtime's native-mode agents answer questions.
    EXPECT_EQ(picker->itemTexts(), (QStringList{kChoose, kCodex, kGrok}));
    EXPECT_EQ(picker->popUp()->accessibleName(), u"Agent for this question");
    EXPECT_EQ(picker->helpText(), u"Only this repository question uses this selection.");

    picker->popUp()->setFocus();
    QTest::keyClick(picker->popUp(), Qt::Key_End);
    EXPECT_EQ(question->agentID(), grok.id);
    // The question keeps an agent of its own: picking Grok here leaves the settings on the default
    // target.
    EXPECT_EQ(settings->settings().selectedImprovementTargetID, ImprovementTarget::defaultID());

    question->setAgentID(codex.id);
    EXPECT_EQ(picker->currentText(), kCodex);
}

TEST_F(AgentPickerTest, RendersInBothAppearances)
{
    const auto targets = palette->availableTargets();
    // Builds a source of choices with a fresh id on each call, which matches none of the targets,
    // so the picker has to draw its unavailable entry with the given reason. The targets are
    // captured by value, so the returned function does not depend on this scope.
    const auto stale = [targets](bool disabled) {
        return [targets, disabled] {
            AgentPickerChoices choices;
            choices.targets = targets;
            choices.selectedID = Uuid::generate();
            choices.unavailableReason = QStringLiteral("Codex is not signed in");
            choices.isDisabled = disabled;
            return choices;
        };
    };
    for (const Appearance appearance : kAppearances) {
        KitWindow window(appearance);
        window.window().setFixedWidth(360);
        window.add(AgentPicker::forImprove(*palette, *settings));
        window.add(new AgentPicker(stale(false), {}));
        window.add(new AgentPicker(stale(true), {}));
        window.add(AgentPicker::forQuestion(*question, *settings));
        window.render(QStringLiteral("agent-picker"), appearance);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
