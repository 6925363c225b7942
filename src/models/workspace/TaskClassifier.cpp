#include "models/workspace/TaskClassifier.h"

#include "foundation/Text.h"

namespace scrivlet {

namespace {

// The characters a "." of a regular expression does not cross.
bool isLineTerminator(char16_t unit)
{
    switch (unit) {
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

// A character of a word, as a regular expression's \b sees one: letters,
// marks, decimal digits and connector punctuation.
bool isWordCharacter(char32_t code)
{
    if (code == U'\u200C' || code == U'\u200D') {
        return true;
    }
    switch (QChar::category(code)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Punctuation_Connector: return true;
    default: return QChar::isLetter(code);
    }
}

// Whether a word ends right before `position` of `text`, so a word may start there.
bool followsNonWord(QStringView text, qsizetype position)
{
    if (position == 0) {
        return true;
    }
    char32_t code = text[position - 1].unicode();
    if (QChar::isLowSurrogate(code) && position >= 2 && text[position - 2].isHighSurrogate()) {
        code = QChar::surrogateToUcs4(text[position - 2], text[position - 1]);
    }
    return !isWordCharacter(code);
}

bool isDecimalDigit(char16_t unit)
{
    return QChar::category(char32_t(unit)) == QChar::Number_DecimalDigit;
}

// One line holds a stack frame "at name(file:line)": a word starting with
// "at ", at least one character, "(", at least one character, ":", digits and
// ")". The earliest "at " and the earliest "(" after it leave the most room
// for the rest, so one pass over the line decides.
bool lineHoldsStackFrame(QStringView line)
{
    qsizetype start = -1;
    for (qsizetype at = line.indexOf(u"at "); at >= 0; at = line.indexOf(u"at ", at + 1)) {
        if (followsNonWord(line, at)) {
            start = at;
            break;
        }
    }
    if (start < 0) {
        return false;
    }
    const qsizetype open = line.indexOf(u'(', start + 4);
    if (open < 0) {
        return false;
    }
    qsizetype position = open + 2;
    while (position < line.size()) {
        if (line[position] != u':') {
            ++position;
            continue;
        }
        qsizetype digitsEnd = position + 1;
        while (digitsEnd < line.size() && isDecimalDigit(line[digitsEnd].unicode())) {
            ++digitsEnd;
        }
        if (digitsEnd > position + 1 && digitsEnd < line.size() && line[digitsEnd] == u')') {
            return true;
        }
        // A digit is no colon: the next candidate lies past the digits.
        position = std::max(digitsEnd, position + 1);
    }
    return false;
}

// "\bat .+\(.+:\d+\)" anywhere in the text, line by line.
bool containsStackFrame(QStringView text)
{
    qsizetype lineStart = 0;
    for (qsizetype index = 0; index <= text.size(); ++index) {
        if (index == text.size() || isLineTerminator(text[index].unicode())) {
            if (lineHoldsStackFrame(text.sliced(lineStart, index - lineStart))) {
                return true;
            }
            lineStart = index + 1;
        }
    }
    return false;
}

// "(^|\n)\s*(fatal error|panic:|segmentation fault)": at the start of the text
// or after a line feed, white space, then one of the phrases. Every anchor
// inside a run of white space reaches the same end of the run, so each run is
// skipped once.
bool containsFatalLine(QStringView text)
{
    static const QStringView phrases[] = {u"fatal error", u"panic:", u"segmentation fault"};
    qsizetype anchor = 0;
    while (anchor >= 0 && anchor <= text.size()) {
        qsizetype end = anchor;
        while (end < text.size() && text[end].isSpace()) {
            ++end;
        }
        const QStringView rest = text.sliced(end);
        for (const QStringView phrase : phrases) {
            if (rest.startsWith(phrase)) {
                return true;
            }
        }
        const qsizetype feed = text.indexOf(u'\n', end);
        anchor = feed < 0 ? -1 : feed + 1;
    }
    return false;
}

const QStringList& needles(TaskKind kind)
{
    static const QStringList review{QStringLiteral("review this"), QStringLiteral("code review"),
                                    QStringLiteral("review my"), QStringLiteral("this pr"),
                                    QStringLiteral("pull request")};
    static const QStringList debugging{QStringLiteral("fix the"),      QStringLiteral("fix this"),
                                       QStringLiteral("fix my"),       QStringLiteral("bug"),
                                       QStringLiteral("race condition"), QStringLiteral("why is this failing"),
                                       QStringLiteral("why does this fail"), QStringLiteral("crash"),
                                       QStringLiteral("not working"),  QStringLiteral("debug")};
    static const QStringList shell{QStringLiteral("one-liner"),    QStringLiteral("one liner"),
                                   QStringLiteral("shell command"), QStringLiteral("bash command"),
                                   QStringLiteral("find files"),   QStringLiteral("grep for"),
                                   QStringLiteral("awk"),          QStringLiteral("sed command"),
                                   QStringLiteral("zsh")};
    static const QStringList docs{QStringLiteral("explain"),          QStringLiteral("what does this"),
                                  QStringLiteral("what is this"),     QStringLiteral("how does this work"),
                                  QStringLiteral("walk me through"),  QStringLiteral("help me understand")};
    static const QStringList codegen{QStringLiteral("write a function"), QStringLiteral("write tests"),
                                     QStringLiteral("write a test"),     QStringLiteral("implement"),
                                     QStringLiteral("generate a"),       QStringLiteral("scaffold"),
                                     QStringLiteral("create a class"),   QStringLiteral("create a function"),
                                     QStringLiteral("add a method"),     QStringLiteral("write code"),
                                     QStringLiteral("refactor")};
    static const QStringList writing{QStringLiteral("write a"),         QStringLiteral("draft"),
                                     QStringLiteral("announcement"),    QStringLiteral("commit message"),
                                     QStringLiteral("blog post"),       QStringLiteral("documentation for"),
                                     QStringLiteral("readme"),          QStringLiteral("release notes"),
                                     QStringLiteral("email")};
    switch (kind) {
    case TaskKind::Review: return review;
    case TaskKind::Debugging: return debugging;
    case TaskKind::Shell: return shell;
    case TaskKind::Docs: return docs;
    case TaskKind::Codegen: return codegen;
    case TaskKind::Writing: return writing;
    }
    return writing;
}

} // namespace

bool TaskClassifier::containsAny(QStringView text, const QStringList& needles)
{
    for (const QString& needle : needles) {
        if (text.contains(needle)) {
            return true;
        }
    }
    return false;
}

std::optional<TaskKind> TaskClassifier::classify(QStringView prompt)
{
    const QString trimmedPrompt = text::trimmed(prompt);
    if (trimmedPrompt.isEmpty()) {
        return std::nullopt;
    }
    const QString text = trimmedPrompt.toLower();
    if (text.contains(u"diff --git") || text.contains(u"@@ -")
        || (text.contains(u"\n+++ ") && text.contains(u"\n--- "))
        || containsAny(text, needles(TaskKind::Review))) {
        return TaskKind::Review;
    }
    if (text.contains(u"traceback (most recent call") || text.contains(u"exception in thread")
        || containsStackFrame(text) || containsFatalLine(text)
        || containsAny(text, needles(TaskKind::Debugging))) {
        return TaskKind::Debugging;
    }
    for (const TaskKind kind : {TaskKind::Shell, TaskKind::Docs, TaskKind::Codegen, TaskKind::Writing}) {
        if (containsAny(text, needles(kind))) {
            return kind;
        }
    }
    return std::nullopt;
}

std::optional<TaskKind> RevisionTaskKind::kind(const Uuid& sessionID, std::uint64_t editRevision, QStringView text)
{
    const Key key{sessionID, editRevision};
    if (key_ != key) {
        kind_ = classify_(text);
        key_ = key;
    }
    return kind_;
}

} // namespace scrivlet
