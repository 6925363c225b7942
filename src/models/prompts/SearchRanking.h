#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <span>
#include <utility>
#include <vector>

// How well a saved prompt matches the palette's search text, as one number:
// 3.0 when its name begins with the query, 2.2 when the name contains it, 1.6
// when its topic contains it, else about 0.9, 1.2 or 1.4 for one, two, or three
// or more query words found in the name or the body; 0 for no match and for an
// empty query. A score of at least 2.0 means the name matched.
//
// Texts are folded for letter case only (full Unicode case folding, no locale
// rules); accents, widths and punctuation count. The name-prefix test compares
// whole characters and takes canonically equivalent characters as equal; every
// containment test is a literal search of UTF-16 units.
namespace scrivlet::SearchRanking {

// The score of one saved prompt: its name, its revision's topic (absent is
// the same as empty) and text, against the query as typed.
double score(QStringView name, const std::optional<QString>& topic, QStringView body, QStringView query);

class Candidate;

// The search text folded once, for scoring many saved prompts.
class Query {
public:
    explicit Query(QStringView text);

    bool isEmpty() const { return folded_.isEmpty(); }

private:
    friend double score(const Candidate&, const Query&);

    QString folded_;
    QString canonical_;  // folded_, canonically decomposed, for the prefix test
    // Its words: pieces between white space, as start and length in folded_.
    std::vector<std::pair<qsizetype, qsizetype>> words_;
};

// A saved prompt's texts folded once, kept while the library is unchanged.
// `pinned` says whether the row carries a launcher slot: with an empty query,
// only pinned rows are listed.
class Candidate {
public:
    Candidate(QStringView name, const std::optional<QString>& topic, QStringView body, bool pinned = false);

    bool isPinned() const { return pinned_; }

private:
    friend double score(const Candidate&, const Query&);

    QString name_;
    QString canonicalName_;
    QString topic_;
    QString body_;
    bool pinned_ = false;
};

// The same score as the four-text form, from forms folded in advance.
// Allocates nothing.
double score(const Candidate& candidate, const Query& query);

// The most rows a palette search returns.
inline constexpr qsizetype kResultLimit = 50;

struct Ranked {
    qsizetype index = 0;  // into the candidates as given
    double score = 0;

    bool operator==(const Ranked&) const = default;
};

// The search's list: with a non-empty query, every candidate scoring above 0,
// best first, equal scores keeping the candidates' order; with an empty query,
// the pinned candidates in their order, each scoring 0. At most `limit` rows.
std::vector<Ranked> rank(std::span<const Candidate> candidates, const Query& query, qsizetype limit = kResultLimit);

} // namespace scrivlet::SearchRanking
