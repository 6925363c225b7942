/*
 * Builds the texts shown for one request and its results, and works out which lines differ between
 * an original text and its revision. The text functions read the fields they are given and fall
 * back to fixed phrases where a submission, task or provider is absent. The difference is computed
 * once, in the WorkspaceRevisionPreview constructor: lines() cuts both texts, equal lines get
 * equal numbers, lines found on one side only are marked at once, and ShortestLineScript settles
 * the rest.
 */
#include "models/workspace/WorkspaceResults.h"

#include "foundation/Text.h"
#include "models/providers/Provider.h"
#include "models/workspace/WorkspaceLabels.h"

#include <QByteArray>
#include <QHash>

#include <utility>
#include <vector>

namespace scrivlet {
namespace {

// Myers's difference in linear space: the middle snake splits each range in
// two until one side is empty. Marks the lines a shortest script removes from
// `a` and adds from `b`.
class ShortestLineScript {
public:
    // All the work happens on construction; afterwards `removed` and `added` hold one flag per
    // index. The inputs are kept by reference, so they must outlive the object.
    ShortestLineScript(const std::vector<int>& a, const std::vector<int>& b)
        : a_(a), b_(b), removed(a.size(), false), added(b.size(), false)
    {
        compare(0, static_cast<int>(a.size()), 0, static_cast<int>(b.size()));
    }

    const std::vector<int>& a_;
    const std::vector<int>& b_;
    std::vector<bool> removed;
    std::vector<bool> added;

private:
    // Settles the half-open ranges [aLo, aHi) and [bLo, bHi). Equal lines at either end stay
    // unmarked, and what remains is split and solved again. With a = 1 2 3 and b = 1 3 both ends
    // fall away, b is empty, and only removed[1] is set.
    void compare(int aLo, int aHi, int bLo, int bHi)
    {
        while (aLo < aHi && bLo < bHi && a_[aLo] == b_[bLo]) {
            ++aLo;
            ++bLo;
        }
        while (aLo < aHi && bLo < bHi && a_[aHi - 1] == b_[bHi - 1]) {
            --aHi;
            --bHi;
        }
        if (aLo == aHi || bLo == bHi) {
            markAll(aLo, aHi, bLo, bHi);
            return;
        }
        const auto split = middle(aLo, aHi, bLo, bHi);
        if (!split) {
            // Nothing in common: every line goes.
            markAll(aLo, aHi, bLo, bHi);
            return;
        }
        // The first call overwrites forward_ and reverse_, so the second relies on `split` being a
        // copy of the point.
        compare(aLo, split->first, bLo, split->second);
        compare(split->first, aHi, split->second, bHi);
    }

    void markAll(int aLo, int aHi, int bLo, int bHi)
    {
        for (int i = aLo; i < aHi; ++i) {
            removed[i] = true;
        }
        for (int j = bLo; j < bHi; ++j) {
            added[j] = true;
        }
    }

    // Where the forward and the reverse furthest-reaching paths meet; none
    // when the two ranges share no line. Both ranges are non-empty and differ
    // at both ends, so the point is never a corner.
    std::optional<std::pair<int, int>> middle(int aLo, int aHi, int bLo, int bHi)
    {
        const int n = aHi - aLo;
        const int m = bHi - bLo;
        // The two searches share the edits, so each needs at most half of n + m, rounded up. For
        // two single lines that differ, maxD is 1, round d = 0 finds no meeting, and the result is
        // none.
        const int maxD = (n + m + 1) / 2;
        const int offset = maxD;
        const int length = 2 * maxD + 2;
        forward_.assign(length, -1);
        reverse_.assign(length, -1);
        // Diagonal k = x - y is stored at offset + k. Round 0 takes its x from diagonal 1, so that
        // slot must start at 0.
        forward_[offset + 1] = 0;
        reverse_[offset + 1] = 0;
        const int delta = n - m;
        // The length of a script is odd or even as n - m is. When odd, the paths first meet during
        // a forward step, when even during a reverse one, so only that loop tests for it.
        const bool checkForward = (delta % 2) != 0;
        int forwardStart = 0, forwardEnd = 0, reverseStart = 0, reverseEnd = 0;
        for (int d = 0; d < maxD; ++d) {
            for (int k = -d + forwardStart; k <= d - forwardEnd; k += 2) {
                const int at = offset + k;
                // Continue from the neighbour that got further: coming from k + 1 adds a line of b
                // and leaves x alone, coming from k - 1 removes a line of a. The outermost
                // diagonals have one neighbour to come from.
                int x = (k == -d || (k != d && forward_[at - 1] < forward_[at + 1])) ? forward_[at + 1]
                                                                                      : forward_[at - 1] + 1;
                int y = x - k;
                while (x < n && y < m && a_[aLo + x] == b_[bLo + y]) {
                    ++x;
                    ++y;
                }
                forward_[at] = x;
                if (x > n) {
                    forwardEnd += 2;
                } else if (y > m) {
                    forwardStart += 2;
                } else if (checkForward) {
                    // Reverse diagonal delta - k is the same diagonal as forward k. reverse_
                    // counts back from the end, so n - reverse_[other] is its x seen from the
                    // start, and the paths overlap once x reaches it.
                    const int other = offset + delta - k;
                    if (other >= 0 && other < length && reverse_[other] != -1 && x >= n - reverse_[other]) {
                        return std::pair{aLo + x, bLo + y};
                    }
                }
            }
            for (int k = -d + reverseStart; k <= d - reverseEnd; k += 2) {
                const int at = offset + k;
                int x = (k == -d || (k != d && reverse_[at - 1] < reverse_[at + 1])) ? reverse_[at + 1]
                                                                                      : reverse_[at - 1] + 1;
                int y = x - k;
                while (x < n && y < m && a_[aHi - x - 1] == b_[bHi - y - 1]) {
                    ++x;
                    ++y;
                }
                reverse_[at] = x;
                if (x > n) {
                    reverseEnd += 2;
                } else if (y > m) {
                    reverseStart += 2;
                } else if (!checkForward) {
                    const int other = offset + delta - k;
                    if (other >= 0 && other < length && forward_[other] != -1) {
                        const int forwardX = forward_[other];
                        const int forwardY = offset + forwardX - other;
                        if (forwardX >= n - x) {
                            return std::pair{aLo + forwardX, bLo + forwardY};
                        }
                    }
                }
            }
        }
        return std::nullopt;
    }

