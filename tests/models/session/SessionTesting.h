/*
 * Builds fixed sessions, submissions, results, instructions and drafts for tests, and prints
 * issues and coding errors readably when a check fails. Identifiers come from small numbers
 * through numberedID and times from second offsets through at, so a test can work out each
 * expected value by hand. The two session builders set fields directly from the submission and
 * result helpers, while draft goes through the real create and edit calls. Everything is an inline
 * function or a template, so several test files may include it.
 */
#pragma once

#include "models/session/LocalPromptDraft.h"
#include "models/session/PromptSession.h"
#include "models/session/PromptSessionEnvelope.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

// Values the session and draft tests build on: numbered identifiers, dates,
// a session with one finished Improve request, and a literal-prompt draft.
namespace scrivlet {

// GoogleTest finds PrintTo by argument-dependent lookup, so the overloads stand in this namespace
// and not in test.
inline void PrintTo(SessionInputIssue issue, std::ostream* os)
{
    *os << rawValue(issue).toStdString();
}

inline void PrintTo(LocalPromptDraftIssue issue, std::ostream* os)
{
    *os << rawValue(issue).toStdString();
}

inline void PrintTo(const DocumentCodingError& error, std::ostream* os)
{
    *os << "DocumentCodingError(" << error.description.toStdString() << ")";
}

namespace test {

// The error of a refused result, none when it was not refused.
template <class T, class E>
std::optional<E> refusalOf(const std::expected<T, E>& result)
{
    // The explicit optional type gives both branches one common type. The error is read only on
    // refusal, because error() on a result that holds a value is undefined.
    return result ? std::nullopt : std::optional<E>(result.error());
}

// 00000000-0000-4000-8000-<n as 12 hex digits>, so that identifiers sort as their numbers.
inline Uuid numberedID(unsigned number)
{
    // 24 fixed characters, 12 hex digits and the terminating zero make 37. The number is written
    // in hex, so numberedID(10) ends in 0A.
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012X", number);
    return *Uuid::parse(std::string_view(text));
}

inline Date at(double seconds)
{
    // Negative offsets are allowed: literalRevision uses at(-100) to lie before the drafts made
    // at(0).
    return Date(800'000'000.0 + seconds);
}

// The same number gives the same content, so improvedSession can call this twice and get matching
// snapshots.
inline SessionInstructionSnapshot instruction(unsigned number = 900)
{
    return {numberedID(number), QStringLiteral("Tighten"), QStringLiteral("Make it shorter.")};
}

inline ImprovementExecutionMetadata nativeMetadata()
{
    // Designated initializers must follow the order of the struct's declaration, so moving a field
    // there breaks this list.
    return {
        .requestedModel = QStringLiteral("gpt-6.1-sol"),
        .cli = QStringLiteral("codex"),
        .executionMode = QStringLiteral("native"),
        .projectDirectory = QStringLiteral("/home/ada/project"),
        .sideEffectsPossible = true,
        .permissionObservability = QStringLiteral("limited"),
        .fulfillmentVerified = false,
        .warningCodes = QStringList{QStringLiteral("slow_start-1.a")},
    };
}

inline SessionResult result(unsigned request, unsigned submission, double start,
                            SessionResultStatus status = SessionResultStatus::Completed)
{
    SessionResult value;
    value.requestID = numberedID(request);
    value.submissionID = numberedID(submission);
    value.provider = SessionProviderSnapshot{QStringLiteral("claude"), QStringLiteral("Claude Code")};
    value.createdAt = at(start);
    value.status = status;
    value.setOutput(QStringLiteral("answer"));
    // A running result has neither end time nor duration. For the others the two agree: one second
    // later is 1000 ms.
    if (status != SessionResultStatus::Running) {
        value.completedAt = at(start + 1);
        value.durationMs = 1000;
    }
    return value;
}

// Copies the session's text and revision as they are now, so set those before calling.
inline SessionSubmission submission(const PromptSession& session, unsigned id, double created,
                                    SessionAction action = SessionAction::Run)
{
    return {
        .id = numberedID(id),
        .sessionID = session.sessionID,
        .editRevision = session.editRevision,
        .text = session.editableText,
        .action = action,
        .instruction = std::nullopt,
        .taskClassification = std::nullopt,
        .createdAt = at(created),
    };
}

// A quick-draft session with one Improve submission (id 10) answered by one
// completed result (id 20) that carries native metadata. Valid.
inline PromptSession improvedSession()
{
    PromptSession session;
    session.sessionID = numberedID(1);
    session.editRevision = 2;
    session.originalText = QStringLiteral("Write a parser");
    session.editableText = QStringLiteral("Write a strict parser");
    session.provenance = SessionProvenance::quickDraft();
    session.createdAt = at(0);
    session.updatedAt = at(5);
    session.caretUTF16 = 3;
    // Comes after the revision and text assignments because submission reads them. On the timeline
    // the request is at 1, its answer starts at 2 and ends at 3, and the last update is at 5.
    auto improve = submission(session, 10, 1, SessionAction::Improve);
    improve.instruction = instruction();
    improve.taskClassification = QStringLiteral("coding");
    // The list takes a copy, so instruction and classification have to be filled in before this
    // line.
    session.submissions = {improve};
    auto answer = result(20, 10, 2);
    answer.improvementMetadata = nativeMetadata();
    session.results = {answer};
    session.lastUsedInstruction = instruction();
    return session;
}

// A session whose groups are the given submissions (id, created) each with
// results (id, status); built without the operations so that any shape can be tested.
struct GroupSpec {
    // Numbers for numberedID, while created is an offset for at.
    unsigned submission;
    double created;
    std::vector<std::pair<unsigned, SessionResultStatus>> results;
};

inline PromptSession sessionWithGroups(const std::vector<GroupSpec>& groups)
{
    PromptSession session;
    session.sessionID = numberedID(1);
    session.originalText = QStringLiteral("prompt");
    session.editableText = QStringLiteral("prompt");
    session.provenance = SessionProvenance::typed();
    session.createdAt = at(0);
    session.updatedAt = at(0);
    for (const auto& group : groups) {
        session.submissions.append(submission(session, group.submission, group.created));
        for (const auto& [request, status] : group.results) {
            // Results of all groups share one flat list and are tied to their group only by
            // submission ID. The group {10, 1, {{20, Completed}}} gives a result that starts at 1
            // and ends at 2.
            session.results.append(result(request, group.submission, group.created, status));
        }
    }
    return session;
}

inline QStringList submissionIDs(const PromptSession& session)
{
    QStringList ids;
    for (const auto& item : session.submissions) {
        // Two hex digits are kept, so submission 10 reads "0A", and numbers from 256 up repeat the
        // endings of smaller ones.
        ids << item.id.upperText().right(2);
    }
    return ids;
}

// A literal-prompt revision of a saved prompt.
inline RecipeRevision literalRevision(const QString& text = QStringLiteral("Review https://example.org/a"),
                                      RecipeContentKind kind = RecipeContentKind::LiteralPrompt)
{
    RecipeRevision revision;
    revision.id = numberedID(500);
    revision.recipeID = numberedID(501);
    revision.revisionNumber = 3;
    revision.templateText = text;
    revision.syntaxVersion = 1;
    revision.createdAt = at(-100);
    revision.contentKind = kind;
    return revision;
}

inline LocalPromptDraft draft(const QString& candidate = QStringLiteral("Review https://example.org/a"))
{
    auto made = LocalPromptDraft::create(literalRevision(), QStringLiteral("Review"), numberedID(600), at(0));
    EXPECT_TRUE(made.has_value());
    LocalPromptDraft value = *made;
    // A candidate equal to what create produced skips edit, so that draft has had no edit applied.
    if (candidate != value.candidate) {
        EXPECT_TRUE(value.edit(candidate).has_value());
    }
    return value;
}

} // namespace test

} // namespace scrivlet
