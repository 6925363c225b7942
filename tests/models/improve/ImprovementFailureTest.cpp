/*
 * Checks how the failures of an improvement attempt turn into what the user is told: a
 * ScrivletError of a certain kind, its exact sentence and, for a recovery, the tool name, reason
 * and action. Tables send setup errors and runtime codes through setupFailure and runtimeFailure,
 * and expectError compares each result. Further tests cover the quoting of the grant command, the
 * metadata an ImprovementFailure keeps, and classifyGenerationFailure, which picks a cancellation,
 * a failure with metadata or a bare error. The classification tests expect the same sentences as
 * the two mapping functions, so a change of wording has to be made in both places.
 */
#include "models/improve/ImprovementFailure.h"

#include "models/improve/ImprovementPrinters.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

#include <vector>

namespace scrivlet {

// GoogleTest finds this by argument-dependent lookup on ImprovementRecovery, which does not reach
// into the unnamed namespace below; that is why it stands here. Reason and action print as their
// enum numbers, and a missing tool prints as "absent", which keeps it apart from an empty name.
[[maybe_unused]] static void PrintTo(const ImprovementRecovery& recovery, std::ostream* os)
{
    *os << "{reason " << int(recovery.reason) << ", cli " << (recovery.cli ? recovery.cli->toStdString() : "absent")
        << ", action " << int(recovery.action) << ", " << recovery.message.toStdString() << '}';
}

namespace {
namespace SCRIVLET_FILE_LOCAL {

using Kind = ScrivletError::Kind;
using Reason = ImprovementRecovery::Reason;
using Action = ImprovementRecovery::Action;
using Setup = QuirnSetupError;

// Starts with a space because it is appended straight to the text of guidance(). It makes no
// mention of native effects, unlike the suffix for runtime failures.
const QString kSetupSuffix = QStringLiteral(" Your source was retained.");
// Appended to the expected sentence of each runtime code tested here, named or not; only
// cleanup_unconfirmed, in the classification table, has a sentence without it.
const QString kRuntimeSuffix = QStringLiteral(
    " Your source was retained. Native effects are not rolled back. Check the project and integrations before "
    "retrying.");
// Complete in itself, so neither suffix follows it. Four routes lead to it: the setup error, the
// runtime's cleanup_unconfirmed code, QuirnProtocolError::cleanupUnconfirmed() and a ScrivletError
// that already is the cleanup case.
const QString kCleanupSentence = QStringLiteral(
    "Quirn cleanup could not be confirmed. Native work or effects may remain. Inspect the project and integrations "
    "before restarting or starting another attempt. This request will not be replayed.");
// Already says that the source was retained, so the expectation for an invalid request adds no
// suffix.
const QString kInputLimitsSentence = QStringLiteral(
    "The prompt or instruction exceeds Quirn's input limits or contains invalid content. Your source was retained.");
// The catch-all sentence, expected both for an invalid response and for an unexpected error. It
// carries its own warning about native effects and takes no suffix either.
const QString kCouldNotCompleteSentence = QStringLiteral(
    "Quirn could not complete this request. Check its admission, authentication and selected model. Your source was "
    "retained. Native effects may have occurred; inspect the project and integrations before retrying.");

// What a ScrivletError must be: its case, its sentence and, for a recovery,
// the reason, tool and action.
struct Expected {
    // Decides how much of the row counts: for ImprovementRecovery both optionals below have to be
    // set, and for the other kinds they are not read.
    Kind kind;
    QString message;
    // The defaults let a row for a plain failure stop after its message.
    std::optional<Reason> reason = std::nullopt;
    std::optional<Action> action = std::nullopt;
};

// cli is the tool name the recovery must carry; for other kinds it plays no part. Callers set a
// SCOPED_TRACE first, because a mismatch is reported at the same lines here whichever row caused
// it.
void expectError(const ScrivletError& error, const Expected& expected, const QString& cli)
{
    EXPECT_EQ(error.kind(), expected.kind);
    EXPECT_EQ(error.userMessage(), expected.message);
    if (expected.kind == Kind::ImprovementRecovery) {
        // Protects the two dereferences below from an incomplete row. A failed ASSERT leaves only
        // this function, so the caller's loop goes on to its next row.
        ASSERT_TRUE(expected.reason && expected.action);
        // The sentence is checked twice, once as userMessage() above and once inside the recovery,
        // so the two cannot drift apart.
        EXPECT_EQ(error.recovery(),
                  (ImprovementRecovery{*expected.reason, cli, expected.message, *expected.action}));
    } else {
        // A recovery attached to any other kind is an error too, even when kind and sentence
        // match.
        EXPECT_FALSE(error.recovery().has_value());
    }
}

// An attempt on the bundled runtime for one tool. It names a requested model but no reported one,
// so a reported model in a result must come from elsewhere. The executable path and folder show up
// only in the grant command, which the tests expect once externalRuntime is set.
GenerationFailureContext context(const QString& cli = QStringLiteral("codex"))
{
    return {
        .cli = cli,
        .requestedAttribution = ImprovementExecutionMetadata{.requestedModel = QStringLiteral("gpt-6.1-sol"),
                                                             .cli = cli},
        .externalRuntime = false,
        .runtimeExecutablePath = QStringLiteral("/usr/local/bin/quirn"),
        .projectDirectory = QStringLiteral("/home/ada/project"),
    };
}

// Seven of the nine errors become recoveries. The other two have kinds of their own: an unknown
// permission outcome is an EnrollmentFailure, and unconfirmed cleanup keeps its own kind and
// sentence.
TEST(ImprovementSetupFailure, EachSetupErrorMapsToItsFailure)
{
    const QString cli = QStringLiteral("codex");
    struct Case {
        QuirnSetupError error;
        Expected expected;
    };
    // Most rows build the message from guidance(), so they fix the mapping and the suffix but not
    // the guidance text. OutcomeUnknown is spelled out in full, while the classification table
    // expects guidance(OutcomeUnknown) plus the suffix for the same error; together the two rows
    // also fix that guidance text.
    const std::vector<Case> cases = {
        {Setup::RuntimeInvalid,
         {Kind::ImprovementRecovery, guidance(Setup::RuntimeInvalid) + kSetupSuffix, Reason::RuntimeUnavailable,
          Action::Settings}},
        {Setup::ExternalMissing,
         {Kind::ImprovementRecovery, guidance(Setup::ExternalMissing) + kSetupSuffix, Reason::RuntimeUnavailable,
          Action::Settings}},
        {Setup::NativeMissing,
         {Kind::ImprovementRecovery, guidance(Setup::NativeMissing) + kSetupSuffix, Reason::NativeMissing,
          Action::Setup}},
        {Setup::ProtectedConfiguration,
         {Kind::ImprovementRecovery, guidance(Setup::ProtectedConfiguration) + kSetupSuffix,
          Reason::ConfigurationChanged, Action::Settings}},
        {Setup::OutcomeUnknown,
         {Kind::EnrollmentFailure,
          QStringLiteral("Project permission outcome is unknown. Inspect Scrivlet\u2019s private Quirn configuration "
                         "before retrying. No automatic retry or fallback was performed. Your source was retained.")}},
        {Setup::CleanupUnconfirmed, {Kind::CleanupUnconfirmed, kCleanupSentence}},
        {Setup::ManagedProjectUnsafe,
         {Kind::ImprovementRecovery, guidance(Setup::ManagedProjectUnsafe) + kSetupSuffix,
          Reason::ConfigurationChanged, Action::InspectProject}},
        {Setup::ManagedRepositoryUnsafe,
         {Kind::ImprovementRecovery, guidance(Setup::ManagedRepositoryUnsafe) + kSetupSuffix,
          Reason::ProjectPermission, Action::InspectProject}},
        {Setup::ManagedRepositoryPublished,
         {Kind::ImprovementRecovery, guidance(Setup::ManagedRepositoryPublished) + kSetupSuffix,
          Reason::ProjectPermission, Action::InspectProject}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.error));
        expectError(setupFailure(c.error, cli), c.expected, cli);
    }
}

// The tool name is handed through as given, whether known or not. Even a default QString has to
// arrive as a present value, because comparing an empty optional with a QString yields false.
TEST(ImprovementSetupFailure, ARecoveryCarriesTheGivenToolName)
{
    for (const QString& cli : {QStringLiteral("claude"), QStringLiteral("grok"), QStringLiteral("unknown-tool"),
                              QString()}) {
        SCOPED_TRACE(cli.toStdString());
        // The ScrivletError is a temporary that is gone after this statement, so the recovery is
        // held by value here and not by reference.
        const auto recovery = setupFailure(Setup::NativeMissing, cli).recovery();
        ASSERT_TRUE(recovery.has_value());
        EXPECT_EQ(recovery->cli, cli);
    }
}

// Codes with a sentence of their own get it; the rest appear verbatim in the form "Quirn failed
// (code)." The kind follows the code as well: where the user can do something about the cause, the
// result is a recovery with a reason and an action.
TEST(ImprovementRuntimeFailure, EachRuntimeCodeMapsToItsFailure)
{
    struct Case {
        QString code;
        Expected expected;
    };
    // Adds the common suffix, so that a row holds only the text that sets its code apart.
    const auto recoveryCase = [](const char* code, const QString& message, Reason reason, Action action) {
        return Case{QString::fromLatin1(code), {Kind::ImprovementRecovery, message + kRuntimeSuffix, reason, action}};
    };
    // Leaves reason and action unset, which makes expectError insist that the error has no
    // recovery.
    const auto failureCase = [](const QString& code, const QString& message) {
        return Case{code, {Kind::ImprovementFailure, message + kRuntimeSuffix}};
    };
    // For example, "timeout" gives "Quirn timed out." plus the suffix, but "timeout " with a
    // trailing space gives "Quirn failed (timeout )." plus the suffix, since nothing is trimmed.
    // protocol_error and unexpected_tool_event share one sentence. The path_not_allowed row holds
    // for the bundled runtime only; the external one has its own test below.
    const std::vector<Case> cases = {
        recoveryCase("policy_unverified",
                     QStringLiteral("Quirn generation is not admitted for this installed agent and model selection. "
                                    "Use a verified agent version in Settings before trying again."),
                     Reason::AdmissionUnverified, Action::Settings),
        recoveryCase("unsupported_model",
                     QStringLiteral("Quirn does not admit the selected model for generation. Choose a supported model "
                                    "selection in Settings."),
                     Reason::ModelUnavailable, Action::Settings),
        recoveryCase("permission_needed",
                     QStringLiteral("Quirn needs native permission or configuration to continue. Review the selected "
                                    "CLI's native project and managed settings; Scrivlet cannot relay approvals or "
                                    "bypass controls."),
                     Reason::NativePermission, Action::InspectProject),
        recoveryCase("path_not_allowed",
                     QStringLiteral("Quirn does not allow the selected project. Choose a custom folder and explicitly "
                                    "approve its private Quirn grant in Settings, or use the app-managed folder."),
                     Reason::ProjectPermission, Action::InspectProject),
        recoveryCase("authentication_required",
                     QStringLiteral("Quirn's selected native CLI requires authentication. Authenticate that CLI in a "
                                    "terminal before trying again."),
                     Reason::AuthenticationRequired, Action::NativeAuthentication),
        failureCase(QStringLiteral("rate_limited"), QStringLiteral("Quirn was rate limited. Wait before starting "
                                                                   "another attempt.")),
        failureCase(QStringLiteral("timeout"), QStringLiteral("Quirn timed out.")),
        failureCase(QStringLiteral("cancelled"), QStringLiteral("Quirn cancelled this request.")),
        recoveryCase("cli_missing",
                     QStringLiteral("Quirn could not find its native Codex executable. Check the Quirn generation "
                                    "configuration."),
                     Reason::NativeMissing, Action::Setup),
        failureCase(QStringLiteral("protocol_error"),
                    QStringLiteral("Quirn rejected an invalid or unexpected native response.")),
        failureCase(QStringLiteral("unexpected_tool_event"),
                    QStringLiteral("Quirn rejected an invalid or unexpected native response.")),
        failureCase(QStringLiteral("generation_failed"), QStringLiteral("Quirn failed (generation_failed).")),
        failureCase(QStringLiteral("output_limit"), QStringLiteral("Quirn failed (output_limit).")),
        // Compared exactly: another case or stray white space is an unnamed code.
        failureCase(QStringLiteral("TIMEOUT"), QStringLiteral("Quirn failed (TIMEOUT).")),
        failureCase(QStringLiteral("timeout "), QStringLiteral("Quirn failed (timeout ).")),
        failureCase(QStringLiteral("rate-limited"), QStringLiteral("Quirn failed (rate-limited).")),
        failureCase(QString(), QStringLiteral("Quirn failed ().")),
    };
    // The tool is codex, which is why the cli_missing row above expects the name Codex in its
    // sentence.
    const auto bundled = context();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        expectError(runtimeFailure(c.code, bundled), c.expected, bundled.cli);
    }
}

// The display name in the sentence is looked up by the exact tool name. "Codex" with a capital or
// " codex" with a leading space matches nothing and falls back to "agent".
TEST(ImprovementRuntimeFailure, MissingToolIsNamedByItsFamily)
{
    struct Case {
        QString cli;
        QString name;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("codex"), QStringLiteral("Codex")},
        {QStringLiteral("claude"), QStringLiteral("Claude Code")},
        {QStringLiteral("agy"), QStringLiteral("Antigravity")},
        {QStringLiteral("grok"), QStringLiteral("Grok")},
        {QStringLiteral("gemini"), QStringLiteral("agent")},
        {QStringLiteral("Codex"), QStringLiteral("agent")},
        {QStringLiteral(" codex"), QStringLiteral("agent")},
        {QString(), QStringLiteral("agent")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cli.toStdString());
        const QString message = QStringLiteral("Quirn could not find its native ") + c.name
            + QStringLiteral(" executable. Check the Quirn generation configuration.") + kRuntimeSuffix;
        // Only the sentence uses the display name. For "gemini" it speaks of a "native agent
        // executable", while the recovery still carries "gemini" unchanged.
        expectError(runtimeFailure(QStringLiteral("cli_missing"), context(c.cli)),
                    {Kind::ImprovementRecovery, message, Reason::NativeMissing, Action::Setup}, c.cli);
    }
}

