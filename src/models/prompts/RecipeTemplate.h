#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <expected>
#include <vector>

// The `{{name}}` syntax of slot templates, version 1: the one parser and the
// one renderer. Pure functions over values, safe on any thread.
//
// Text is copied exactly. A variable is "{{", a name and "}}" with nothing else
// between; a name is 1 to 32 ASCII letters, digits or underscores, not starting
// with a digit, case-sensitive; repeated names share one value. A backslash
// escapes "{{", "}}" or another backslash; any other backslash is itself.
// Unmatched, nested and triple braces are errors.
namespace scrivlet::RecipeTemplate {

inline constexpr std::int64_t kSyntaxVersion = 1;
inline constexpr qsizetype kMaxTemplateBytes = 65'536;
inline constexpr qsizetype kMaxNameBytes = 32;
inline constexpr qsizetype kMaxVariables = 32;
inline constexpr qsizetype kMaxOccurrences = 4'096;
inline constexpr qsizetype kMaxValueBytes = 65'536;
inline constexpr qsizetype kMaxRenderedBytes = 262'144;

// One piece of a template: a run of literal text (escapes resolved, never
// empty) or the use of a variable.
struct Segment {
    enum class Kind { Literal, Variable };

    Kind kind = Kind::Literal;
    QString text;  // the literal text, or the variable's name

    static Segment literal(QString text) { return {Kind::Literal, std::move(text)}; }
    static Segment variable(QString name) { return {Kind::Variable, std::move(name)}; }

    bool operator==(const Segment&) const = default;
};

// Why a template does not parse. Offsets count UTF-8 bytes from 0 in the
// template as written (before escapes are resolved). A payload that a kind
// does not carry is 0.
struct ParseIssue {
    enum class Kind {
        UnsupportedSyntaxVersion,   // version
        TemplateTooLarge,           // limit
        NulByte,                    // byteOffset of the first NUL
        UnmatchedOpeningDelimiter,  // byteOffset of the "{{"
        UnmatchedClosingDelimiter,  // byteOffset of the "}}"
        NestedDelimiter,            // byteOffset of the inner "{{"
        TripleDelimiter,            // byteOffset of the delimiter with a third brace
        EmptyIdentifier,            // byteOffset just after the "{{"
        InvalidIdentifier,          // byteOffset of the first byte not allowed
        IdentifierTooLong,          // byteOffset of the name, limit
        TooManyVariables,           // byteOffset of the "{{" of the 33rd name, limit
        TooManyOccurrences,         // byteOffset of the 4,097th "{{", limit
        BlankTemplate,
    };

    Kind kind = Kind::BlankTemplate;
    std::int64_t version = 0;
    qsizetype byteOffset = 0;
    qsizetype limit = 0;

    static ParseIssue unsupportedSyntaxVersion(std::int64_t version);
    static ParseIssue templateTooLarge();
    static ParseIssue nulByte(qsizetype byteOffset);
    static ParseIssue unmatchedOpeningDelimiter(qsizetype byteOffset);
    static ParseIssue unmatchedClosingDelimiter(qsizetype byteOffset);
    static ParseIssue nestedDelimiter(qsizetype byteOffset);
    static ParseIssue tripleDelimiter(qsizetype byteOffset);
    static ParseIssue emptyIdentifier(qsizetype byteOffset);
    static ParseIssue invalidIdentifier(qsizetype byteOffset);
    static ParseIssue identifierTooLong(qsizetype byteOffset);
    static ParseIssue tooManyVariables(qsizetype byteOffset);
    static ParseIssue tooManyOccurrences(qsizetype byteOffset);
    static ParseIssue blankTemplate();

    bool operator==(const ParseIssue&) const = default;
};

// Why a parsed template cannot be filled with the given values. A payload that
// a kind does not carry is empty or 0.
struct RenderIssue {
    enum class Kind {
        UnsupportedSyntaxVersion,  // version
        MissingValue,              // variable
        BlankValue,                // variable
        NulValue,                  // variable, byteOffset of the first NUL in the value
        ValueTooLarge,             // variable, limit
        ExtraValue,                // variable: a given name the template does not use
        RenderedTooLarge,          // limit
    };

    Kind kind = Kind::MissingValue;
    std::int64_t version = 0;
    QString variable = QString();
    qsizetype byteOffset = 0;
    qsizetype limit = 0;

    static RenderIssue unsupportedSyntaxVersion(std::int64_t version);
    static RenderIssue missingValue(QString variable);
    static RenderIssue blankValue(QString variable);
    static RenderIssue nulValue(QString variable, qsizetype byteOffset);
    static RenderIssue valueTooLarge(QString variable);
    static RenderIssue extraValue(QString variable);
    static RenderIssue renderedTooLarge();

    bool operator==(const RenderIssue&) const = default;
};

class Parsed;

// The value for each variable name.
using Values = QHash<QString, QString>;

// Parses `templateText` at `syntaxVersion`; the first problem found is the
// issue. Callers parse once and keep the result for rendering.
std::expected<Parsed, ParseIssue> parse(QStringView templateText, std::int64_t syntaxVersion);

// Fills `parsed` with `values`, which must hold exactly its variables, each a
// non-blank plain text of at most kMaxValueBytes. Values are inserted exactly
// as given: never trimmed, never parsed again.
std::expected<QString, RenderIssue> render(const Parsed& parsed, const Values& values, std::int64_t syntaxVersion);

// A template that parsed. Only `parse` makes one, so its `variables` are
// always exactly the distinct names of its variable segments and no two
// literal segments follow each other.
class Parsed {
public:
    std::int64_t syntaxVersion() const { return syntaxVersion_; }
    // The template in order.
    const std::vector<Segment>& segments() const { return segments_; }
    // The distinct names, in order of first use.
    const QStringList& variables() const { return variables_; }
    // The number of variable segments, repeats included.
    qsizetype variableOccurrences() const { return variableOccurrences_; }

    bool operator==(const Parsed&) const = default;

private:
    friend std::expected<Parsed, ParseIssue> parse(QStringView, std::int64_t);

    friend std::expected<QString, RenderIssue> render(const Parsed&, const Values&, std::int64_t);

    Parsed(std::vector<Segment> segments, QStringList variables, qsizetype variableOccurrences);

    std::int64_t syntaxVersion_ = kSyntaxVersion;
    std::vector<Segment> segments_;
    QStringList variables_;
    qsizetype variableOccurrences_ = 0;
    // Derived from the segments once, so rendering neither searches names nor
    // measures literals: each segment's index in variables_ (-1 for a
    // literal), and the literals' UTF-8 bytes and UTF-16 units in total.
    std::vector<qsizetype> segmentVariables_;
    qsizetype literalBytes_ = 0;
    qsizetype literalUnits_ = 0;
};

} // namespace scrivlet::RecipeTemplate
