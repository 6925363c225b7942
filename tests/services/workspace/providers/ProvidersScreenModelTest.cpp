// The Providers screen's presentation and actions over the real registry
// (with a fake detector), the real verdict log and the clipboard broker on a
// fake pasteboard.
#include "services/workspace/providers/ProvidersScreenModel.h"

#include "services/workspace/WorkspaceScreenFixture.h"
#include "services/workspace/run/RunState.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;
using Action = ProviderRowAction;

// Tests act on the state, the registry or ProvidersScreenActions, then derive the presentation
// again: it is a snapshot, and one taken earlier does not follow later changes. Effects outside
// the screen are read from the fake pasteboard and from the toasts collected by the fixture.
class ProvidersScreenModelTest : public WorkspaceScreenTest {
protected:
    // Joins name, badge, detail and default mark into one string per row, so one comparison covers
    // both the order and the contents. A missing detail shows as "-", which keeps it distinct from
    // an empty one.
    QStringList rowTexts(const ProvidersScreenPresentation& presentation) const
    {
        QStringList texts;
        for (const ProviderRow& row : presentation.rows) {
            texts << row.name + u" | "_s + row.badgeText + u" | "_s + row.detail.value_or(u"-"_s)
                    + (row.isDefault ? u" | default"_s : QString());
        }
        return texts;
    }

    // A scan finishes through the event loop, so the helper keeps it running until the registry is
    // no longer scanning, for at most five seconds. On a timeout ASSERT_TRUE leaves only this
    // helper; the calling test goes on with its next line.
    void scan()
    {
        state->scanForCLIs();
        ASSERT_TRUE(runEventLoopUntil([&] { return !registry->isScanning(); }, 5s));
    }

    // Both the status and its executable reference are dereferenced unchecked, so call this only
    // for a tool that an earlier install() has made the registry find.
    ExecutableReference identity(const QString& id) const { return *registry->status(id)->executableReference; }
};

TEST_F(ProvidersScreenModelTest, BeforeTheFirstPassEveryRowShowsOnlyTheSummary)
{
    open();
    const ProvidersScreenPresentation presentation = providersScreenPresentation(*state);
    EXPECT_EQ(presentation.subtitle, u"Provider availability not checked"_s);
    EXPECT_EQ(presentation.scanLabel, u"Scan for CLIs"_s);
    EXPECT_FALSE(presentation.isScanning);
    ASSERT_EQ(presentation.rows.size(), 4u) << "the core tools, always";
    for (const ProviderRow& row : presentation.rows) {
        // Before any pass no tool has a result of its own, so each badge repeats the subtitle, and
        // there is neither a path nor an action to offer.
        EXPECT_EQ(row.badgeText, presentation.subtitle);
        EXPECT_FALSE(row.detail);
        EXPECT_TRUE(row.actions.isEmpty());
    }
    EXPECT_TRUE(presentation.detected.empty());
}

TEST_F(ProvidersScreenModelTest, AfterAPassRowsShowPathsLastRunsAndTheDefault)
{
    open();
    install({u"claude"_s, u"codex"_s});
    // Dated five minutes back on the fixture's clock, which gives Codex its "last used 5m ago"
    // while Claude, without a run, reads "never".
    verdicts->recordRun(ProviderRunRecord{Uuid::generate(), u"codex"_s, std::nullopt, 900, true, u"run"_s,
                                          clock.now().adding(-5 * 60)});
    const ProvidersScreenPresentation presentation = providersScreenPresentation(*state);
    // The logged Codex run succeeded, yet the subtitle still says 0: a success in the verdict log
    // does not count as one in this session, and the badge stays unverified too.
    EXPECT_EQ(presentation.subtitle, u"2 discovered · 0 succeeded this session · checked just now"_s);
    // The detail depends on the outcome: a found tool shows its path and last use, a missing one
    // its install command. Claude Code is the default without any choice having been made.
    EXPECT_EQ(rowTexts(presentation),
              QStringList({u"Claude Code | ○ Installed, unverified | /tools/claude · ? · last used never | default"_s,
                           u"Codex CLI | ○ Installed, unverified | /tools/codex · ? · last used 5m ago"_s,
                           u"Gemini CLI | ○ Unavailable | npm install -g @google/gemini-cli"_s,
                           u"Aider | ○ Unavailable | pipx install aider-chat"_s}));
    // Three cases: the default has nothing left to offer, another installed tool can be made the
    // default, and a missing tool only offers its install command.
    EXPECT_EQ(presentation.rows[0].actions, QList<Action>());
    EXPECT_EQ(presentation.rows[1].actions, QList<Action>{Action::MakeWorkspaceDefault});
    EXPECT_EQ(presentation.rows[2].actions, QList<Action>{Action::CopyInstallCommand});

    // Making Codex the default moves the badge and the button.
    state->run().makeActive(u"codex"_s);
    const ProvidersScreenPresentation after = providersScreenPresentation(*state);
    EXPECT_FALSE(after.rows[0].isDefault);
    EXPECT_EQ(after.rows[0].actions, QList<Action>{Action::MakeWorkspaceDefault});
    EXPECT_TRUE(after.rows[1].isDefault);
    EXPECT_TRUE(after.rows[1].actions.isEmpty());
}

