/*
 * Pins the behaviour of two error types: setup errors, a fixed set of cases that each map to one
 * guidance sentence, and protocol errors, which have a kind and, for remote failures, a code and
 * optional metadata. The setup tests walk one shared list of cases, so that list must be extended
 * together with the sentence table. The protocol tests build their errors through the type's
 * factory functions and then check equality in both directions and the accessors. Failures are
 * reported through a printer for protocol errors and through trace messages that name the row or
 * case.
 */
#include "models/runtime/QuirnErrors.h"

#include "support/Printers.h"

#include <QSet>

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

namespace scrivlet {

// GoogleTest finds this through argument-dependent lookup, so it has to sit in the namespace of
// the error type and not in the anonymous one below. Missing metadata is printed as words because
// dereferencing an empty optional is undefined. It also keeps "no metadata" apart from metadata
// whose fields are unset, a difference the equality test depends on.
[[maybe_unused]] static void PrintTo(const QuirnProtocolError& error, std::ostream* os)
{
    *os << "QuirnProtocolError(" << int(error.kind()) << ", " << error.code().toStdString() << ", "
        << (error.metadata() ? nlohmann::json(*error.metadata()).dump() : std::string("no metadata")) << ')';
}

namespace {
namespace SCRIVLET_FILE_LOCAL {

using Setup = QuirnSetupError;

// Written out by hand, since C++ cannot enumerate the cases of an enum. A new case is covered by
// the loops below only once it is added here, and then it also needs a row in the sentence table.
const std::vector<QuirnSetupError> kAllSetupErrors = {
    Setup::RuntimeInvalid,       Setup::ExternalMissing,         Setup::NativeMissing,
    Setup::ProtectedConfiguration, Setup::OutcomeUnknown,        Setup::CleanupUnconfirmed,
    Setup::ManagedProjectUnsafe, Setup::ManagedRepositoryUnsafe, Setup::ManagedRepositoryPublished,
};

TEST(QuirnSetupError, EachCaseHasItsGuidanceSentence)
{
    struct Case {
        QuirnSetupError error;
        QString sentence;
    };
    // The full wording is repeated here on purpose: changing a character of a guidance text has to
    // be matched by a change in this table.
    const std::vector<Case> cases = {
        {Setup::RuntimeInvalid,
         QStringLiteral("The bundled Quirn runtime is missing, unsupported, or damaged. Install a compatible Scrivlet "
                        "build or explicitly select an external Quirn executable.")},
        {Setup::ExternalMissing,
         QStringLiteral("The selected external Quirn executable is unavailable. Choose its absolute executable path.")},
        {Setup::NativeMissing,
         QStringLiteral("The selected native CLI is unavailable. Install Claude Code, Codex, Antigravity or Grok, then "
                        "select its executable. Installation does not prove that it is signed in.")},
        {Setup::ProtectedConfiguration,
         QStringLiteral("Scrivlet preserved an existing or unsafe private Quirn configuration. Repair it explicitly; "
                        "changing an existing native command requires reviewing that configuration.")},
        {Setup::OutcomeUnknown,
         QStringLiteral("Project permission outcome is unknown. Inspect Scrivlet\u2019s private Quirn configuration "
                        "before retrying. No automatic retry or fallback was performed.")},
        {Setup::CleanupUnconfirmed,
         QStringLiteral("Quirn permission helper cleanup could not be confirmed. Inspect the folder and integrations "
                        "before restarting Scrivlet.")},
        {Setup::ManagedProjectUnsafe,
         QStringLiteral("The app-managed Improve folder is unsafe, inaccessible, or changed. Scrivlet preserved it. "
                        "Repair its ownership and private directory permissions before an explicit retry.")},
        {Setup::ManagedRepositoryUnsafe,
         QStringLiteral("Scrivlet could not safely prepare the app-managed Codex repository. Existing repository or "
                        "bootstrap metadata was preserved. Inspect the folder before an explicit retry.")},
        {Setup::ManagedRepositoryPublished,
         QStringLiteral("App-managed Codex repository metadata was published, but its durability or final validation "
                        "could not be confirmed. It was preserved. Inspect the folder before an explicit retry.")},
    };
    // Ties this table to the shared list: a case added to just one of them changes one count and
    // stops the test before the loop.
    ASSERT_EQ(cases.size(), kAllSetupErrors.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.error));
        EXPECT_EQ(guidance(c.error), c.sentence);
    }
}

TEST(QuirnSetupError, OnlyTheUnknownOutcomeUsesATypographicApostrophe)
{
    // The four curly quotes, single and double, opening and closing. The loop counts how many
    // characters of a sentence belong to this set.
    const QString typographic = QStringLiteral("\u2018\u2019\u201C\u201D");
    for (const auto error : kAllSetupErrors) {
        SCOPED_TRACE(int(error));
        const QString sentence = guidance(error);
        // Holds for the unknown outcome too, so its apostrophe cannot be swapped for the straight
        // one.
        EXPECT_FALSE(sentence.contains(u'\''));
        qsizetype typographicCount = 0;
        for (const QChar character : sentence) {
            typographicCount += typographic.contains(character) ? 1 : 0;
        }
        if (error == Setup::OutcomeUnknown) {
            EXPECT_EQ(typographicCount, 1);
            // The count alone would accept any one of the four quotes anywhere. This fixes which
            // one it is and where it stands.
            EXPECT_TRUE(sentence.contains(QStringLiteral("Scrivlet\u2019s private")));
        } else {
            EXPECT_EQ(typographicCount, 0);
        }
    }
}

TEST(QuirnSetupError, HashesByCase)
{
    // Filling both containers shows that the type works as a key under Qt's hashing as well as
    // under the standard library's.
    QSet<QuirnSetupError> qtSet;
    std::unordered_set<QuirnSetupError> stdSet;
    for (const auto error : kAllSetupErrors) {
        qtSet.insert(error);
        // The repeated insert must leave the set as it was, because an equal value has to hash
        // alike and be found again. With nine cases the set ends at 9, not 18.
        qtSet.insert(error);
        stdSet.insert(error);
    }
    EXPECT_EQ(qtSet.size(), qsizetype(kAllSetupErrors.size()));
    EXPECT_EQ(stdSet.size(), kAllSetupErrors.size());
}

TEST(QuirnProtocolError, EqualByCaseAndARemoteFailureByCodeAndMetadata)
{
    // The two metadata values differ only in the reported model, so the "different metadata" row
    // fails if equality skips that one field.
    const ImprovementExecutionMetadata asked{.requestedModel = QStringLiteral("gpt-6.1-sol"),
                                             .cli = QStringLiteral("codex")};
    const ImprovementExecutionMetadata answered{.requestedModel = QStringLiteral("gpt-6.1-sol"),
                                                .reportedModel = QStringLiteral("gpt-6.1-sol"),
                                                .cli = QStringLiteral("codex")};
    const auto remote = [](const char* code, std::optional<ImprovementExecutionMetadata> metadata) {
        return QuirnProtocolError::remoteFailure(QString::fromLatin1(code), std::move(metadata));
    };
    struct Case {
        const char* name;
        QuirnProtocolError left;
        QuirnProtocolError right;
        bool equal;
    };
    // Remote failures differ by code, by metadata and by whether metadata is there at all; the
    // other kinds are equal exactly when the kind matches. The last two rows guard the kind
    // itself: a remote code that reads like another kind, or an empty code, must not turn a remote
    // failure into that other kind.
    const std::vector<Case> cases = {
        {"same code, same metadata", remote("timeout", asked), remote("timeout", asked), true},
        {"same code, both without metadata", remote("timeout", std::nullopt), remote("timeout", std::nullopt), true},
        {"same code, different metadata", remote("timeout", asked), remote("timeout", answered), false},
        {"same code, metadata on one side only", remote("timeout", asked), remote("timeout", std::nullopt), false},
        {"empty metadata is not no metadata", remote("timeout", ImprovementExecutionMetadata{}),
         remote("timeout", std::nullopt), false},
        {"different code", remote("timeout", asked), remote("rate_limited", asked), false},
        {"codes compare exactly", remote("timeout", asked), remote("Timeout", asked), false},
        {"invalid request", QuirnProtocolError::invalidRequest(), QuirnProtocolError::invalidRequest(), true},
        {"invalid response", QuirnProtocolError::invalidResponse(), QuirnProtocolError::invalidResponse(), true},
        {"cleanup", QuirnProtocolError::cleanupUnconfirmed(), QuirnProtocolError::cleanupUnconfirmed(), true},
        {"request and response", QuirnProtocolError::invalidRequest(), QuirnProtocolError::invalidResponse(), false},
        {"request and cleanup", QuirnProtocolError::invalidRequest(), QuirnProtocolError::cleanupUnconfirmed(), false},
        {"response and cleanup", QuirnProtocolError::invalidResponse(), QuirnProtocolError::cleanupUnconfirmed(),
         false},
        {"the runtime's cleanup code is not the unconfirmed child", remote("cleanup_unconfirmed", std::nullopt),
         QuirnProtocolError::cleanupUnconfirmed(), false},
        {"an empty remote code is still a remote failure", remote("", std::nullopt),
         QuirnProtocolError::invalidResponse(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.left == c.right, c.equal);
        // Comparing the swapped pair as well shows that equality is symmetric, for example when
        // only the left side has metadata.
        EXPECT_EQ(c.right == c.left, c.equal);
    }
}

TEST(QuirnProtocolError, OnlyARemoteFailureCarriesACodeAndMetadata)
{
    const ImprovementExecutionMetadata metadata{.reportedModel = QStringLiteral("grok-5")};
    const auto remote = QuirnProtocolError::remoteFailure(QStringLiteral("permission_needed"), metadata);
    EXPECT_EQ(remote.kind(), QuirnProtocolError::Kind::RemoteFailure);
    EXPECT_EQ(remote.code(), QStringLiteral("permission_needed"));
    // Compares an optional with a plain value, which is false for an empty optional, so no
    // separate has_value check is needed.
    EXPECT_EQ(remote.metadata(), metadata);

    // The kinds without a payload must answer the accessors with an empty code and no metadata, so
    // a caller may ask for both before looking at the kind.
    for (const auto& error : {QuirnProtocolError::invalidRequest(), QuirnProtocolError::invalidResponse(),
                              QuirnProtocolError::cleanupUnconfirmed()}) {
        SCOPED_TRACE(int(error.kind()));
        EXPECT_TRUE(error.code().isEmpty());
        EXPECT_FALSE(error.metadata().has_value());
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
