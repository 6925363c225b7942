#include "services/workspace/compare/CompareDistinctiveLines.h"

#include "foundation/SerialQueue.h"
#include "foundation/Text.h"
#include "models/workspace/WorkspaceResults.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace scrivlet {

namespace {

// Shorter trimmed lines are too common to tell outputs apart.
constexpr qsizetype kMinimumDistinctiveLength = 13;

// The lines of one finished output as the distinctive-line rule reads them.
struct DistinctiveLineText {
    QString lowered;
    // The trimmed, lowercased lines long enough to count; each with its line.
    QList<std::pair<QString, QStringView>> keys;
    QSet<QString> keySet;
    // One bit per hash of every run of kMinimumDistinctiveLength code units of
    // `lowered`: a key with a run whose bit is clear cannot occur in it.
    std::vector<std::uint64_t> runBits;
};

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
    if (!isAsciiDistinctiveKey(text)) {
        return text.toString().toLower();
    }
    QString lowered(text.size(), Qt::Uninitialized);
    QChar* out = lowered.data();
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        *out++ = QChar(unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit);
    }
    return lowered;
}

DistinctiveLineText readDistinctiveLineText(const QString& output)
{
    DistinctiveLineText read;
    read.lowered = distinctiveLowered(output);
    qsizetype start = 0;
    const auto addLine = [&](qsizetype end) {
        const QStringView line = QStringView(output).sliced(start, end - start);
        // Split lines hold no line breaks, so this trims only spaces.
        QString key = distinctiveLowered(line.trimmed());
        if (key.size() < kMinimumDistinctiveLength
            || (!isAsciiDistinctiveKey(key) && text::graphemeCount(key) < kMinimumDistinctiveLength)) {
            return;
        }
        read.keySet.insert(key);
        read.keys.append({std::move(key), line});
    };
    for (qsizetype at = 0; at < output.size(); ++at) {
        // Every newline character ends a line: LF, CR, VT, FF, NEL, LS and PS.
        if (WorkspaceRevisionPreview::isLineTerminator(output.at(at).unicode())) {
            addLine(at);
            start = at + 1;
        }
    }
    addLine(output.size());

    read.runBits.assign((std::size_t(1) << (64 - kDistinctiveRunBitsShift)) / 64, 0);
    const QStringView lowered(read.lowered);
    if (lowered.size() >= kMinimumDistinctiveLength) {
        std::uint64_t power = 1;
        for (qsizetype k = 1; k < kMinimumDistinctiveLength; ++k) {
            power *= kDistinctiveRunBase;
        }
        std::uint64_t hash = distinctiveRunHash(lowered.first(kMinimumDistinctiveLength));
        for (qsizetype at = kMinimumDistinctiveLength;; ++at) {
            const std::size_t bit = distinctiveRunBit(hash);
            read.runBits[bit / 64] |= std::uint64_t(1) << (bit % 64);
            if (at == lowered.size()) {
                break;
            }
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
        const qsizetype from = std::min(at, view.size() - kMinimumDistinctiveLength);
        const std::size_t bit = distinctiveRunBit(distinctiveRunHash(view.sliced(from, kMinimumDistinctiveLength)));
        if ((other.runBits[bit / 64] & (std::uint64_t(1) << (bit % 64))) == 0) {
            return false;
        }
        if (from + kMinimumDistinctiveLength >= view.size()) {
            break;
        }
    }
    return other.lowered.contains(key);
}

// For each finished output, its lines that (trimmed and lowercased) are long
// enough and occur in no other finished output; none while fewer than two finished.
std::map<QString, QSet<QString>> boardFrom(const std::vector<std::pair<QString, QString>>& outputs)
{
    std::map<QString, QSet<QString>> board;
    if (outputs.size() < 2) {
        return board;
    }
    std::vector<std::pair<QString, DistinctiveLineText>> done;
    done.reserve(outputs.size());
    for (const auto& [providerID, output] : outputs) {
        done.emplace_back(providerID, readDistinctiveLineText(output));
    }
    for (std::size_t own = 0; own < done.size(); ++own) {
        QSet<QString>& lines = board[done[own].first];
        for (const auto& [key, line] : done[own].second.keys) {
            bool shared = false;
            for (std::size_t other = 0; other < done.size() && !shared; ++other) {
                shared = other != own && occursInOtherOutput(key, done[other].second);
            }
            if (!shared) {
                lines.insert(line.toString());
            }
        }
    }
    return board;
}

} // namespace

// One working-out on the worker; the main thread waits on it or leaves it.
struct CompareDistinctiveLines::Work {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<Board> board;
    // Set when the outputs changed before the worker began: it skips the work.
    std::atomic<bool> abandoned = false;
};

CompareDistinctiveLines::CompareDistinctiveLines() = default;

CompareDistinctiveLines::~CompareDistinctiveLines()
{
    // The queue is joined with it; work not begun is skipped.
    abandonWork();
}

void CompareDistinctiveLines::follow(const std::map<QString, ProviderOutcome>& outcomes, bool ahead)
{
    Outputs outputs;
    for (const auto& [providerID, outcome] : outcomes) {
        if (outcome.kind == ProviderOutcome::Kind::Done) {
            outputs.emplace_back(providerID, outcome.output);
        }
    }
    if (outputs != outputs_) {
        outputs_ = std::move(outputs);
        board_.reset();
        abandonWork();
    }
    if (!ahead || board_ || work_ || outputs_.size() < 2) {
        return;
    }
    if (!queue_) {
        queue_ = std::make_unique<SerialQueue>(QStringLiteral("org.scrivlet.Scrivlet.compare"));
    }
    auto work = std::make_shared<Work>();
    work_ = work;
    queue_->async([work, outputs = outputs_] {
        if (work->abandoned) {
            return;
        }
        Board board = boardFrom(outputs);
        const std::lock_guard lock(work->mutex);
        work->board = std::move(board);
        work->finished.notify_all();
    });
}

QSet<QString> CompareDistinctiveLines::linesOf(const QString& providerID) const
{
    if (!board_) {
        if (work_) {
            std::unique_lock lock(work_->mutex);
            work_->finished.wait(lock, [this] { return work_->board.has_value(); });
            board_ = std::move(*work_->board);
            lock.unlock();
            work_.reset();
        } else {
            board_ = boardFrom(outputs_);
        }
    }
    const auto found = board_->find(providerID);
    return found == board_->end() ? QSet<QString>() : found->second;
}

void CompareDistinctiveLines::abandonWork() const
{
    if (work_) {
        work_->abandoned = true;
        work_.reset();
    }
}

} // namespace scrivlet