    std::vector<int> forward_;
    std::vector<int> reverse_;
};

} // namespace

QString WorkspaceSubmissionProvenance::unavailableText()
{
    return QStringLiteral("Result attribution unavailable \u2014 the submitted snapshot is missing or was pruned.");
}

QString WorkspaceSubmissionProvenance::disclosureTitle()
{
    return QStringLiteral("Submitted prompt and attribution");
}

bool WorkspaceSubmissionProvenance::isFromCurrentRevision() const
{
    // The session must match as well as the number, since another session can reach the same
    // revision number. A missing submission or session gives false before either is read.
    return submission && currentSessionID && *currentSessionID == submission->sessionID
           && submission->editRevision == currentRevision;
}

QString WorkspaceSubmissionProvenance::revisionLine() const
{
    const QString number = submission ? QString::number(submission->editRevision) : QStringLiteral("0");
    return (isFromCurrentRevision() ? QStringLiteral("From current revision \u00B7 ")
                                    : QStringLiteral("From an earlier revision \u00B7 "))
           + number;
}

QString WorkspaceSubmissionProvenance::providerNames() const
{
    QStringList names;
    for (const SessionResult& result : results) {
        // A result without a snapshot adds the fallback phrase as its name, so several such
        // results also collapse into one entry.
        const QString name = WorkspaceResultPresentation::providerName(result.provider);
        if (!names.contains(name)) {
            names.append(name);
        }
    }
    return names.isEmpty() ? QStringLiteral("Attribution unavailable") : names.join(QStringLiteral(", "));
}

QString WorkspaceSubmissionProvenance::providerLine() const
{
    // providerNames() does not look at this flag, so text shown during a blind test has to come
    // through this method.
    if (hidesProviders) {
        return QStringLiteral("Provider labels hidden until your verdict.");
    }
    return QStringLiteral("Provider: ") + providerNames();
}

QString WorkspaceSubmissionProvenance::taskLine() const
{
    return QStringLiteral("Task: ") + WorkspaceResultPresentation::taskName(submission);
}

QString WorkspaceSubmissionProvenance::instructionLine() const
{
    if (!submission || !submission->instruction) {
        return QStringLiteral("No selected improvement instruction for this request.");
    }
    return QStringLiteral("Instruction: ") + submission->instruction->name;
}

QString WorkspaceSubmissionProvenance::submittedPromptLine() const
{
    return QStringLiteral("Submitted prompt \u00B7 revision ")
           + QString::number(submission ? submission->editRevision : 0);
}

QString WorkspaceResultStatus::statusText() const
{
    switch (result.status) {
    case SessionResultStatus::Running: return QStringLiteral("Running");
    case SessionResultStatus::Completed: return QStringLiteral("Completed");
    case SessionResultStatus::Failed: return QStringLiteral("Failed \u00B7 incomplete output");
    case SessionResultStatus::Cancelled: return QStringLiteral("Cancelled \u00B7 incomplete output");
    case SessionResultStatus::Interrupted: return QStringLiteral("Interrupted \u00B7 request was not resumed");
    }
    return {};
}

bool WorkspaceResultStatus::isWarning() const
{
    return result.status != SessionResultStatus::Completed;
}

std::optional<QString> WorkspaceResultStatus::truncationNote() const
{
    if (!result.isTruncated()) {
        return std::nullopt;
    }
    // Each arg() fills the lowest marker left, so the retained size must come first. It is counted
    // in UTF-8 bytes, where "é" is 2, not in QString units.
    return QStringLiteral("Truncated \u00B7 retained %1 of %2 bytes")
        .arg(text::utf8ByteCount(result.output))
        .arg(result.originalOutputBytes);
}

QString WorkspaceResultPresentation::copyLabel(const SessionResult& result)
{
    return result.isTruncated() ? QStringLiteral("Copy Output (truncated)") : QStringLiteral("Copy Output");
}

QString WorkspaceResultPresentation::copiedBadge(const SessionResult& result)
{
    return result.isTruncated() ? QStringLiteral("\u2713 Output copied (truncated)")
                                : QStringLiteral("\u2713 Output copied");
}

QString WorkspaceResultPresentation::taskName(const std::optional<SessionSubmission>& submission)
{
    if (!submission) {
        return QStringLiteral("Task attribution unavailable");
    }
    if (!submission->taskClassification) {
        return QStringLiteral("General (no captured classification)");
    }
    if (const auto kind = taskKindFromRawValue(*submission->taskClassification)) {
        return displayName(*kind);
    }
    // A classification that matches no known kind is shown as its raw text instead of being
    // dropped.
    return *submission->taskClassification;
}

QString WorkspaceResultPresentation::providerName(const std::optional<SessionProviderSnapshot>& provider)
{
    return provider ? provider->name : QStringLiteral("Provider attribution unavailable");
}

bool WorkspaceRevisionPreview::isLineTerminator(char16_t character)
{
    switch (character) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case u'\u0085':
    case u'\u2028':
    case u'\u2029': return true;
    default: return false;
    }
}

