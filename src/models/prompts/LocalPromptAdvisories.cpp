/*
 * Turns each of two texts into an AdvisoryDocument, which scans its UTF-8 bytes once on
 * construction and keeps the lines, headings, placeholder tokens, malformed brace runs and an open
 * fence. compare() then only reads those two results and passes each finding to an
 * AdvisoryReportBuilder, which enforces the warning limit. Since the limit cuts off whatever comes
 * last, the order of the passes in compare() decides which findings survive: mentions, braces,
 * fences, headings, then placeholder counts. Positions are byte offsets into the UTF-8 form, so
 * the UTF-16 offsets of the mention search are converted on the way.
 */
#include "models/prompts/LocalPromptAdvisories.h"

#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

namespace scrivlet {

namespace {

using Advisories = LocalPromptAdvisories;
using Location = LocalPromptAdvisories::Location;
using Side = LocalPromptAdvisories::Side;

// A line indented by more spaces than this can neither open nor close a fence, nor be a heading.
constexpr qsizetype kMostLeadingSpaces = 3;
constexpr qsizetype kShortestFence = 3;
constexpr qsizetype kLongestPlaceholderName = 32;
// One more than the warnings a text can fill, so truncation is still seen.
constexpr std::size_t kMalformedKept = 101;

// A half-open byte range into the document's UTF-8 text. Lines are stored with ascending starts,
// which the binary search in location() depends on.
struct AdvisoryLine {
    qsizetype start = 0;
    qsizetype end = 0;  // exclusive, without the break
};

// Two headings are the same when their keys are equal, so level, letter case and inner spacing all
// count: "# Setup" and "## Setup" never pair up.
struct AdvisoryHeading {
    std::string key;  // the level byte, then the text bytes
    Location location;
};

struct AdvisoryToken {
    int count = 0;
    Location location;  // the first occurrence
};

bool isAdvisoryBlank(char byte)
{
    return byte == ' ' || byte == '\t';
}

bool isPlaceholderNameStart(char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '_';
}

bool isPlaceholderNameByte(char byte)
{
    return isPlaceholderNameStart(byte) || (byte >= '0' && byte <= '9');
}

// ASCII only, one to 32 bytes, no digit in front. The name is not trimmed, so "{{ name }}" fails
// here and is reported as malformed.
bool isPlaceholderTokenName(std::string_view name)
{
    if (name.empty() || qsizetype(name.size()) > kLongestPlaceholderName || !isPlaceholderNameStart(name.front())) {
        return false;
    }
    return std::all_of(name.begin() + 1, name.end(), isPlaceholderNameByte);
}

// One scanned text.
class AdvisoryDocument {
public:
    // splitLines() must run first: scanHeadings() walks lines_, and both scans build locations,
    // which look up line numbers in lines_.
    AdvisoryDocument(QStringView text, Side side) : bytes_(text.toUtf8()), side_(side)
    {
        splitLines();
        scanHeadings();
        scanPlaceholders();
    }