TEST_F(ProvidersScreenModelTest, AScanListsFoundToolsAndAddAppendsThemWithTheStatusFound)
{
    open();
    install({u"claude"_s});
    {
        // The tool list is changed under its lock, and the inner block releases the lock before
        // scan() starts waiting. Held any longer, it would block whatever else takes the same lock
        // during the scan until the wait times out.
        std::lock_guard guard(toolsLock);
        installedTools = QStringList{u"claude"_s, u"llm"_s};
    }
    scan();
    ProvidersScreenPresentation presentation = providersScreenPresentation(*state);
    EXPECT_EQ(presentation.scanLabel, u"Rescan for CLIs"_s);
    // Claude is found again too but already has a row, so only llm is listed as detected.
    ASSERT_EQ(presentation.detected.size(), 1u);
    EXPECT_EQ(presentation.detected[0].caption, u"/tools/llm · ?"_s);

    // Taken as a copy, because adding the tool removes it from the very list that front() refers
    // to.
    const ProviderStatus found = registry->detectedUnadded().front();
    registry->addDetected(found);
    presentation = providersScreenPresentation(*state);
    EXPECT_TRUE(presentation.detected.empty());
    // The four core rows stay in place and the new one goes last. Its path is known without
    // another scan because it comes from the status handed to addDetected().
    ASSERT_EQ(presentation.rows.size(), 5u);
    EXPECT_EQ(presentation.rows.back().name, u"llm"_s);
    EXPECT_EQ(presentation.rows.back().detail, u"/tools/llm · ? · last used never"_s);
    EXPECT_EQ(presentation.scanLabel, u"Rescan for CLIs"_s);
}

TEST_F(ProvidersScreenModelTest, CopiesGoThroughTheStateAndOnlyASuccessfulCopyIsAnnounced)
{
    open();
    install({u"claude"_s});
    // The catalogue knows Aider although this test installs only Claude; the install command is
    // copied for just such a tool.
    const Provider aider = *Provider::byID(u"aider"_s);
    EXPECT_TRUE(ProvidersScreenActions::copyInstallCommand(*state, aider));
    EXPECT_EQ(pasteboard->text, aider.installHint);
    EXPECT_EQ(toasts, QStringList{u"Install command copied"_s});
    EXPECT_EQ(toastKinds, std::vector{WorkspaceToasts::Kind::Info});

    // Toasts pile up over a test, so they are cleared before each step whose messages are compared
    // as a whole list.
    toasts.clear();
    const Provider claude = *Provider::byID(u"claude"_s);
    // The empty last argument means no callback, so the login command goes to the pasteboard.
    EXPECT_TRUE(ProvidersScreenActions::copyLoginCommand(*state, claude, {}));
    EXPECT_EQ(pasteboard->text, claude.loginCommand);
    EXPECT_EQ(toasts, QStringList{u"Login command copied — run it in a terminal, then allow retry"_s});

    // A refused write: the state's own message and nothing claiming success.
    toasts.clear();
    // With writes refused both actions return false, and each leaves exactly one failure toast. A
    // success toast beside it would make the list below differ.
    pasteboard->acceptsWrites = false;
    EXPECT_FALSE(ProvidersScreenActions::copyInstallCommand(*state, aider));
    EXPECT_FALSE(ProvidersScreenActions::copyLoginCommand(*state, claude, {}));
    EXPECT_EQ(toasts, QStringList({u"Could not copy to clipboard"_s, u"Could not copy to clipboard"_s}));
}

TEST_F(ProvidersScreenModelTest, ALoginCommandCallbackReplacesTheClipboard)
{
    open();
    // Taken after open(), so that any write made until then does not count against the copy.
    const int writesBefore = pasteboard->writes;
    QStringList handed;
    const Provider codex = *Provider::byID(u"codex"_s);
    // With a callback the command is handed over as text and the pasteboard stays untouched, but
    // the return value and the toast are the same as for a real copy.
    EXPECT_TRUE(ProvidersScreenActions::copyLoginCommand(*state, codex, [&](const QString& text) { handed << text; }));
    EXPECT_EQ(handed, QStringList{codex.loginCommand});
    EXPECT_EQ(pasteboard->writes, writesBefore);
    EXPECT_EQ(toasts, QStringList{u"Login command copied — run it in a terminal, then allow retry"_s});
}