std::optional<QStringList> WorkspaceRevisionPreview::lines(QStringView text, qsizetype budget)
{
    if (budget < 1) {
        return std::nullopt;
    }
    QStringList result;
    qsizetype start = 0;
    // Every terminator is a single UTF-16 unit, so no surrogate pair is cut.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t character = text[i].unicode();
        if (!isLineTerminator(character)) {
            continue;
        }
        // Steps over the LF so that CR LF ends one line, not two.
        if (character == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            ++i;
        }
        result.append(text.sliced(start, i + 1 - start).toString());
        start = i + 1;
        // The text after the last terminator still has to be appended, so a full list here would
        // end up over budget. With a budget of 2, "a\nb" gives two lines, while "a\nb\n" gives
        // none.
        if (result.size() >= budget) {
            return std::nullopt;
        }
    }
    result.append(text.sliced(start).toString());
    return result;
}

WorkspaceRevisionPreview::WorkspaceRevisionPreview(QStringView original, QStringView revision)
{
    auto originalLines = lines(original, kLineBudget);
    if (!originalLines) {
        return;
    }
    // The revision gets what the original left over: after 1,500 lines it may have 500. An
    // original of exactly 2,000 leaves 0, which lines() refuses.
    auto revisionLines = lines(revision, kLineBudget - originalLines->size());
    if (!revisionLines) {
        return;
    }
    // Lines are compared as UTF-8 bytes through one number per distinct line.
    QHash<QByteArray, int> identities;
    const auto identify = [&identities](const QStringList& list) {
        std::vector<int> ids;
        ids.reserve(list.size());
        for (const QString& line : list) {
            const QByteArray bytes = line.toUtf8();
            auto found = identities.constFind(bytes);
            if (found == identities.constEnd()) {
                // The size is read before the insertion, so numbers run from 0 without gaps and
                // can index inA and inB. Both lists share the table. Terminators are part of the
                // key, so "a" and "a\n" get different numbers.
                found = identities.insert(bytes, static_cast<int>(identities.size()));
            }
            ids.push_back(*found);
        }
        return ids;
    };
    const std::vector<int> a = identify(*originalLines);
    const std::vector<int> b = identify(*revisionLines);

    // A line found on one side only is in no common subsequence: mark it at
    // once and leave it out of the search, which keeps a wholesale rewrite cheap.
    std::vector<int> inA(identities.size(), 0), inB(identities.size(), 0);
    for (int id : a) {
        inA[id] = 1;
    }
    for (int id : b) {
        inB[id] = 1;
    }
    std::vector<int> sharedA, sharedB;
    std::vector<qsizetype> positionA, positionB;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (inB[a[i]]) {
            sharedA.push_back(a[i]);
            positionA.push_back(static_cast<qsizetype>(i));
        } else {
            removed_.insert(removed_.end(), static_cast<qsizetype>(i));
        }
    }
    for (std::size_t j = 0; j < b.size(); ++j) {
        if (inA[b[j]]) {
            sharedB.push_back(b[j]);
            positionB.push_back(static_cast<qsizetype>(j));
        } else {
            added_.insert(added_.end(), static_cast<qsizetype>(j));
        }
    }
    const ShortestLineScript script(sharedA, sharedB);
    for (std::size_t i = 0; i < sharedA.size(); ++i) {
        if (script.removed[i]) {
            removed_.insert(positionA[i]);
        }
    }
    for (std::size_t j = 0; j < sharedB.size(); ++j) {
        if (script.added[j]) {
            added_.insert(positionB[j]);
        }
    }
    // Both lists are stored together and last. The early returns leave both empty with no marks,
    // and usesPlainFallback() relies on that by testing only the original.
    originalLines_ = std::move(originalLines);
    revisionLines_ = std::move(revisionLines);
}

} // namespace scrivlet