    // Shortens the range to at most kLongestLocation bytes, so a finding that covers a whole
    // document still gives a short location. The line number is that of `start`.
    Location location(qsizetype start, qsizetype end) const
    {
        const qsizetype size = bytes_.size();
        qsizetype cut = std::min(end, start + Advisories::kLongestLocation);
        // A byte of the form 10xxxxxx continues a character, so a cut in front of one would split
        // it. With start 0 and a three-byte character at 159, the cut moves from 160 back to 159.
        // A cut at the end of the text is not tested, as there is no byte to read there.
        while (cut < size && cut > start && (static_cast<unsigned char>(bytes_[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        const auto after = std::upper_bound(lines_.begin(), lines_.end(), start,
                                            [](qsizetype offset, const AdvisoryLine& line) { return offset < line.start; });
        return Location{side_, start, cut - start, qsizetype(after - lines_.begin())};
    }

    const std::vector<AdvisoryHeading>& headings() const { return headings_; }
    const std::vector<std::string>& tokenOrder() const { return tokenOrder_; }
    // Null when the name never occurred as a well-formed token. The pointer refers into tokens_,
    // which does not change after construction.
    const AdvisoryToken* token(const std::string& name) const
    {
        const auto found = tokens_.find(name);
        return found == tokens_.end() ? nullptr : &found->second;
    }
    const std::vector<Location>& malformed() const { return malformed_; }
    const std::optional<Location>& unbalancedFence() const { return unbalancedFence_; }

private:
    // Breaks are LF, CR or CRLF, the last counted once: "a\r\nb" gives the ranges 0 to 1 and 3 to
    // 4.
    void splitLines()
    {
        const char* data = bytes_.constData();
        const qsizetype size = bytes_.size();
        qsizetype start = 0;
        for (qsizetype i = 0; i < size; ++i) {
            const char byte = data[i];
            if (byte != '\n' && byte != '\r') {
                continue;
            }
            lines_.push_back({start, i});
            if (byte == '\r' && i + 1 < size && data[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
        // The rest after the last break is a line too, even when empty, so lines_ has at least one
        // entry for an empty text.
        lines_.push_back({start, size});
    }

    qsizetype runLength(qsizetype from, qsizetype end, char byte) const
    {
        qsizetype at = from;
        while (at < end && bytes_[at] == byte) {
            ++at;
        }
        return at - from;
    }

    // Goes line by line with at most one open fence. Headings count only outside fences, so a
    // fence left open hides every heading after it.
    void scanHeadings()
    {
        const char* data = bytes_.constData();
        struct OpenFence {
            char byte;
            qsizetype length;
            Location location;
        };
        std::optional<OpenFence> fence;
        for (const AdvisoryLine& line : lines_) {
            const qsizetype spaces = runLength(line.start, line.end, ' ');
            const qsizetype first = line.start + spaces;
            // Also skips empty lines, which keeps the read of data[first] below inside the line.
            // Tabs are not counted as indentation: a line that starts with a tab matches none of
            // the cases below.
            if (first == line.end || spaces > kMostLeadingSpaces) {
                continue;
            }
            const char c = data[first];
            const qsizetype run = runLength(first, line.end, c);
            const qsizetype rest = first + run;
            if (fence) {
                // A closing run has the opening byte, is at least as long and has only blanks
                // after it. A fence opened with four backticks is therefore not closed by three,
                // nor by four followed by a word.
                if (c == fence->byte && run >= fence->length
                    && std::all_of(data + rest, data + line.end, isAdvisoryBlank)) {
                    fence.reset();
                }
                continue;
            }
            // Another backtick later on the line makes this inline code and not a fence, as in
            // "```a```". Tilde fences have no such restriction.
            if (c == '`' && run >= kShortestFence && std::find(data + rest, data + line.end, '`') == data + line.end) {
                fence = OpenFence{c, run, location(line.start, line.end)};
            } else if (c == '~' && run >= kShortestFence) {
                fence = OpenFence{c, run, location(line.start, line.end)};
            } else if (c == '#' && run <= 6 && (rest == line.end || isAdvisoryBlank(data[rest]))) {
                // The number of signs is the level. They must be followed by a blank or the line's
                // end, so "#tag" and seven signs in a row are not headings.
                qsizetype textStart = rest;
                while (textStart < line.end && isAdvisoryBlank(data[textStart])) {
                    ++textStart;
                }
                qsizetype textEnd = line.end;
                while (textEnd > textStart && isAdvisoryBlank(data[textEnd - 1])) {
                    --textEnd;
                }
                // A closing run of number signs goes when it stands alone.
                qsizetype closing = textEnd;
                while (closing > textStart && data[closing - 1] == '#') {
                    --closing;
                }
                // "## Setup ##" becomes "Setup", while "# C#" keeps its sign because no blank
                // precedes it. In "## ##" the closing run is the whole text, which leaves an empty
                // heading.
                if (closing < textEnd && (closing == textStart || isAdvisoryBlank(data[closing - 1]))) {
                    textEnd = closing;
                    while (textEnd > textStart && isAdvisoryBlank(data[textEnd - 1])) {
                        --textEnd;
                    }
                }
                std::string key(1, char(run));
                key.append(data + textStart, std::size_t(textEnd - textStart));
                headings_.push_back({std::move(key), location(line.start, line.end)});
            }
        }
        // The location is that of the opening line, recorded when the fence was opened.
        if (fence) {
            unbalancedFence_ = fence->location;
        }
    }

    // Keeps just enough places for compare() to overrun the warning limit; later ones are dropped
    // without a trace here.
    void recordMalformed(qsizetype start, qsizetype end)
    {
        if (malformed_.size() < kMalformedKept) {
            malformed_.push_back(location(start, end));
        }
    }

    // False when fewer than two bytes are left, so callers may pass offsets up to and past the
    // end.
    bool pairAt(qsizetype at, char byte) const
    {
        return at + 1 < bytes_.size() && bytes_[at] == byte && bytes_[at + 1] == byte;
    }

    // Walks the raw bytes without regard to lines or fences, so tokens in code blocks count as
    // well. Each step moves `i` past what it has classified, so no byte is reported twice.
    void scanPlaceholders()
    {
        const char* data = bytes_.constData();
        const qsizetype size = bytes_.size();
        qsizetype i = 0;
        while (i < size) {
            const char byte = data[i];
            // A backslash escapes another backslash or a whole brace pair. In "\\{{a}}" the two
            // backslashes use each other up and the token counts; in "\{{a}}" the opening pair is
            // skipped and the later "}}" is reported as stray. Escapes are not recognized between
            // an opening run and its close.
            if (byte == '\\') {
                if (i + 1 < size && data[i + 1] == '\\') {
                    i += 2;
                } else if (pairAt(i + 1, '{') || pairAt(i + 1, '}')) {
                    i += 3;
                } else {
                    i += 1;
                }
                continue;
            }
            // A closing run with nothing open. The whole run is one finding, however long.
            if (pairAt(i, '}')) {
                const qsizetype end = i + runLength(i, size, '}');
                recordMalformed(i, end);
                i = end;
                continue;
            }
            if (!pairAt(i, '{')) {
                ++i;
                continue;
            }
            const qsizetype opening = runLength(i, size, '{');
            const qsizetype nameStart = i + opening;
            qsizetype at = nameStart;
            // Each run of two or more braces counts as one level, whatever its length. A nested
            // opening marks the token as broken, but the scan goes on to the matching close so
            // that the whole construct is one finding: "{{a{{b}}c}}" is reported once, from the
            // first brace to the last.
            int depth = 1;
            bool broken = false;
            std::optional<qsizetype> nameEnd;
            qsizetype tokenEnd = size;
            while (at < size) {
                if (pairAt(at, '{')) {
                    ++depth;
                    broken = true;
                    at += runLength(at, size, '{');
                } else if (pairAt(at, '}')) {
                    const qsizetype closing = runLength(at, size, '}');
                    // A closing run must be exactly two long: "{{a}}}" is malformed and its third
                    // brace belongs to the same finding.
                    broken = broken || closing > 2;
                    if (depth == 1) {
                        nameEnd = at;
                        tokenEnd = at + closing;
                        break;
                    }
                    --depth;
                    at += closing;
                } else {
                    ++at;
                }
            }
            if (!nameEnd) {
                // Never closed: everything from here on is the malformed place.
                recordMalformed(i, size);
                return;
            }
            const std::string_view name(data + nameStart, std::size_t(*nameEnd - nameStart));
            // Only a plain "{{name}}" counts as a token. Anything else that was closed is
            // malformed, including an empty name, spaces or a line break between the braces.
            if (opening == 2 && !broken && isPlaceholderTokenName(name)) {
                std::string key(name);
                // The first occurrence fixes the location and the place in tokenOrder_; later ones
                // only raise the count. The separate order list is needed because the map has no
                // stable order to report in.
                auto [found, inserted] = tokens_.try_emplace(key);
                if (inserted) {
                    found->second.location = location(i, tokenEnd);
                    tokenOrder_.push_back(std::move(key));
                }
                ++found->second.count;
            } else {
                recordMalformed(i, tokenEnd);
            }
            i = tokenEnd;
        }
    }

    QByteArray bytes_;
    Side side_;
    std::vector<AdvisoryLine> lines_;
    std::vector<AdvisoryHeading> headings_;
    std::unordered_map<std::string, AdvisoryToken> tokens_;
    std::vector<std::string> tokenOrder_;
    std::vector<Location> malformed_;
    std::optional<Location> unbalancedFence_;
};

// UTF-8 bytes of UTF-16 text; a lone surrogate counts as the replacement
// character the encoder writes for it.
qsizetype advisoryUtf8Size(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            // A surrogate pair is two UTF-16 units and four UTF-8 bytes, so the second unit is
            // skipped here. These sizes must match what toUtf8() produced for the document, or the
            // mention offsets drift.
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

// Collects warnings up to the limit. The first one beyond it sets `truncated`, and the report
// stays at kMaximumWarnings entries.
class AdvisoryReportBuilder {
public:
    // False when the warning was dropped.
    bool emit(Advisories::Kind kind, std::vector<Location> locations,
              std::optional<Advisories::Placeholder> placeholder = std::nullopt)
    {
        if (int(report.warnings.size()) >= Advisories::kMaximumWarnings) {
            report.truncated = true;
            return false;
        }
        report.warnings.push_back({kind, std::move(placeholder), std::move(locations)});
        return true;
    }

    Advisories::Report report;
};

} // namespace

// Runs the passes one after another into one report. Only source headings are looked up in the
// candidate, so headings the candidate adds give no warning.
LocalPromptAdvisories::Report LocalPromptAdvisories::compare(QStringView source, QStringView candidate,
                                                             const std::optional<QString>& sourceY)
{
    const AdvisoryDocument sourceDocument(source, Side::Source);
    const AdvisoryDocument candidateDocument(candidate, Side::Candidate);
    AdvisoryReportBuilder out;

    // Literal and folded by Qt's simple case folding, so "ß" never matches "SS".
    if (sourceY && !sourceY->isEmpty() && !candidate.isEmpty()) {
        qsizetype from16 = 0;
        qsizetype from8 = 0;
        for (;;) {
            const qsizetype found = candidate.indexOf(*sourceY, from16, Qt::CaseInsensitive);
            if (found < 0) {
                break;
            }
            // The search works in UTF-16 units and locations in UTF-8 bytes, so both offsets
            // advance together and only the stretch since the last match is measured. For the
            // candidate "é cat" and the note "Cat", the match is at unit 2 and its bytes run from
            // 3 to 6.
            const qsizetype end16 = found + sourceY->size();
            const qsizetype start8 = from8 + advisoryUtf8Size(candidate.sliced(from16, found - from16));
            const qsizetype end8 = start8 + advisoryUtf8Size(candidate.sliced(found, end16 - found));
            // A dropped warning has already marked the report as truncated, so further searching
            // could add nothing.
            if (!out.emit(Kind::SourceYMention, {candidateDocument.location(start8, end8)})) {
                break;
            }
            if (end16 >= candidate.size()) {
                break;
            }
            // Continues behind the match, so matches do not overlap: "aa" is found once in "aaa".
            from16 = end16;
            from8 = end8;
        }
    }

    for (const AdvisoryDocument* document : {&sourceDocument, &candidateDocument}) {
        for (const Location& place : document->malformed()) {
            out.emit(Kind::MalformedBraces, {place});
        }
    }
    for (const AdvisoryDocument* document : {&sourceDocument, &candidateDocument}) {
        if (document->unbalancedFence()) {
            out.emit(Kind::UnbalancedFence, {*document->unbalancedFence()});
        }
    }

    // Occurrences of one heading pair up by their order, not by their lines.
    std::unordered_map<std::string, std::vector<std::size_t>> candidatePositions;
    const std::vector<AdvisoryHeading>& candidateHeadings = candidateDocument.headings();
    // Positions are added in ascending order, so entry n of a key's list is its n-th occurrence in
    // the candidate.
    for (std::size_t position = 0; position < candidateHeadings.size(); ++position) {
        candidatePositions[candidateHeadings[position].key].push_back(position);
    }
    std::unordered_map<std::string, std::size_t> seen;
    std::optional<std::size_t> previousPartner;
    std::optional<std::vector<Location>> orderChange;
    for (const AdvisoryHeading& heading : sourceDocument.headings()) {
        // The n-th occurrence in the source is paired with the n-th in the candidate. With three
        // equal headings in the source and two in the candidate, the third is reported missing.
        const std::size_t occurrence = seen[heading.key]++;
        const auto positions = candidatePositions.find(heading.key);
        if (positions == candidatePositions.end() || occurrence >= positions->second.size()) {
            out.emit(Kind::MissingHeading, {heading.location});
            continue;
        }
        const std::size_t partner = positions->second[occurrence];
        // Compares each paired heading with the previous paired one; missing headings are left
        // out. For source A, B, C and candidate B, A, C the partners are 1, 0, 2, so B is the
        // change. Only the first such step is kept, giving at most one order warning.
        if (!orderChange && previousPartner && partner < *previousPartner) {
            orderChange = std::vector<Location>{heading.location, candidateHeadings[partner].location};
        }
        previousPartner = partner;
    }
    if (orderChange) {
        out.emit(Kind::HeadingOrderChanged, std::move(*orderChange));
    }

    // Source tokens in order of first appearance, then those found only in the candidate. The
    // pointers refer to strings inside the two documents, which are constant and outlive this
    // list.
    std::vector<const std::string*> names;
    for (const std::string& name : sourceDocument.tokenOrder()) {
        names.push_back(&name);
    }
    for (const std::string& name : candidateDocument.tokenOrder()) {
        if (!sourceDocument.token(name)) {
            names.push_back(&name);
        }
    }
    for (const std::string* name : names) {
        const AdvisoryToken* inSource = sourceDocument.token(*name);
        const AdvisoryToken* inCandidate = candidateDocument.token(*name);
        const int sourceCount = inSource ? inSource->count : 0;
        const int candidateCount = inCandidate ? inCandidate->count : 0;
        // Only the counts matter: a token that moved elsewhere in the text gives no warning.
        if (sourceCount == candidateCount) {
            continue;
        }
        std::vector<Location> places;
        if (inSource) {
            places.push_back(inSource->location);
        }
        if (inCandidate) {
            places.push_back(inCandidate->location);
        }
        // Token names are ASCII by construction, so the Latin-1 conversion is exact.
        out.emit(Kind::PlaceholderChanged, std::move(places),
                 Placeholder{QString::fromLatin1(name->data(), qsizetype(name->size())), sourceCount, candidateCount});
    }
    // A member of a local object is not moved implicitly; without the move the warnings would be
    // copied.
    return std::move(out.report);
}

} // namespace scrivlet