TEST_F(ProvidersScreenModelTest, ARefusedSignInTellsTheLoginCommandAsPlainText)
{
    struct Case {
        QString id;
        QString detail;
    };
    // Both details follow one pattern: the tool's id, the refusal, then its login command in curly
    // quotes. Claude's command itself contains a "#" remark, which must come through unchanged.
    const std::vector<Case> cases = {
        {u"claude"_s, u"claude: authentication rejected. Run \u201Cclaude  # then /login\u201D to re-authenticate."_s},
        {u"codex"_s, u"codex: authentication rejected. Run \u201Ccodex login\u201D to re-authenticate."_s},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.id.toStdString());
        install({row.id});
        open();
        state->run().selectProvider(row.id);
        state->run().startRun();
        // The request exists only once startRun() has reached the fixture; a null pointer here
        // means that no run was started for this tool.
        const Started* run = request(row.id);
        ASSERT_NE(run, nullptr);
        // The failure is sent through the run's own sink and carries that run's request id, so it
        // arrives as the outcome of this run and travels from there to the provider's row.
        run->sink(WorkspaceEvents::Failed{run->operation.requestID, WorkspaceFailure::authentication()});

        const ProvidersScreenPresentation presentation = providersScreenPresentation(*state);
        // The row is looked up by id because its position follows the list of tools, not the order
        // of the cases.
        const auto shown = std::find_if(presentation.rows.cbegin(), presentation.rows.cend(),
                                        [&](const ProviderRow& r) { return r.id == row.id; });
        ASSERT_NE(shown, presentation.rows.cend());
        ASSERT_TRUE(shown->authenticationDetail);
        EXPECT_EQ(*shown->authenticationDetail, row.detail);
        EXPECT_FALSE(shown->authenticationDetail->contains(u'`') || shown->authenticationDetail->contains(u'\\'))
            << "no mark-up of any kind";
    }
}

TEST_F(ProvidersScreenModelTest, AllowRetryOnlyActsOnAToolThatStillNeedsASignIn)
{
    open();
    install({u"claude"_s, u"codex"_s});
    // The expiry is recorded against the executable the registry found, which is why install() has
    // to come first.
    registry->markAuthExpired(u"claude"_s, identity(u"claude"_s), u"Sign in again."_s);
    ProvidersScreenPresentation presentation = providersScreenPresentation(*state);
    // A tool that needs a sign-in offers the login command and the retry, in that order. The
    // detail is the text given to markAuthExpired(), unchanged.
    EXPECT_EQ(presentation.rows[0].actions, QList<Action>({Action::CopyLoginCommand, Action::AllowAuthRetry}));
    EXPECT_EQ(presentation.rows[0].authenticationDetail, u"Sign in again."_s);

    // Codex never needed one; an unknown id has no status.
    EXPECT_FALSE(ProvidersScreenActions::allowAuthRetry(*state, u"codex"_s));
    EXPECT_FALSE(ProvidersScreenActions::allowAuthRetry(*state, u"gemini"_s));
    EXPECT_FALSE(ProvidersScreenActions::allowAuthRetry(*state, u"nobody"_s));
    // A refused retry is silent: the three calls return false and leave no toast.
    EXPECT_TRUE(toasts.isEmpty());

    EXPECT_TRUE(ProvidersScreenActions::allowAuthRetry(*state, u"claude"_s));
    // Allowing a retry does not claim that the sign-in worked. Health goes back to unverified, and
    // the toast says the same.
    EXPECT_EQ(registry->status(u"claude"_s)->health, ProviderHealth::unverified());
    EXPECT_EQ(toasts, QStringList{u"Retry allowed — authentication is still unverified"_s});
    presentation = providersScreenPresentation(*state);
    EXPECT_FALSE(presentation.rows[0].needsAuthentication);
    EXPECT_TRUE(presentation.rows[0].actions.isEmpty()) << "Claude Code is the default";

    // Clicked twice, the second finds nothing to allow.
    EXPECT_FALSE(ProvidersScreenActions::allowAuthRetry(*state, u"claude"_s));
    // Still the one toast from the first click, as the second found the tool already unverified
    // and was refused.
    EXPECT_EQ(toasts.size(), 1);
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
