/*
 * Turns provider states into the rows of the provider screen and compares each field with literal
 * text. A case pairs a ProviderStatus with the facts from outside it: whether a check finished,
 * its summary, the active provider, the last use and the current time. Since the time is passed
 * in, the ages in the texts do not depend on when the test runs. A finished check shows badge,
 * detail lines and actions from the status, while an unfinished one shows the summary instead. The
 * shorter tests cover the detected rows, the scan button and the install hints.
 */
#include "models/workspace/ProviderRows.h"

#include "support/Printers.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;
using Action = ProviderRowAction;
using Tone = ProviderBadgeTone;

// A fixed present; the last-use times below are offsets from it.
const Date kNow(800'000'000.0);
// Stands in for the summary of a finished check. It must not turn up in a row, since the badge
// then comes from the provider's health.
const QString kChecked = QStringLiteral("2 discovered · 1 succeeded this session · checked just now");
const QString kChecking = QStringLiteral("Checking provider availability…");
const QString kNotChecked = QStringLiteral("Provider availability not checked");

ProviderStatus toolStatus(const QString& id, std::optional<QString> path, std::optional<QString> version,
                          ProviderHealth health, std::optional<QString> detail = std::nullopt)
{
    ProviderStatus status;
    // The lookup result is dereferenced directly, so the id has to be one that Provider::byID
    // finds.
    status.provider = *Provider::byID(id);
    // Without a path there is no executable reference at all, which is how the cases describe a
    // tool that was not found. The other two values of the reference are fixed and appear in no
    // expected text.
    if (path) {
        status.executableReference = ExecutableReference{*path, Date(1'000), 64};
    }
    status.version = std::move(version);
    status.health = std::move(health);
    status.unavailabilityDetail = std::move(detail);
    return status;
}

struct RowCase {
    const char* why;
    ProviderStatus status;
    // Facts besides the clock.
    bool checkFinished;
    // Shown as the badge while the check is unfinished.
    QString summary;
    QString activeProviderID;
    // Nothing here gives "last used never".
    std::optional<Date> lastUsed;
    // Expected.
    QString badge;
    // Also decides the expected needsAuthentication, see the loop below.
    Tone tone;
    bool isDefault;
    std::optional<QString> detail;
    bool detailIsCaption;
    // No value and an empty string are different expectations: the first means no sign-in line,
    // the second a sign-in problem reported without words.
    std::optional<QString> authenticationDetail;
    QList<Action> actions;
};

TEST(ProviderRowsTest, EachToolStateShowsItsBadgeLinesAndActions)
{
    // Holds markup on purpose. The row must hand the tags on as they are, neither stripped nor
    // escaped.
    const QString signInSentence = u"Claude Code reported: please run /login. <b>Invalid</b> key"_s;
    // Read from the provider table, so changing the command there does not break these cases.
    const QString codexInstall = Provider::byID(u"codex"_s)->installHint;
    // Ages are cut, not rounded up: 2 * 3600 + 59 seconds is 2h, 30 seconds is "just now" and 3 *
    // 86400 is 3d. A row is the default when its provider is active and also has an executable, so
    // an absent active provider is not marked. A reason given for an absent tool replaces the
    // install command and its copy action, and is no caption. While a check is unfinished, detail,
    // sign-in text and actions are dropped, but the tone still follows the health and the default
    // mark stays.
    const std::vector<RowCase> cases = {
        {"found, succeeded, not the default: path, version and age of the last run",
         toolStatus(u"codex"_s, u"/home/u/.local/bin/codex"_s, u"v0.46.0"_s, ProviderHealth::connected()), true, kChecked,
         u"claude"_s, kNow.adding(-2 * 3'600 - 59), u"● Successful request this session"_s, Tone::Success, false,
         u"/home/u/.local/bin/codex · v0.46.0 · last used 2h ago"_s, true, std::nullopt, {Action::MakeWorkspaceDefault}},
        {"found and the default: the default badge and no button",
         toolStatus(u"claude"_s, u"/usr/bin/claude"_s, u"v2.0.1"_s, ProviderHealth::unverified()), true, kChecked, u"claude"_s,
         kNow.adding(-30), u"○ Installed, unverified"_s, Tone::Secondary, true,
         u"/usr/bin/claude · v2.0.1 · last used just now"_s, true, std::nullopt, {}},
        {"found without a version and never run",
         toolStatus(u"gemini"_s, u"/opt/gemini/bin/gemini"_s, std::nullopt, ProviderHealth::unverified()), true, kChecked,
         u"claude"_s, std::nullopt, u"○ Installed, unverified"_s, Tone::Secondary, false,
         u"/opt/gemini/bin/gemini · ? · last used never"_s, true, std::nullopt, {Action::MakeWorkspaceDefault}},
        {"not found: the install command as caption and as the action",
         toolStatus(u"codex"_s, std::nullopt, std::nullopt, ProviderHealth::notInstalled()), true, kChecked, u"claude"_s,
         std::nullopt, u"○ Unavailable"_s, Tone::Tertiary, false, codexInstall, true, std::nullopt,
         {Action::CopyInstallCommand}},
        {"not found but the active provider: never marked the default",
         toolStatus(u"codex"_s, std::nullopt, std::nullopt, ProviderHealth::notInstalled()), true, kChecked, u"codex"_s,
         kNow.adding(-86'400), u"○ Unavailable"_s, Tone::Tertiary, false, codexInstall, true, std::nullopt,
         {Action::CopyInstallCommand}},
        {"a configured executable that cannot be used: its reason, no install command",
         toolStatus(u"claude"_s, std::nullopt, std::nullopt, ProviderHealth::notInstalled(),
                    u"The configured Claude Code path is not an executable file."_s),
         true, kChecked, u"codex"_s, std::nullopt, u"○ Unavailable"_s, Tone::Tertiary, false,
         u"The configured Claude Code path is not an executable file."_s, false, std::nullopt, {}},
        {"login expired: caption, the tool's sentence as plain text, both buttons",
         toolStatus(u"claude"_s, u"/usr/bin/claude"_s, u"v2.0.1"_s, ProviderHealth::authExpired(signInSentence)), true,
         kChecked, u"codex"_s, kNow.adding(-3 * 86'400), u"● Authentication needed"_s, Tone::Error, false,
         u"/usr/bin/claude · v2.0.1 · last used 3d ago"_s, true, signInSentence,
         {Action::CopyLoginCommand, Action::AllowAuthRetry}},
        {"login expired on the default: the badge, still both buttons",
         toolStatus(u"claude"_s, u"/usr/bin/claude"_s, std::nullopt, ProviderHealth::authExpired(QString())), true,
         kChecked, u"claude"_s, std::nullopt, u"● Authentication needed"_s, Tone::Error, true,
         u"/usr/bin/claude · ? · last used never"_s, true, QString(), {Action::CopyLoginCommand, Action::AllowAuthRetry}},
        {"checking: the summary as badge, no lines, no buttons; the default still marked",
         toolStatus(u"claude"_s, u"/usr/bin/claude"_s, u"v2.0.1"_s, ProviderHealth::connected()), false, kChecking, u"claude"_s,
         kNow, kChecking, Tone::Success, true, std::nullopt, false, std::nullopt, {}},
        {"checking an absent tool: the colour follows its health",
         toolStatus(u"aider"_s, std::nullopt, std::nullopt, ProviderHealth::notInstalled()), false, kChecking, u"claude"_s,
         std::nullopt, kChecking, Tone::Tertiary, false, std::nullopt, false, std::nullopt, {}},
        {"unknown before any pass: the same, with its own summary",
         toolStatus(u"claude"_s, std::nullopt, std::nullopt, ProviderHealth::notInstalled()), false, kNotChecked,
         u"claude"_s, std::nullopt, kNotChecked, Tone::Tertiary, false, std::nullopt, false, std::nullopt, {}},
        {"unknown sign-in before any pass: no detail of it yet",
         toolStatus(u"codex"_s, u"/usr/bin/codex"_s, u"v1"_s, ProviderHealth::authExpired(u"expired"_s)), false,
         kNotChecked, u"claude"_s, std::nullopt, kNotChecked, Tone::Error, false, std::nullopt, false, std::nullopt, {}},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.why);
        // The facts are filled by position, so their order has to follow the declaration of
        // ProviderRowFacts.
        const ProviderRow row = providerRow(
            c.status, ProviderRowFacts{c.checkFinished, c.summary, c.activeProviderID, c.lastUsed, kNow});
        EXPECT_EQ(row.id, c.status.id());
        EXPECT_EQ(row.name, c.status.provider.name);
        EXPECT_EQ(row.glyph, c.status.provider.glyph);
        // Taken from the status itself: the row has to agree with it, whatever the status counts
        // as installed.
        EXPECT_EQ(row.installed, c.status.isInstalled());
        EXPECT_EQ(row.badgeText, c.badge);
        EXPECT_EQ(row.badgeTone, c.tone);
        EXPECT_EQ(row.isDefault, c.isDefault);
        // In this table the error tone occurs just with an expired sign-in, so it can serve as the
        // expectation. The flag stays set even while the check is unfinished and the actions are
        // hidden.
        EXPECT_EQ(row.needsAuthentication, c.tone == Tone::Error);
        EXPECT_EQ(row.detail, c.detail);
        EXPECT_EQ(row.detailIsCaption, c.detailIsCaption);
        EXPECT_EQ(row.authenticationDetail, c.authenticationDetail);
        // Compares the order of the buttons too; the login command comes before the retry.
        EXPECT_EQ(row.actions, c.actions);
    }
}

TEST(ProviderRowsTest, DetectedRowsNameThePathAndVersionOrAQuestionMark)
{
    // This row takes no facts, so it has no age and no badge text from a summary. The caption is
    // path and version alone.
    const DetectedProviderRow found =
        detectedProviderRow(toolStatus(u"llm"_s, u"/home/u/.local/bin/llm"_s, u"v0.19"_s, ProviderHealth::unverified()));
    EXPECT_EQ(found.id, QStringLiteral("llm"));
    EXPECT_EQ(found.name, QStringLiteral("llm"));
    EXPECT_EQ(found.glyph, QStringLiteral("LM"));
    EXPECT_EQ(found.caption, QStringLiteral("/home/u/.local/bin/llm · v0.19"));
    EXPECT_EQ(detectedProviderRow(toolStatus(u"llm"_s, u"/usr/bin/llm"_s, std::nullopt, ProviderHealth::unverified())).caption,
              QStringLiteral("/usr/bin/llm · ?"));
    // Path and version fall back separately, each to its own question mark, and the separator
    // stays.
    EXPECT_EQ(detectedProviderRow(toolStatus(u"llm"_s, std::nullopt, std::nullopt, ProviderHealth::notInstalled())).caption,
              QStringLiteral("? · ?"));
}

TEST(ProviderRowsTest, TheScanButtonSaysWhatAPressWouldDo)
{
    // The first argument, a scan in progress, wins over the second. The second matters just when
    // no scan runs, where it turns "Scan" into "Rescan".
    EXPECT_EQ(providerScanLabel(false, false), QStringLiteral("Scan for CLIs"));
    EXPECT_EQ(providerScanLabel(false, true), QStringLiteral("Rescan for CLIs"));
    EXPECT_EQ(providerScanLabel(true, false), QStringLiteral("Scanning…"));
    EXPECT_EQ(providerScanLabel(true, true), QStringLiteral("Scanning…"));
}

TEST(ProviderRowsTest, TheLoginToastNamesATerminalAndTheInstallHintsAreLinuxCommands)
{
    EXPECT_EQ(ProviderScreenText::loginCommandCopied(),
              QStringLiteral("Login command copied — run it in a terminal, then allow retry"));
    // Runs over the provider table, so a provider added there is covered without a change here.
    for (const Provider& provider : Provider::known()) {
        SCOPED_TRACE(provider.id.toStdString());
        // Finished, absent and without a reason: the combination in which the detail is the
        // install command. With another combination the detail could be missing, and the check
        // below reads it without asking.
        const ProviderRow row = providerRow(ProviderStatus{provider, std::nullopt, std::nullopt,
                                                           ProviderHealth::notInstalled(), std::nullopt},
                                            ProviderRowFacts{true, kChecked, QString(), std::nullopt, kNow});
        EXPECT_FALSE(row.detail->contains(QStringLiteral("brew"))) << row.detail->toStdString();
    }
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
