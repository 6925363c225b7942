/*
 * Runs the Compare board: it picks providers, sends them all the same prompt, records the
 * preferred output as a verdict and finds the lines that set each output apart. Changing the
 * selection clears the board and revokes its requests. A preference is taken once per board, after
 * every result has completed, and its effects pass through emitDecision, which drops them once the
 * submission has left the board or the session. The distinctive lines are computed for the whole
 * board at once and cached, with a bit table of hashed runs sparing most of the text searches that
 * cannot succeed.
 */
#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "models/workspace/WorkspaceLabels.h"
#include "models/workspace/WorkspaceResults.h"
#include "services/providers/ProviderRegistry.h"
#include "stores/VerdictStore.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

// Shorter trimmed lines are too common to tell outputs apart.
constexpr qsizetype kMinimumDistinctiveLength = 13;

// Returns copies in session order, so callers can keep using them after session_ changes.
QList<SessionResult> resultsOf(const std::optional<PromptSession>& session, const Uuid& submissionID)
{
    QList<SessionResult> results;
    if (!session) {
        return results;
    }
    for (const SessionResult& result : session->results) {
        if (result.submissionID == submissionID) {
            results.append(result);
        }
    }
    return results;
}

// The lines of one finished output as the distinctive-line rule reads them.
struct DistinctiveLineText {
    // The whole output lowercased with its line breaks kept, so that a key can also be found
    // inside a longer line.
    QString lowered;
    // The trimmed, lowercased lines long enough to count; each with its line.
    QList<std::pair<QString, QStringView>> keys;
    // The same keys without duplicates, for a quick whole-line match.
    QSet<QString> keySet;
    // One bit per hash of every run of kMinimumDistinctiveLength code units of
    // `lowered`: a key with a run whose bit is clear cannot occur in it.
    std::vector<std::uint64_t> runBits;
};

// The top 20 bits of the mixed hash pick the bit, so each output's table has 1,048,576 bits, or
// 128 KiB.
constexpr int kDistinctiveRunBitsShift = 44;  // 2^20 bits
constexpr std::uint64_t kDistinctiveRunBase = 0x100000001B3ULL;

std::size_t distinctiveRunBit(std::uint64_t hash)
{
    // Mixed first: the polynomial's top bits alone make runs of one text collide.
    hash ^= hash >> 30;
    hash *= 0xBF58476D1CE4E5B9ULL;
    hash ^= hash >> 27;
    hash *= 0x94D049BB133111EBULL;
    hash ^= hash >> 31;
    return static_cast<std::size_t>(hash >> kDistinctiveRunBitsShift);
}

// Reads the run as digits of a number in base kDistinctiveRunBase, wrapping at 64 bits; "ab" gives
// 97 * base + 98. The rolling update in readDistinctiveLineText must give the same value for the
// same run, or occursInOtherOutput would rule out keys that do occur.
std::uint64_t distinctiveRunHash(QStringView run)
{
    std::uint64_t hash = 0;
    for (const QChar c : run) {
        hash = hash * kDistinctiveRunBase + c.unicode();
    }
    return hash;
}

bool isAsciiDistinctiveKey(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// QString::toLower, at a fraction of its cost for the ASCII text most answers are.
QString distinctiveLowered(QStringView text)
{
    // Lowercasing beyond ASCII can change the length, so positions in the result need not match
    // positions in `text`.
    if (!isAsciiDistinctiveKey(text)) {
        return text.toString().toLower();
    }
    // Left unfilled because the loop writes every unit; ASCII lowercasing keeps the length.
    QString lowered(text.size(), Qt::Uninitialized);
    QChar* out = lowered.data();
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        *out++ = QChar(unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit);
    }
    return lowered;
}

