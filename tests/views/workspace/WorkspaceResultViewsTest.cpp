/*
 * Checks two widgets by building them from hand-made session values and reading back what they
 * show: one tells which submission a result came from, the other tells how a result ended. Two
 * small builders supply the submissions and results, so a test spells out just the fields it cares
 * about. The provenance tests drive a view inside a kit window and compare its list of shown
 * texts, while the status test reads labels, colours and accessibility data straight from views
 * that no window holds. The last test draws both widgets together in the light and the dark look.
 */
#include "views/workspace/WorkspaceResultViews.h"

#include "components/KitText.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "models/providers/Provider.h"

#include "components/KitTesting.h"
#include "support/Printers.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;
namespace Colors = ScrivletWorkspaceTheme::Colors;

// Action and task are fixed here, and the disclosure test relies on the task: it expects the words
// "Task: Writing". The instruction stays unset unless the caller adds one.
SessionSubmission submissionOf(const Uuid& session, std::uint64_t revision, QString text)
{
    SessionSubmission submission;
    submission.sessionID = session;
    submission.editRevision = revision;
    submission.text = std::move(text);
    submission.action = SessionAction::Improve;
    submission.taskClassification = rawValue(TaskKind::Writing);
    return submission;
}

SessionResult resultOf(SessionResultStatus status, QString output, std::optional<SessionProviderSnapshot> provider)
{
    SessionResult result;
    result.status = status;
    result.provider = std::move(provider);
    // The output goes in through the setter because that is where an overlong text is cut: 140000
    // characters passed here leave a result that reports itself truncated.
    result.setOutput(output);
    return result;
}

