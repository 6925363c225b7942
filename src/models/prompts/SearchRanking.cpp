#include "models/prompts/SearchRanking.h"

#include "foundation/Text.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scrivlet::SearchRanking {

namespace {

constexpr double kNamePrefixScore = 3.0;
constexpr double kNameContainsScore = 2.2;
constexpr double kTopicContainsScore = 1.6;
constexpr double kWordScore = 0.3;
constexpr double kWordsBaseScore = 0.6;
constexpr double kWordsMaxScore = 1.4;
// 0.3 × 3 + 0.6 already passes the cap, so counting can stop at three.
constexpr int kWordsThatReachTheCap = 3;

// Whether `position` falls between two user-perceived characters of `text`.
// Between two ASCII units it always does, except inside CR LF; only other
// text needs the grapheme rules.
bool isCharacterBoundary(QStringView text, qsizetype position)
{
    if (position <= 0 || position >= text.size()) {
        return true;
    }
    const char16_t before = text[position - 1].unicode();
    const char16_t after = text[position].unicode();
    if (before < 0x80 && after < 0x80) {
        return !(before == u'\r' && after == u'\n');
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    return finder.isAtBoundary();
}

// Whether `needle` occurs in `haystack` as a run of UTF-16 units. Every
// word of a query is looked for in every body, so this is the search's inner
// loop: eight starts at a time are filtered by the needle's first and last
// units, and only starts that pass both are compared in full.
bool containsUnits(QStringView haystack, QStringView needle)
{
    const qsizetype n = haystack.size();
    const qsizetype m = needle.size();
    if (m > n) {
        return false;
    }
    if (m <= 1) {
        return m == 0 || haystack.contains(needle.front());
    }
    const char16_t* h = haystack.utf16();
    const char16_t* p = needle.utf16();
    const char16_t first = p[0];
    const char16_t last = p[m - 1];
    const auto middleBytes = static_cast<std::size_t>(m - 2) * sizeof(char16_t);
    const qsizetype starts = n - m + 1;
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i firstUnits = _mm_set1_epi16(static_cast<short>(first));
    const __m128i lastUnits = _mm_set1_epi16(static_cast<short>(last));
    for (; i + 8 <= starts; i += 8) {
        const __m128i atFirst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        const __m128i atLast = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi16(atFirst, firstUnits), _mm_cmpeq_epi16(atLast, lastUnits))));
        while (mask != 0) {
            // Two mask bits per unit.
            const qsizetype at = i + std::countr_zero(mask) / 2;
            if (std::memcmp(h + at + 1, p + 1, middleBytes) == 0) {
                return true;
            }
            mask &= mask - 1;
            mask &= mask - 1;
        }
    }
#endif
    for (; i < starts; ++i) {
        if (h[i] == first && h[i + m - 1] == last && std::memcmp(h + i + 1, p + 1, middleBytes) == 0) {
            return true;
        }
    }
    return false;
}

QString canonicalForm(const QString& folded)
{
    return folded.normalized(QString::NormalizationForm_D);
}

} // namespace

Query::Query(QStringView text) : folded_(text::caseFold(text)), canonical_(canonicalForm(folded_))
{
    // Words end at Unicode white space and line breaks: QChar::isSpace, the
    // same set that text::trimmed removes. Empty pieces are dropped.
    qsizetype start = -1;
    for (qsizetype index = 0; index <= folded_.size(); ++index) {
        const bool space = index == folded_.size() || folded_[index].isSpace();
        if (space && start >= 0) {
            words_.emplace_back(start, index - start);
            start = -1;
        } else if (!space && start < 0) {
            start = index;
        }
    }
}

Candidate::Candidate(QStringView name, const std::optional<QString>& topic, QStringView body, bool pinned)
    : name_(text::caseFold(name)), canonicalName_(canonicalForm(name_)),
      topic_(topic ? text::caseFold(*topic) : QString()), body_(text::caseFold(body)), pinned_(pinned)
{
}

double score(const Candidate& candidate, const Query& query)
{
    if (query.folded_.isEmpty()) {
        return 0;
    }
    // Whole characters, canonical equivalence: the decomposed name begins with
    // the decomposed query and no character is cut where the query ends.
    if (candidate.canonicalName_.startsWith(query.canonical_)
        && isCharacterBoundary(candidate.canonicalName_, query.canonical_.size())) {
        return kNamePrefixScore;
    }
    if (containsUnits(candidate.name_, query.folded_)) {
        return kNameContainsScore;
    }
    if (containsUnits(candidate.topic_, query.folded_)) {
        return kTopicContainsScore;
    }
    // A word repeated in the query counts each time; the topic takes no part.
    int found = 0;
    for (const auto& [start, length] : query.words_) {
        const QStringView word = QStringView(query.folded_).sliced(start, length);
        if (containsUnits(candidate.name_, word) || containsUnits(candidate.body_, word)) {
            if (++found == kWordsThatReachTheCap) {
                break;
            }
        }
    }
    if (found == 0) {
        return 0;
    }
    return std::min(kWordScore * found + kWordsBaseScore, kWordsMaxScore);
}

double score(QStringView name, const std::optional<QString>& topic, QStringView body, QStringView query)
{
    return score(Candidate(name, topic, body), Query(query));
}

std::vector<Ranked> rank(std::span<const Candidate> candidates, const Query& query, qsizetype limit)
{
    std::vector<Ranked> ranked;
    if (limit <= 0) {
        return ranked;
    }
    const auto count = static_cast<qsizetype>(candidates.size());
    if (query.isEmpty()) {
        for (qsizetype index = 0; index < count && static_cast<qsizetype>(ranked.size()) < limit; ++index) {
            if (candidates[index].isPinned()) {
                ranked.push_back({index, 0});
            }
        }
        return ranked;
    }
    ranked.reserve(candidates.size());
    for (qsizetype index = 0; index < count; ++index) {
        if (const double value = score(candidates[index], query); value > 0) {
            ranked.push_back({index, value});
        }
    }
    // Best first; the index keeps equal scores in the candidates' order.
    const auto better = [](const Ranked& left, const Ranked& right) {
        return left.score != right.score ? left.score > right.score : left.index < right.index;
    };
    if (static_cast<qsizetype>(ranked.size()) > limit) {
        std::partial_sort(ranked.begin(), ranked.begin() + limit, ranked.end(), better);
        ranked.resize(static_cast<std::size_t>(limit));
    } else {
        std::sort(ranked.begin(), ranked.end(), better);
    }
    return ranked;
}

} // namespace scrivlet::SearchRanking