// The line views in the result point into `output`, so that string must stay alive and unchanged
// while they are used. boardDistinctiveLines meets this by reading from the outcomes map it was
// passed.
DistinctiveLineText readDistinctiveLineText(const QString& output)
{
    DistinctiveLineText read;
    read.lowered = distinctiveLowered(output);
    qsizetype start = 0;
    const auto addLine = [&](qsizetype end) {
        const QStringView line = QStringView(output).sliced(start, end - start);
        // Split lines hold no line breaks, so this trims only spaces.
        QString key = distinctiveLowered(line.trimmed());
        // The size counts UTF-16 units, which is exact for ASCII. Other text must also have 13
        // graphemes: seven emoji of two units each make 14 units but seven graphemes, and are
        // dropped. The size test also guarantees occursInOtherOutput at least one full run.
        if (key.size() < kMinimumDistinctiveLength
            || (!isAsciiDistinctiveKey(key) && text::graphemeCount(key) < kMinimumDistinctiveLength)) {
            return;
        }
        // Inserted before the append below moves `key` away. A line that repeats stays twice in
        // `keys` and once here.
        read.keySet.insert(key);
        read.keys.append({std::move(key), line});
    };
    for (qsizetype at = 0; at < output.size(); ++at) {
        // Every newline character ends a line: LF, CR, VT, FF, NEL, LS and PS.
        if (WorkspaceRevisionPreview::isLineTerminator(output.at(at).unicode())) {
            // CR LF ends two lines, the second one empty, which addLine drops as too short.
            addLine(at);
            start = at + 1;
        }
    }
    // The text after the last terminator, or the whole output if it has none.
    addLine(output.size());

    // 2^20 bits in 64-bit words make 16,384 words. An output shorter than one run leaves them all
    // clear, which rightly rules out every key.
    read.runBits.assign((std::size_t(1) << (64 - kDistinctiveRunBitsShift)) / 64, 0);
    const QStringView lowered(read.lowered);
    if (lowered.size() >= kMinimumDistinctiveLength) {
        std::uint64_t power = 1;
        // Twelve multiplications give base^12, the weight of the oldest unit in a run of 13.
        for (qsizetype k = 1; k < kMinimumDistinctiveLength; ++k) {
            power *= kDistinctiveRunBase;
        }
        std::uint64_t hash = distinctiveRunHash(lowered.first(kMinimumDistinctiveLength));
        // `at` is the unit that enters next. The bit is set before the end test so that the last
        // run counts too: 15 units give three runs, recorded at 13, 14 and 15.
        for (qsizetype at = kMinimumDistinctiveLength;; ++at) {
            const std::size_t bit = distinctiveRunBit(hash);
            read.runBits[bit / 64] |= std::uint64_t(1) << (bit % 64);
            if (at == lowered.size()) {
                break;
            }
            // Slides the run by one unit: takes out the oldest at its weight, shifts the rest up
            // and adds the new one. Unsigned wrapping keeps this equal to hashing the new run from
            // scratch.
            hash = (hash - lowered.at(at - kMinimumDistinctiveLength).unicode() * power) * kDistinctiveRunBase
                + lowered.at(at).unicode();
        }
    }
    return read;
}

// Whether `key` occurs in the other output: a whole line of it at once, else
// a search only when each of the key's runs may occur there.
bool occursInOtherOutput(const QString& key, const DistinctiveLineText& other)
{
    if (other.keySet.contains(key)) {
        return true;
    }
    const QStringView view(key);
    for (qsizetype at = 0;; at += kMinimumDistinctiveLength) {
        // Steps by whole runs and pulls the last one back to end with the key, so every unit is
        // covered: a key of 30 units is tested at 0, 13 and 17. A key under 13 units would make
        // the start negative.
        const qsizetype from = std::min(at, view.size() - kMinimumDistinctiveLength);
        const std::size_t bit = distinctiveRunBit(distinctiveRunHash(view.sliced(from, kMinimumDistinctiveLength)));
        // One clear bit proves absence. Set bits prove nothing, as they can come from other runs
        // or from collisions, so the search below decides.
        if ((other.runBits[bit / 64] & (std::uint64_t(1) << (bit % 64))) == 0) {
            return false;
        }
        if (from + kMinimumDistinctiveLength >= view.size()) {
            break;
        }
    }
    // Matches inside longer lines as well: "return the value" is shared if the other output says
    // "we return the value here".
    return other.lowered.contains(key);
}

// For each finished output, its lines that (trimmed and lowercased) are long
// enough and occur in no other finished output; none while fewer than two finished.
std::map<QString, QSet<QString>> boardDistinctiveLines(const std::map<QString, ProviderOutcome>& outcomes)
{
    std::map<QString, QSet<QString>> board;
    std::vector<std::pair<QString, DistinctiveLineText>> done;
    for (const auto& [providerID, outcome] : outcomes) {
        if (outcome.kind == ProviderOutcome::Kind::Done) {
            done.emplace_back(providerID, readDistinctiveLineText(outcome.output));
        }
    }
    if (done.size() < 2) {
        return board;
    }
    for (std::size_t own = 0; own < done.size(); ++own) {
        // Creates the entry even if no line qualifies, so each finished output has a set, perhaps
        // empty.
        QSet<QString>& lines = board[done[own].first];
        for (const auto& [key, line] : done[own].second.keys) {
            bool shared = false;
            for (std::size_t other = 0; other < done.size() && !shared; ++other) {
                shared = other != own && occursInOtherOutput(key, done[other].second);
            }
            if (!shared) {
                // Stores the line as written, with its case and indentation: "  Use a Mutex here"
                // is compared as "use a mutex here" but kept unchanged.
                lines.insert(line.toString());
            }
        }
    }
    return board;
}

}  // namespace SCRIVLET_FILE_LOCAL
using namespace SCRIVLET_FILE_LOCAL;
} // namespace