// Every label inside `widget` shows its text plain.
void expectPlainLabels(const QWidget& widget)
{
    for (const QLabel* label : widget.findChildren<QLabel*>()) {
        // A QLabel left on its default AutoText format would guess that a prompt such as
        // "<b>Fix</b>" is rich text and swallow the tags, so the format itself is checked and not
        // just the text.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
}

TEST(WorkspaceSubmissionProvenanceViewTest, WithoutASubmissionOnlyTheUnavailableSentenceIsShown)
{
    test::KitWindow kit(Appearance::Light);
    auto* view = kit.add(new WorkspaceSubmissionProvenanceView({std::nullopt, {}, Uuid::generate(), 3}));
    kit.window().show();
    // Comparing the whole list, not one entry, also proves that nothing else is shown beside the
    // sentence.
    EXPECT_EQ(view->shownTexts(), QStringList{WorkspaceSubmissionProvenance::unavailableText()});
    EXPECT_EQ(view->disclosureButton(), nullptr);
}

TEST(WorkspaceSubmissionProvenanceViewTest, TheDisclosureOpensOnTheExactSubmissionAndHidesProvidersWhileBlind)
{
    const Uuid session = Uuid::generate();
    // Markup, a line separator and a carriage return are shown as written.
    const QString prompt = u"<b>Fix</b> &amp; the\u2028parser\r\nnow"_s;
    // Session and revision 4 match those handed to the view below, which is the case its heading
    // words as "From current revision".
    SessionSubmission submission = submissionOf(session, 4, prompt);
    submission.instruction = SessionInstructionSnapshot{Uuid::generate(), u"<i>Tighten</i>"_s, u"Be <brief>."_s};
    const SessionProviderSnapshot claude{u"claude"_s, u"Claude Code"_s};
    const QList<SessionResult> results = {resultOf(SessionResultStatus::Completed, u"done"_s, claude)};

    // Both passes get the same results with the same provider, so the flag alone accounts for a
    // missing name.
    for (const bool blind : {false, true}) {
        SCOPED_TRACE(blind ? "blind" : "named");
        test::KitWindow kit(Appearance::Dark);
        auto* view = kit.add(new WorkspaceSubmissionProvenanceView({submission, results, session, 4, blind}));
        kit.window().resize(520, 400);
        kit.window().show();
        ASSERT_NE(view->disclosureButton(), nullptr);
        EXPECT_FALSE(view->isExpanded());
        // While closed, the view lists two texts exactly; the prompt and the provider must not be
        // among them yet.
        EXPECT_EQ(view->shownTexts(),
                  (QStringList{u"From current revision \u00B7 4"_s, u"Submitted prompt and attribution"_s}));

        QTest::mouseClick(view->disclosureButton(), Qt::LeftButton);
        EXPECT_TRUE(view->isExpanded());
        // Read after the click, since opening the disclosure changes the list.
        const QStringList shown = view->shownTexts();
        EXPECT_TRUE(
            shown.contains(blind ? u"Provider labels hidden until your verdict."_s : u"Provider: Claude Code"_s));
        // The filter matches part of a text, so the blind pass fails if the name turns up inside
        // some longer sentence, and the named pass fails if it turns up nowhere.
        EXPECT_EQ(shown.filter(u"Claude"_s).isEmpty(), blind);
        EXPECT_TRUE(shown.contains(u"Task: Writing"_s));
        EXPECT_TRUE(shown.contains(u"Instruction: <i>Tighten</i>"_s));
        EXPECT_TRUE(shown.contains(u"Be <brief>."_s));
        EXPECT_TRUE(shown.contains(u"Submitted prompt \u00B7 revision 4"_s));
        // The prompt has to be one entry, equal character for character; a changed line ending or
        // a split at the separator would fail here.
        EXPECT_TRUE(shown.contains(prompt));
        const auto* exact = view->findChild<QLabel*>();
        ASSERT_NE(exact, nullptr);
        QLabel* promptLabel = nullptr;
        for (QLabel* label : view->findChildren<QLabel*>()) {
            // Found by its accessible name, so this also fails if the prompt loses the name a
            // screen reader announces.
            if (label->accessibleName() == u"Exact submitted prompt"_s) {
                promptLabel = label;
            }
        }
        ASSERT_NE(promptLabel, nullptr);
        EXPECT_EQ(promptLabel->text(), prompt);
        EXPECT_TRUE(promptLabel->textInteractionFlags() & Qt::TextSelectableByMouse);
        expectPlainLabels(*view);
        kit.render(blind ? u"workspace-provenance-blind"_s : u"workspace-provenance"_s, Appearance::Dark);

        QTest::mouseClick(view->disclosureButton(), Qt::LeftButton);
        EXPECT_FALSE(view->isExpanded());
    }
}

TEST(WorkspaceResultStatusViewTest, OnlyACompletedResultIsDrawnWithoutWarningAndACutOutputSaysSo)
{
    // Each x takes one byte in UTF-8, so characters and bytes agree: of 140000 bytes 131072 (128 x
    // 1024) are kept and 8928 dropped.
    SessionResult cut = resultOf(SessionResultStatus::Completed, QString(140'000, u'x'), std::nullopt);
    ASSERT_TRUE(cut.isTruncated());
    const WorkspaceResultStatusView completed(cut);
    EXPECT_EQ(completed.statusLabel()->text(), u"Completed"_s);
    // Being cut does not change the status colour: the run still completed, and the warning colour
    // goes to the truncation line alone.
    EXPECT_EQ(completed.statusLabel()->color(), Colors::fg2);
    ASSERT_NE(completed.truncationLabel(), nullptr);
    EXPECT_EQ(completed.truncationLabel()->text(), u"Truncated \u00B7 retained 131072 of 140000 bytes"_s);
    EXPECT_EQ(completed.truncationLabel()->color(), Colors::warning);

    const WorkspaceResultStatusView failed(resultOf(SessionResultStatus::Failed, u"partial"_s, std::nullopt));
    EXPECT_EQ(failed.statusLabel()->text(), u"Failed \u00B7 incomplete output"_s);
    EXPECT_EQ(failed.statusLabel()->color(), Colors::warning);
    // An output that was not cut has no truncation label at all, so callers must check for null
    // before using it.
    EXPECT_EQ(failed.truncationLabel(), nullptr);

    // A result still running is drawn in the warning colour too, even with no output yet.
    const WorkspaceResultStatusView running(resultOf(SessionResultStatus::Running, {}, std::nullopt));
    EXPECT_EQ(running.statusLabel()->color(), Colors::warning);

    // A screen reader reads each sentence as a label with its words.
    const WorkspaceResultStatusView cancelled(resultOf(SessionResultStatus::Cancelled, u"part"_s, std::nullopt));
    EXPECT_EQ(cancelled.statusLabel()->text(), u"Cancelled \u00B7 incomplete output"_s);
    for (KitText* line : {completed.statusLabel(), completed.truncationLabel(), failed.statusLabel(),
                          cancelled.statusLabel()}) {
        // Qt owns the interface it returns, so it is not deleted here; null would mean that the
        // label has none.
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(line);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->role(), QAccessible::StaticText) << line->text().toStdString();
        EXPECT_EQ(read->text(QAccessible::Name), line->text());
    }

    // No provider and an id that is not known both fall back to the plain text colour. A known id
    // takes its colour from the provider table, and the expected value is read from there as well,
    // so a new hex value needs no change here.
    EXPECT_EQ(WorkspaceResultPresentation::providerColor(std::nullopt), Colors::fg2);
    EXPECT_EQ(WorkspaceResultPresentation::providerColor(SessionProviderSnapshot{u"nobody"_s, u"Nobody"_s}),
              Colors::fg2);
    EXPECT_EQ(WorkspaceResultPresentation::providerColor(SessionProviderSnapshot{u"codex"_s, u"Codex"_s}),
              ScrivletWorkspaceTheme::providerColor(Provider::byID(u"codex"_s)->colorHex));
}

TEST(WorkspaceResultViewsTest, RenderInBothAppearances)
{
    const Uuid session = Uuid::generate();
    const SessionProviderSnapshot claude{u"claude"_s, u"Claude Code"_s};
    SessionResult cut = resultOf(SessionResultStatus::Completed, QString(140'000, u'x'), claude);
    for (const Appearance appearance : test::kAppearances) {
        test::KitWindow kit(appearance);
        kit.add(new WorkspaceResultStatusView(cut));
        kit.add(new WorkspaceResultStatusView(resultOf(SessionResultStatus::Interrupted, {}, claude)));
        // Submitted at revision 2 while the view is told 5, so this drawing covers a submission
        // that differs from the current revision, unlike the disclosure test.
        auto* provenance = kit.add(new WorkspaceSubmissionProvenanceView(
            {submissionOf(session, 2, u"Summarise the release notes\nin three bullets"_s), {cut}, session, 5}));
        provenance->setExpanded(true);
        kit.add(new WorkspaceSubmissionProvenanceView({std::nullopt, {}, session, 5}));
        // The stretch takes up the spare height, so the views keep their own heights at the top.
        kit.column().addStretch(1);
        const QImage image = kit.render(u"workspace-result-views"_s, appearance, QSize(560, 520));
        EXPECT_FALSE(image.isNull());
    }
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
