/*
 * Builds a prompt session and changes it afterwards: its text, the submissions made from that text
 * and the results that answer them. A result belongs to a submission through submissionID, and the
 * two together form the group that eviction removes as one. addSubmission has to come before
 * addResult, which refuses a result whose submission is not held. Both pass the submission
 * concerned to pruneCounts, which drops older finished groups through evictOldestTerminalGroup and
 * spares that one. Dates taken from now are raised where a clock moved back would break their
 * order.
 */
#include "models/session/PromptSession.h"

#include "foundation/Text.h"

#include <algorithm>
#include <limits>

// The session's own changes. Each works on a copy and replaces the session
// only once the whole change is valid, so a refusal leaves it as it was.
namespace scrivlet {

namespace {

using InputIssue = SessionInputIssue;

// Oldest first: by creation, then by identifier text. NaN dates never reach
// here from a stored session; a scan for the minimum needs no strict order.
bool createdBefore(const SessionSubmission& left, const SessionSubmission& right)
{
    if (left.createdAt < right.createdAt) {
        return true;
    }
    if (right.createdAt < left.createdAt) {
        return false;
    }
    // Byte order of an identifier is the order of its upper-case text.
    return left.id < right.id;
}

} // namespace

// The text is checked for each kind of provenance, although a quick output brings its own text and
// leaves the argument unused. The closing validate covers the combined session, including text
// that came from the provenance.
std::expected<PromptSession, SessionInputIssue> PromptSession::create(QString text, SessionProvenance provenance,
                                                                      Uuid sessionID, Date now)
{
    if (auto checked = SessionText::prompt(text); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto checked = provenance.validate(); !checked) {
        return std::unexpected(checked.error());
    }
    PromptSession session;
    session.sessionID = sessionID;
    session.createdAt = now;
    session.updatedAt = now;
    // output points into provenance, so its fields are copied before provenance is moved into the
    // session. Typed text leaves originalText unset until the first submission freezes it; other
    // origins fix the original at once.
    if (const auto* output = provenance.as<SessionProvenance::QuickOutput>()) {
        session.originalText = output->originalPrompt;
        session.editableText = output->output;
        session.lastUsedInstruction = output->instruction;
        session.selectedInstructionID = output->instruction.id;
    } else if (provenance.as<SessionProvenance::Typed>()) {
        session.editableText = std::move(text);
    } else {
        session.originalText = text;
        session.editableText = std::move(text);
    }
    session.provenance = std::move(provenance);
    if (auto checked = session.validate(true); !checked) {
        return std::unexpected(checked.error());
    }
    return session;
}

// Returns true for a change and false for identical text, which raises neither the revision nor
// updatedAt.
std::expected<bool, SessionInputIssue> PromptSession::edit(QString text, Date now)
{
    if (auto checked = SessionText::prompt(text); !checked) {
        return std::unexpected(checked.error());
    }
    if (text == editableText) {
        return false;
    }
    // Tested before the first write, because an increment at the maximum would wrap to 0 and
    // repeat an old revision number.
    if (editRevision == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(InputIssue::RevisionExhausted);
    }
    editableText = std::move(text);
    ++editRevision;
    updatedAt = std::max(updatedAt, now);
    // The old caret may lie past the new end: caret 10 in a text cut to 4 units becomes 4.
    setCaret(caretUTF16);
    return true;
}

// The pointer leads into the session's own list, so it must not be kept across a change to the
// session; it is null when no result has that request.
const SessionResult* PromptSession::result(const Uuid& requestID) const
{
    const auto found = std::ranges::find(results, requestID, &SessionResult::requestID);
    return found == results.cend() ? nullptr : &*found;
}

const SessionSubmission* PromptSession::submission(const Uuid& submissionID) const
{
    const auto found = std::ranges::find(submissions, submissionID, &SessionSubmission::id);
    return found == submissions.cend() ? nullptr : &*found;
}

void PromptSession::setCaret(std::optional<std::int64_t> caret)
{
    if (!caret) {
        caretUTF16 = std::nullopt;
        return;
    }
    // The end position itself is allowed: for 5 UTF-16 units, 9 becomes 5, 5 stays and -2 becomes
    // 0.
    caretUTF16 = std::clamp<std::int64_t>(*caret, 0, editableText.size());
}

void PromptSession::freezeOriginal()
{
    if (!originalText) {
        originalText = editableText;
    }
}

std::expected<SessionSubmission, SessionInputIssue> PromptSession::addSubmission(
    SessionAction action, std::optional<SessionInstructionSnapshot> instruction,
    std::optional<QString> taskClassification, Uuid id, Date now)
{
    if (instruction) {
        if (auto checked = instruction->validate(); !checked) {
            return std::unexpected(checked.error());
        }
    }
    if (taskClassification) {
        if (auto checked = SessionText::context(*taskClassification); !checked) {
            return std::unexpected(checked.error());
        }
    }
    const bool taken = std::any_of(submissions.cbegin(), submissions.cend(),
                                   [&](const SessionSubmission& submission) { return submission.id == id; });
    if (taken) {
        return std::unexpected(InputIssue::InvalidRecords);
    }
    // Captures text and revision as they are now, so later edits do not alter the record.
    // instruction is copied here because it is still needed for lastUsedInstruction below.
    SessionSubmission submission{
        .id = id,
        .sessionID = sessionID,
        .editRevision = editRevision,
        .text = editableText,
        .action = action,
        .instruction = instruction,
        .taskClassification = std::move(taskClassification),
        .createdAt = std::max(createdAt, now),
    };
    PromptSession copy = *this;
    copy.freezeOriginal();
    copy.submissions.append(submission);
    if (auto pruned = copy.pruneCounts(id); !pruned) {
        return std::unexpected(pruned.error());
    }
    if (instruction) {
        copy.lastUsedInstruction = std::move(instruction);
    }
    *this = std::move(copy);
    return submission;
}

std::expected<void, SessionInputIssue> PromptSession::addResult(SessionResult result)
{
    const bool answers = std::any_of(submissions.cbegin(), submissions.cend(), [&](const SessionSubmission& submission) {
        return submission.id == result.submissionID;
    });
    const bool repeated = std::any_of(results.cbegin(), results.cend(), [&](const SessionResult& existing) {
        return existing.requestID == result.requestID;
    });
    if (!answers || repeated) {
        return std::unexpected(InputIssue::InvalidRecords);
    }
    PromptSession copy = *this;
    const Uuid protecting = result.submissionID;
    copy.results.append(std::move(result));
    if (auto pruned = copy.pruneCounts(protecting); !pruned) {
        return pruned;
    }
    if (auto checked = copy.validate(true); !checked) {
        return checked;
    }
    *this = std::move(copy);
    return {};
}

// change edits the copy's entry, so a refusal, or an exception thrown by change, leaves the
// session untouched.
std::expected<void, SessionInputIssue> PromptSession::updateResult(const Uuid& requestID,
                                                                   const std::function<void(SessionResult&)>& change)
{
    const auto found = std::find_if(results.cbegin(), results.cend(),
                                    [&](const SessionResult& result) { return result.requestID == requestID; });
    if (found == results.cend()) {
        return std::unexpected(InputIssue::InvalidRecords);
    }
    PromptSession copy = *this;
    SessionResult& result = copy.results[found - results.cbegin()];
    const SessionResult before = result;
    change(result);
    // What identifies a result and where it came from stays as it was made.
    if (result.requestID != before.requestID || result.submissionID != before.submissionID
        || result.provider != before.provider || !(result.createdAt == before.createdAt)) {
        return std::unexpected(InputIssue::InvalidRecords);
    }
    if (auto checked = copy.validate(true); !checked) {
        return checked;
    }
    *this = std::move(copy);
    return {};
}

void PromptSession::interruptRunning(Date now)
{
    for (auto& result : results) {
        if (result.status == SessionResultStatus::Running) {
            result.status = SessionResultStatus::Interrupted;
            result.completedAt = std::max(result.createdAt, now);
        }
    }
}

// Removes one submission with its results, or returns false when each one is protected or running.
// A submission without results counts as finished. The change is made in place, so callers that
// may still fail work on a copy.
bool PromptSession::evictOldestTerminalGroup(std::optional<Uuid> protecting)
{
    const SessionSubmission* oldest = nullptr;
    for (const auto& submission : submissions) {
        if (protecting && submission.id == *protecting) {
            continue;
        }
        const bool running = std::any_of(results.cbegin(), results.cend(), [&](const SessionResult& result) {
            return result.submissionID == submission.id && result.status == SessionResultStatus::Running;
        });
        if (running) {
            continue;
        }
        if (oldest == nullptr || createdBefore(submission, *oldest)) {
            oldest = &submission;
        }
    }
    if (oldest == nullptr) {
        return false;
    }
    // oldest points into submissions, so the id is copied before that list is altered.
    const Uuid evicted = oldest->id;
    const auto removed = results.removeIf([&](const SessionResult& result) { return result.submissionID == evicted; });
    const auto position = std::find_if(submissions.cbegin(), submissions.cend(),
                                       [&](const SessionSubmission& submission) { return submission.id == evicted; });
    submissions.remove(position - submissions.cbegin());
    constexpr auto kMaximumCount = std::numeric_limits<std::int64_t>::max();
    // Compares by subtraction because the sum could overflow: 5 plus 2 gives 7, while a count 1
    // below the maximum plus 3 stops at the maximum.
    prunedResultCount = prunedResultCount > kMaximumCount - removed ? kMaximumCount : prunedResultCount + removed;
    return true;
}

// Fails with the session unchanged if the limits cannot be met without removing running or
// protected groups.
std::expected<void, SessionInputIssue> PromptSession::pruneCounts(const Uuid& protecting)
{
    PromptSession copy = *this;
    while (copy.results.size() > kMaximumResults || copy.submissions.size() > kMaximumSubmissions) {
        if (!copy.evictOldestTerminalGroup(protecting)) {
            return std::unexpected(InputIssue::InvalidRecords);
        }
    }
    // Also applies when the counts were within their limits: a submission left without results
    // goes as soon as another one is added or answered. The protected one stays, since
    // addSubmission calls this before its first result exists.
    copy.submissions.removeIf([&](const SessionSubmission& submission) {
        if (submission.id == protecting) {
            return false;
        }
        return std::none_of(copy.results.cbegin(), copy.results.cend(),
                            [&](const SessionResult& result) { return result.submissionID == submission.id; });
    });
    *this = std::move(copy);
    return {};
}

} // namespace scrivlet