// Fills an empty selection with up to three installed providers, in the registry's order, and
// leaves an existing one alone. With fewer than two installed, startCompare then does nothing.
void WorkspaceState::prepareCompareSelection()
{
    requireMainThread();
    if (!compareSelection_.isEmpty()) {
        return;
    }
    QStringList selection;
    for (const ProviderStatus& status : registry_.installedStatuses()) {
        if (selection.size() == 3) {
            break;
        }
        selection.append(status.id());
    }
    assign(compareSelection_, std::move(selection), Field::CompareSelection);
}

void WorkspaceState::toggleCompareProvider(const QString& providerID)
{
    requireMainThread();
    QStringList selection = compareSelection_;
    if (selection.contains(providerID)) {
        selection.removeAll(providerID);
    } else {
        selection.append(providerID);
        // Rebuilt in the registry's visible order, not click order: with a, b, c visible, adding a
        // to [c] gives [a, c]. Ids that are no longer visible drop out here, while a removal
        // leaves the others as they are.
        QStringList ordered;
        for (const Provider& provider : registry_.visibleProviders()) {
            if (selection.contains(provider.id)) {
                ordered.append(provider.id);
            }
        }
        selection = std::move(ordered);
    }
    assign(compareSelection_, std::move(selection), Field::CompareSelection);
    resetCompareBoard();
}

void WorkspaceState::resetCompareBoard()
{
    // Collected before the fields are cleared and revoked last, so the board is already empty when
    // the requests are revoked.
    const QList<Uuid> requestIDs = activeWorkspaceRequestIDs(SessionAction::Compare);
    assign(compareSubmissionID_, std::optional<Uuid>(), Field::CompareSubmissionID);
    assign(compareOutcomes_, std::map<QString, ProviderOutcome>(), Field::CompareOutcomes);
    assign(comparePreferredID_, std::optional<QString>(), Field::ComparePreferredID);
    assign(compareRunning_, false, Field::CompareRunning);
    revokeWorkspaceRequests(requestIDs, true);
}

void WorkspaceState::startCompare()
{
    requireMainThread();
    if (isTerminating_ || compareRunning_) {
        return;
    }
    if (const std::optional<QString> notice = providerCheckNotice()) {
        showToast(*notice, WorkspaceToasts::Kind::Info);
        return;
    }
    if (compareSelection_.size() < 2) {
        return;
    }
    const QString text = prompt();
    QList<WorkspaceOperation::Input> inputs;
    for (const QString& providerID : compareSelection_) {
        if (std::optional<WorkspaceOperation::Input> input = providerInput(providerID, text)) {
            inputs.append(std::move(*input));
        }
    }
    // A provider that gave no input stops the whole launch: three selected with two inputs starts
    // nothing, rather than a board with a gap.
    if (inputs.size() != compareSelection_.size()) {
        showToast(QStringLiteral("Select installed providers before running Compare"), WorkspaceToasts::Kind::Info);
        return;
    }
    launchWorkspaceAction(SessionAction::Compare, inputs);
}

bool WorkspaceState::canPreferCompare() const
{
    requireMainThread();
    if (comparePreferredID_ || compareRunning_ || !compareSubmissionID_
        || !decisionSubmissionIDs_.contains(*compareSubmissionID_) || !session_) {
        return false;
    }
    const QList<SessionResult> results = resultsOf(session_, *compareSubmissionID_);
    if (results.size() < 2) {
        return false;
    }
    QSet<QString> providerIDs;
    for (const SessionResult& result : results) {
        if (!result.provider || result.status != SessionResultStatus::Completed) {
            return false;
        }
        providerIDs.insert(result.provider->id);
    }
    // Fails if a provider appears twice, since winner and losers are told apart by provider id:
    // three results from two providers give 2 against 3.
    return providerIDs.size() == results.size();
}

