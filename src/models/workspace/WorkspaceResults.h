#pragma once

#include "foundation/Uuid.h"
#include "models/session/PromptSession.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <set>

// What the Workspace shows of one request and its results: where a result
// came from, its status line, the shared labels, and the line difference
// between the session's original and its editable revision. Plain values.
namespace scrivlet {

// What exactly was submitted and who answered, with the guard that keeps
// provider names back while a blind test waits for its verdict.
struct WorkspaceSubmissionProvenance {
    std::optional<SessionSubmission> submission;  // none: missing or pruned
    QList<SessionResult> results;                 // only their provider snapshots are read
    std::optional<Uuid> currentSessionID;         // the session open now
    std::uint64_t currentRevision = 0;            // its edit revision
    bool hidesProviders = false;

    // Shown alone when there is no submission.
    static QString unavailableText();
    static QString disclosureTitle();

    // The submission is the open session's current revision.
    bool isFromCurrentRevision() const;
    // "From current revision · N" or "From an earlier revision · N"; needs a submission.
    QString revisionLine() const;
    // The results' provider names, each once, in order; "Attribution unavailable" without results.
    QString providerNames() const;
    // "Provider: …", or the blind-test sentence, which names no provider.
    QString providerLine() const;
    QString taskLine() const;
    // "Instruction: name", or the sentence for a request without one.
    QString instructionLine() const;
    QString submittedPromptLine() const;

    bool operator==(const WorkspaceSubmissionProvenance&) const = default;
};

// The status line of one result and the note of a cut output.
struct WorkspaceResultStatus {
    SessionResult result;

    QString statusText() const;
    // Every status but completed is drawn as a warning, a running one too.
    bool isWarning() const;
    // "Truncated · retained N of M bytes" when the kept output is shorter.
    std::optional<QString> truncationNote() const;
};

namespace WorkspaceResultPresentation {
QString copyLabel(const SessionResult& result);
// The Run card's badge once the result's output was copied: "✓ Output copied",
// saying so when only the kept part of a longer output was.
QString copiedBadge(const SessionResult& result);
QString taskName(const std::optional<SessionSubmission>& submission);
QString providerName(const std::optional<SessionProviderSnapshot>& provider);
} // namespace WorkspaceResultPresentation

// The lines of the original and the editable revision and which of them a
// shortest line-by-line edit script removes and adds. Lines keep their
// terminators and compare byte for byte. Past the combined budget the
// preview is plain: no lines, no marks.
class WorkspaceRevisionPreview {
public:
    static constexpr qsizetype kLineBudget = 2'000;

    WorkspaceRevisionPreview(QStringView original, QStringView revision);

    const std::optional<QStringList>& originalLines() const { return originalLines_; }
    const std::optional<QStringList>& revisionLines() const { return revisionLines_; }
    // Indexes into originalLines, ascending.
    const std::set<qsizetype>& removed() const { return removed_; }
    // Indexes into revisionLines, ascending.
    const std::set<qsizetype>& added() const { return added_; }
    bool usesPlainFallback() const { return !originalLines_.has_value(); }

    // The text cut after every line terminator (LF, VT, FF, CR, CR LF, NEL,
    // U+2028, U+2029), each line keeping its own; the last line is kept even
    // when empty, so joining the lines gives the text back. None for a
    // budget below 1, or as soon as `budget` terminated lines are reached.
    static std::optional<QStringList> lines(QStringView text, qsizetype budget);
    static bool isLineTerminator(char16_t character);

    bool operator==(const WorkspaceRevisionPreview&) const = default;

private:
    std::optional<QStringList> originalLines_;
    std::optional<QStringList> revisionLines_;
    std::set<qsizetype> removed_;
    std::set<qsizetype> added_;
};

} // namespace scrivlet