// With an external runtime, path_not_allowed replaces the advice about Settings with a command to
// run. Reason and action stay the same as for the bundled runtime.
TEST(ImprovementRuntimeFailure, ExternalRuntimeAsksForTheGrantCommand)
{
    auto external = context();
    external.externalRuntime = true;
    // The command has a line to itself between two line breaks, so the user can copy it whole. Its
    // three quoted words come from the context: executable, folder and tool.
    const QString message = QStringLiteral(
        "External Quirn does not allow this folder. Authorize the exact folder in a terminal with:\n"
        "'/usr/local/bin/quirn' allow '/home/ada/project' --cli 'codex'\n"
        "Or choose the bundled runtime in Settings.") + kRuntimeSuffix;
    expectError(runtimeFailure(QStringLiteral("path_not_allowed"), external),
                {Kind::ImprovementRecovery, message, Reason::ProjectPermission, Action::InspectProject}, external.cli);
}

// The command is meant to be pasted into a shell, so each word is wrapped in single quotes, where
// a POSIX shell expands nothing. A single quote cannot stand inside such a word; it is written by
// closing the word, adding the quote in double quotes and opening the word again.
TEST(ImprovementRuntimeFailure, GrantCommandQuotesEachWordForAPosixShell)
{
    struct Case {
        const char* name;
        QString executable;
        QString project;
        QString cli;
        QString command;
    };
    // Traced for the folder Ada's app: an opening quote, Ada, then '"'"' in place of the
    // apostrophe, s app and a closing quote, which the shell joins into one word. A value that
    // begins with a quote therefore starts with two quotes in a row. An empty value becomes '' and
    // not nothing, since otherwise the following words would move up one place.
    const std::vector<Case> cases = {
        {"plain", QStringLiteral("/opt/quirn/bin/quirn"), QStringLiteral("/srv/app"), QStringLiteral("claude"),
         QStringLiteral("'/opt/quirn/bin/quirn' allow '/srv/app' --cli 'claude'")},
        {"a single quote in the folder", QStringLiteral("/usr/bin/quirn"), QStringLiteral("/home/ada/Ada's app"),
         QStringLiteral("codex"),
         QStringLiteral("'/usr/bin/quirn' allow '/home/ada/Ada'\"'\"'s app' --cli 'codex'")},
        {"quotes at both ends and doubled", QStringLiteral("'q'"), QStringLiteral("''"), QStringLiteral("grok"),
         QStringLiteral("''\"'\"'q'\"'\"'' allow ''\"'\"''\"'\"'' --cli 'grok'")},
        {"shell characters stay inside the quotes", QStringLiteral("/tmp/$HOME/`x`"),
         QStringLiteral("/tmp/a b;c&d|e\\f\"g\"*?"), QStringLiteral("agy"),
         QStringLiteral("'/tmp/$HOME/`x`' allow '/tmp/a b;c&d|e\\f\"g\"*?' --cli 'agy'")},
        {"a line break stays inside the quotes", QStringLiteral("/usr/bin/quirn"), QStringLiteral("/tmp/a\nb"),
         QStringLiteral("codex"), QStringLiteral("'/usr/bin/quirn' allow '/tmp/a\nb' --cli 'codex'")},
        {"non-ASCII text", QStringLiteral("/usr/bin/quirn"), QStringLiteral("/home/zoë/Проект \U0001F600"),
         QStringLiteral("codex"),
         QStringLiteral("'/usr/bin/quirn' allow '/home/zoë/Проект \U0001F600' --cli 'codex'")},
        {"empty words are still words", QString(), QString(), QString(), QStringLiteral("'' allow '' --cli ''")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Looks at the command alone, so a failure here points to the quoting and not to the
        // sentence around it.
        EXPECT_EQ(quirnGrantCommand(c.executable, c.project, c.cli), c.command);
    }
}

// Ties the two earlier tests together: the sentence has to use the quoted form and not paste the
// folder in as it is. The line breaks at both ends of the expected text show that the command is
// alone on its line.
TEST(ImprovementRuntimeFailure, TheGrantCommandInTheSentenceQuotesTheFolder)
{
    auto external = context(QStringLiteral("claude"));
    external.externalRuntime = true;
    external.runtimeExecutablePath = QStringLiteral("/home/ada/bin/quirn");
    external.projectDirectory = QStringLiteral("/home/ada/Ada's app");
    const QString message = runtimeFailure(QStringLiteral("path_not_allowed"), external).userMessage();
    EXPECT_TRUE(message.contains(
        QStringLiteral("\n'/home/ada/bin/quirn' allow '/home/ada/Ada'\"'\"'s app' --cli 'claude'\n")));
}

TEST(ImprovementRuntimeFailure, NoSentenceNamesAMacOnlyPlace)
{
    // Gathers 31 errors: eleven codes, each with the bundled and the external context, and nine
    // setup errors. The code "other" stands for the form used for codes without a sentence of
    // their own.
    std::vector<ScrivletError> errors;
    auto external = context();
    external.externalRuntime = true;
    for (const char* code : {"policy_unverified", "unsupported_model", "permission_needed", "path_not_allowed",
                             "authentication_required", "rate_limited", "timeout", "cancelled", "cli_missing",
                             "protocol_error", "other"}) {
        errors.push_back(runtimeFailure(QString::fromLatin1(code), context()));
        errors.push_back(runtimeFailure(QString::fromLatin1(code), external));
    }
    for (const auto error : {Setup::RuntimeInvalid, Setup::ExternalMissing, Setup::NativeMissing,
                             Setup::ProtectedConfiguration, Setup::OutcomeUnknown, Setup::CleanupUnconfirmed,
                             Setup::ManagedProjectUnsafe, Setup::ManagedRepositoryUnsafe,
                             Setup::ManagedRepositoryPublished}) {
        errors.push_back(setupFailure(error, QStringLiteral("codex")));
    }
    for (const auto& error : errors) {
        const QString message = error.userMessage();
        SCOPED_TRACE(message.toStdString());
        // The search is case-sensitive, so the ordinary word in "in a terminal" passes and only
        // the capitalised name of the application fails.
        EXPECT_FALSE(message.contains(QStringLiteral("Terminal")));
        EXPECT_FALSE(message.contains(QStringLiteral("System Settings")));
        EXPECT_FALSE(message.contains(QStringLiteral("Mac")));
    }
}

// Of all the metadata, only the requested model, the reported model and the tool survive. The
// requested model and the tool come from the report if it has them and otherwise from the
// fallback, each decided separately; the reported model comes from the report alone.
TEST(ImprovementFailure, KeepsOnlyTheModelsAndToolOfTheAttempt)
{
    // Also fills the fields that must be dropped, so that one kept by mistake has a value to give
    // it away.
    const ImprovementExecutionMetadata full{
        .requestedModel = QStringLiteral("reported-request"),
        .reportedModel = QStringLiteral("reported-model"),
        .cli = QStringLiteral("claude"),
        .admission = QStringLiteral("verified"),
        .recipeSHA256 = QString(64, u'a'),
        .executableSHA256 = QString(64, u'b'),
        .catalogSHA256 = QString(64, u'c'),
        .executionMode = QStringLiteral("native"),
        .projectDirectory = QStringLiteral("/srv/app"),
        .sideEffectsPossible = true,
        .permissionObservability = QStringLiteral("observable"),
        .fulfillmentVerified = false,
        .warningCodes = QStringList{QStringLiteral("w")},
        .modelSelection = ImprovementModelSelection::nativeDefault(),
    };
    // "never-used" marks values that appear in no expected result: the fallback's reported model
    // and its admission.
    const ImprovementExecutionMetadata fallback{.requestedModel = QStringLiteral("asked-model"),
                                                .reportedModel = QStringLiteral("never-used"),
                                                .cli = QStringLiteral("codex"),
                                                .admission = QStringLiteral("never-used"),
                                                .sideEffectsPossible = false};
    struct Case {
        const char* name;
        std::optional<ImprovementExecutionMetadata> reported;
        std::optional<ImprovementExecutionMetadata> fallback;
        ImprovementExecutionMetadata expected;
    };
    // In the first row the report names only a model, so asked-model and codex are filled in from
    // the fallback beside it. The last row shows that presence decides and not content: a field
    // set to an empty text counts as reported and keeps the fallback out.
    const std::vector<Case> cases = {
        {"a reported model alone takes the request and tool from the fallback",
         ImprovementExecutionMetadata{.reportedModel = QStringLiteral("gpt-6.1-sol-2031")}, fallback,
         {.requestedModel = QStringLiteral("asked-model"), .reportedModel = QStringLiteral("gpt-6.1-sol-2031"),
          .cli = QStringLiteral("codex")}},
        {"everything reported: the report wins and only three fields stay", full, fallback,
         {.requestedModel = QStringLiteral("reported-request"), .reportedModel = QStringLiteral("reported-model"),
          .cli = QStringLiteral("claude")}},
        {"nothing reported: never the fallback's reported model", std::nullopt, fallback,
         {.requestedModel = QStringLiteral("asked-model"), .cli = QStringLiteral("codex")}},
        {"an empty report is like none", ImprovementExecutionMetadata{}, fallback,
         {.requestedModel = QStringLiteral("asked-model"), .cli = QStringLiteral("codex")}},
        {"no fallback", ImprovementExecutionMetadata{.cli = QStringLiteral("grok")}, std::nullopt,
         {.cli = QStringLiteral("grok")}},
        {"neither", std::nullopt, std::nullopt, {}},
        {"a reported empty text is still reported",
         ImprovementExecutionMetadata{.requestedModel = QString(), .cli = QString()}, fallback,
         {.requestedModel = QString(), .cli = QString()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The error has nothing to do with the metadata; it is there to show that it passes
        // through the merge with its kind intact.
        const ImprovementFailure failure(ScrivletError::timeout(), c.reported, c.fallback);
        EXPECT_EQ(failure.metadata, c.expected);
        EXPECT_EQ(failure.error.kind(), Kind::Timeout);
    }
}

TEST(ImprovementFailureClassification, EachRuleDecides)
{
    const auto bundled = context();
    // Names no requested model, so the one in merged below has to come from the context's
    // attribution. Its admission is there to be dropped.
    const ImprovementExecutionMetadata reported{.reportedModel = QStringLiteral("gpt-6.1-sol-2031"),
                                                .cli = QStringLiteral("codex"),
                                                .admission = QStringLiteral("verified")};
    const ImprovementExecutionMetadata merged{.requestedModel = QStringLiteral("gpt-6.1-sol"),
                                              .reportedModel = QStringLiteral("gpt-6.1-sol-2031"),
                                              .cli = QStringLiteral("codex")};
    // Says which alternative classified.failure must hold: a CancellationError, an
    // ImprovementFailure with metadata, or a ScrivletError without any.
    enum class Shape { Cancellation, Failure, Bare };
    struct Case {
        const char* name;
        GenerationError error;
        Shape shape;
        // True in just three rows: the runtime's cleanup_unconfirmed code with and without
        // metadata, and QuirnProtocolError::cleanupUnconfirmed(). The setup error and the
        // ScrivletError for cleanup show the same sentence but leave the flag false, so the flag
        // cannot be derived from the kind.
        bool cleanupUncertain;
        // The defaults let the cancellation row end after its flag, as neither of these fields is
        // read for that shape.
        Expected expected = {Kind::ImprovementFailure, {}};
        std::optional<ImprovementExecutionMetadata> metadata = std::nullopt;
    };
    // What the runtime itself reported has the shape Failure, because there is an attempt whose
    // model and tool are worth keeping. Without reported metadata the context's request still
    // fills it in, here with gpt-6.1-sol and codex. Errors raised on this side, such as a setup
    // error or an invalid response, come out bare.
    const std::vector<Case> cases = {
        {"cancellation", CancellationError{}, Shape::Cancellation, false},
        {"the runtime's unconfirmed cleanup",
         QuirnProtocolError::remoteFailure(QStringLiteral("cleanup_unconfirmed"), reported), Shape::Failure, true,
         {Kind::CleanupUnconfirmed, kCleanupSentence}, merged},
        {"the runtime's unconfirmed cleanup without metadata",
         QuirnProtocolError::remoteFailure(QStringLiteral("cleanup_unconfirmed"), std::nullopt), Shape::Failure, true,
         {Kind::CleanupUnconfirmed, kCleanupSentence},
         ImprovementExecutionMetadata{.requestedModel = QStringLiteral("gpt-6.1-sol"), .cli = QStringLiteral("codex")}},
        {"a named runtime code", QuirnProtocolError::remoteFailure(QStringLiteral("rate_limited"), reported),
         Shape::Failure, false,
         {Kind::ImprovementFailure,
          QStringLiteral("Quirn was rate limited. Wait before starting another attempt.") + kRuntimeSuffix},
         merged},
        {"a runtime code with a recovery",
         QuirnProtocolError::remoteFailure(QStringLiteral("unsupported_model"), reported), Shape::Failure, false,
         {Kind::ImprovementRecovery,
          QStringLiteral("Quirn does not admit the selected model for generation. Choose a supported model selection "
                         "in Settings.")
              + kRuntimeSuffix,
          Reason::ModelUnavailable, Action::Settings},
         merged},
        {"an unnamed runtime code", QuirnProtocolError::remoteFailure(QStringLiteral("quota.exceeded"), reported),
         Shape::Failure, false,
         {Kind::ImprovementFailure, QStringLiteral("Quirn failed (quota.exceeded).") + kRuntimeSuffix}, merged},
        {"an unconfirmed child", QuirnProtocolError::cleanupUnconfirmed(), Shape::Bare, true,
         {Kind::CleanupUnconfirmed, kCleanupSentence}},
        {"a setup error", Setup::ExternalMissing, Shape::Bare, false,
         {Kind::ImprovementRecovery, guidance(Setup::ExternalMissing) + kSetupSuffix, Reason::RuntimeUnavailable,
          Action::Settings}},
        {"an unknown grant outcome", Setup::OutcomeUnknown, Shape::Bare, false,
         {Kind::EnrollmentFailure, guidance(Setup::OutcomeUnknown) + kSetupSuffix}},
        {"a helper's unconfirmed cleanup is a setup error", Setup::CleanupUnconfirmed, Shape::Bare, false,
         {Kind::CleanupUnconfirmed, kCleanupSentence}},
        {"an invalid request", QuirnProtocolError::invalidRequest(), Shape::Bare, false,
         {Kind::ImprovementFailure, kInputLimitsSentence}},
        {"an invalid response is not an input limit", QuirnProtocolError::invalidResponse(), Shape::Bare, false,
         {Kind::ImprovementFailure, kCouldNotCompleteSentence}},
        {"anything else", UnexpectedGenerationError{}, Shape::Bare, false,
         {Kind::ImprovementFailure, kCouldNotCompleteSentence}},
        {"a ScrivletError passes unchanged", ScrivletError::timeout(), Shape::Bare, false,
         {Kind::Timeout, ScrivletError::timeout().userMessage()}},
        {"a ScrivletError's cleanup case does not latch", ScrivletError::cleanupUnconfirmed(), Shape::Bare, false,
         {Kind::CleanupUnconfirmed, kCleanupSentence}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto classified = classifyGenerationFailure(c.error, bundled);
        EXPECT_EQ(classified.cleanupUncertain, c.cleanupUncertain);
        switch (c.shape) {
        case Shape::Cancellation:
            EXPECT_TRUE(std::holds_alternative<CancellationError>(classified.failure));
            break;
        case Shape::Failure: {
            const auto* failure = std::get_if<ImprovementFailure>(&classified.failure);
            // This ASSERT stands in the test body, so a wrong alternative ends the whole test and
            // the later rows do not run, unlike a failure inside expectError.
            ASSERT_NE(failure, nullptr);
            expectError(failure->error, c.expected, bundled.cli);
            // A row of shape Failure has to give its metadata; this stops the dereference below if
            // it was forgotten.
            ASSERT_TRUE(c.metadata.has_value());
            EXPECT_EQ(failure->metadata, *c.metadata);
            break;
        }
        case Shape::Bare: {
            const auto* error = std::get_if<ScrivletError>(&classified.failure);
            ASSERT_NE(error, nullptr);
            expectError(*error, c.expected, bundled.cli);
            break;
        }
        }
    }
}

// A ScrivletError has already been worded for the user, so classification must hand it on
// untouched, with recovery and exit code, and not wrap it again.
TEST(ImprovementFailureClassification, APassedOnScrivletErrorKeepsItsPayload)
{
    // The tool here is claude while the context used below says codex, so a recovery rebuilt from
    // the context would show.
    const ImprovementRecovery recovery{Reason::SettingsProtected, QStringLiteral("claude"),
                                       QStringLiteral("Settings are write-protected."), Action::Settings};
    const std::vector<ScrivletError> errors = {
        ScrivletError::cliError(7, QStringLiteral("boom\n")),
        ScrivletError::improvementRecovery(recovery),
        ScrivletError::improvementFailure(QStringLiteral("custom")),
    };
    for (const auto& error : errors) {
        SCOPED_TRACE(error.userMessage().toStdString());
        const auto classified = classifyGenerationFailure(error, context());
        const auto* passed = std::get_if<ScrivletError>(&classified.failure);
        ASSERT_NE(passed, nullptr);
        EXPECT_EQ(passed->kind(), error.kind());
        EXPECT_EQ(passed->userMessage(), error.userMessage());
        EXPECT_EQ(passed->recovery(), error.recovery());
        EXPECT_EQ(passed->exitCode(), error.exitCode());
        EXPECT_FALSE(classified.cleanupUncertain);
    }
}

// Uses a context that differs from the bundled codex one in runtime, tool and attribution, to show
// that classification works from the context it is given.
TEST(ImprovementFailureClassification, RemoteFailuresUseTheRuntimeInEffectAndTheConfiguredTool)
{
    auto external = context(QStringLiteral("claude"));
    external.externalRuntime = true;
    // Together with a remote failure that has no metadata, this leaves nothing to merge, so the
    // metadata at the end must be empty.
    external.requestedAttribution = std::nullopt;
    const auto classified = classifyGenerationFailure(
        QuirnProtocolError::remoteFailure(QStringLiteral("path_not_allowed"), std::nullopt), external);
    const auto* failure = std::get_if<ImprovementFailure>(&classified.failure);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error.userMessage(), runtimeFailure(QStringLiteral("path_not_allowed"), external).userMessage());
    // The comparison above would also hold if both sides ignored externalRuntime; the opening
    // words prove that the external sentence was chosen.
    EXPECT_TRUE(failure->error.userMessage().startsWith(QStringLiteral("External Quirn does not allow this folder.")));
    ASSERT_TRUE(failure->error.recovery().has_value());
    // Nothing was reported and nothing attributed, so the name can only come from the context's
    // cli field.
    EXPECT_EQ(failure->error.recovery()->cli, QStringLiteral("claude"));
    // No attribution and nothing reported: a failure that names nothing.
    EXPECT_EQ(failure->metadata, ImprovementExecutionMetadata{});
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