void WorkspaceState::preferCompareOutput(const QString& providerID)
{
    requireMainThread();
    if (!canPreferCompare()) {
        return;
    }
    // Kept by value, as is all that is read from the session below, because the notifications and
    // effects that follow may replace the session or the board.
    const Uuid submissionID = *compareSubmissionID_;
    const auto submission = std::find_if(session_->submissions.cbegin(), session_->submissions.cend(),
                                         [&](const SessionSubmission& kept) { return kept.id == submissionID; });
    if (submission == session_->submissions.cend()) {
        return;
    }
    const std::optional<QString> classification = submission->taskClassification;
    const QList<SessionResult> results = resultsOf(session_, submissionID);
    const auto winner = std::find_if(results.cbegin(), results.cend(), [&](const SessionResult& result) {
        return result.provider && result.provider->id == providerID && result.status == SessionResultStatus::Completed;
    });
    if (winner == results.cend()) {
        return;
    }
    // Set before the effects go out, so a second call made meanwhile is turned away by
    // canPreferCompare.
    assign(comparePreferredID_, std::optional(providerID), Field::ComparePreferredID);
    QStringList loserIDs;
    for (const SessionResult& result : results) {
        if (result.status == SessionResultStatus::Completed && result.provider && result.provider->id != providerID) {
            loserIDs.append(result.provider->id);
        }
    }
    WorkspaceVerdict verdict;
    verdict.id = Uuid::generate();
    verdict.task = classification ? taskKindFromRawValue(*classification) : std::nullopt;
    verdict.winnerID = providerID;
    verdict.loserIDs = loserIDs;
    verdict.source = VerdictSource::Compare;
    verdict.blind = false;
    verdict.createdAt = clock_.now();
    const QString winnerName = winner->provider->name;
    emitDecision(WorkspaceEffects::Verdict{submissionID, verdict}, submissionID);
    // The verdict goes first and its result is not looked at; only the clipboard's result shapes
    // the toast.
    const bool copied = emitDecision(WorkspaceEffects::Clipboard{winner->requestID, winner->output}, submissionID);
    // The effect sink may have replaced the board meanwhile.
    if (compareSubmissionID_ != submissionID) {
        return;
    }
    showToast(compareRecordFeedback() + QStringLiteral(" \u2014 +1 ") + winnerName + QStringLiteral(" for ")
                  + taskLabel(compareTask_) + QStringLiteral(" \u00b7 ")
                  + (copied ? QStringLiteral("output copied") : QStringLiteral("clipboard unavailable")),
              copied ? WorkspaceToasts::Kind::Success : WorkspaceToasts::Kind::Info);
}

// Delivers an effect only while its submission is on the Compare or the test board and still held
// by the session; otherwise, or at quit, it returns false and nothing is sent. It checks afresh on
// each call, so a verdict can pass and the copy after it be dropped.
bool WorkspaceState::emitDecision(const WorkspaceEffect& effect, const Uuid& submissionID)
{
    if (isTerminating_) {
        return false;
    }
    if (compareSubmissionID_ != submissionID && testSubmissionID_ != submissionID) {
        return false;
    }
    const bool held = session_ && std::any_of(session_->submissions.cbegin(), session_->submissions.cend(),
                                              [&](const SessionSubmission& kept) { return kept.id == submissionID; });
    if (!held) {
        return false;
    }
    return deliverWorkspaceEffect(effect);
}

QString WorkspaceState::recordFeedback() const
{
    const StorageHealth& health = verdictStore_.storageHealth();
    // Comes before the save state, because a store that lives in memory must not claim that the
    // verdict was saved.
    if (health.mode() == StorageHealth::Mode::MemoryOnly) {
        return QStringLiteral("Recorded for this session only");
    }
    switch (health.state().kind()) {
    case StorageHealth::State::Kind::Saved: return QStringLiteral("Verdict saved");
    case StorageHealth::State::Kind::Saving: return QStringLiteral("Recorded for this session \u00b7 saving\u2026");
    case StorageHealth::State::Kind::Failed:
        return QStringLiteral("Recorded for this session \u00b7 some changes were not saved");
    }
    return QStringLiteral("Verdict saved");
}

void WorkspaceState::setCompareDiffEnabled(bool enabled)
{
    requireMainThread();
    assign(compareDiffEnabled_, enabled, Field::CompareDiffEnabled);
}

QSet<QString> WorkspaceState::distinctiveLines(const QString& providerID) const
{
    requireMainThread();
    // The first call on an empty cache works out every provider's lines, since each output must be
    // compared with the others anyway; later calls look up the result. An unknown or unfinished
    // provider gets an empty set.
    if (!distinctiveLines_) {
        distinctiveLines_ = boardDistinctiveLines(compareOutcomes_);
    }
    const auto found = distinctiveLines_->find(providerID);
    return found == distinctiveLines_->end() ? QSet<QString>() : found->second;
}

} // namespace scrivlet
