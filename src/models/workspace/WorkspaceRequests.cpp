#include "models/workspace/WorkspaceRequests.h"

#include "foundation/Text.h"
#include "models/workspace/WorkspaceResults.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace scrivlet {

namespace {

// Whether `line` names an error: a word "error", "fatal", "exception" or
// "panicked" in any case, or a name such as "ValueError" that ends in one.
bool namesAnError(QStringView line)
{
    static const QLatin1StringView kWords[] = {QLatin1StringView("error"), QLatin1StringView("errors"),
                                               QLatin1StringView("fatal"), QLatin1StringView("exception"),
                                               QLatin1StringView("panic"), QLatin1StringView("panicked")};
    static const QLatin1StringView kSuffixes[] = {QLatin1StringView("Error"), QLatin1StringView("Exception")};
    for (qsizetype at = 0; at < line.size();) {
        if (!line[at].isLetter()) {
            ++at;
            continue;
        }
        qsizetype end = at;
        while (end < line.size() && line[end].isLetter()) {
            ++end;
        }
        const QStringView word = line.sliced(at, end - at);
        at = end;
        for (const QLatin1StringView known : kWords) {
            if (word.compare(known, Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
        for (const QLatin1StringView suffix : kSuffixes) {
            const qsizetype stem = word.size() - suffix.size();
            if (stem > 0 && word.endsWith(suffix) && word[stem - 1].isLower()) {
                return true;
            }
        }
    }
    return false;
}

// Whether a trimmed line tells nothing of its own: punctuation alone ("}",
// "^", "~~~") or a line of a code excerpt as compilers and config readers
// print one ("|", "2 | [broken", "  |      ^").
bool isPunctuationOrExcerpt(QStringView line)
{
    qsizetype at = 0;
    while (at < line.size() && line[at].isDigit()) {
        ++at;
    }
    while (at < line.size() && line[at].isSpace()) {
        ++at;
    }
    if (at < line.size() && line[at] == u'|') {
        return true;
    }
    return std::none_of(line.begin(), line.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

// The line of what a tool printed that says what went wrong, trimmed. A tool
// often ends with what is no reason (the excerpt of a file with a caret under
// the fault, a stack, its version) after the line that gives it: so it is
// the last line that names an error, with the line after it when it ends in
// a colon ("Error loading config.toml:" and then the fault); else the last
// line that is more than punctuation and a code excerpt; else the last line
// that is not blank. A longer one is cut to its first characters and "…".
QString toolReasonLine(QStringView printed)
{
    std::vector<QString> lines;
    for (qsizetype start = 0; start <= printed.size();) {
        qsizetype end = start;
        while (end < printed.size() && !WorkspaceRevisionPreview::isLineTerminator(printed[end].unicode())) {
            ++end;
        }
        if (QString line = text::trimmed(printed.sliced(start, end - start)); !line.isEmpty()) {
            lines.push_back(std::move(line));
        }
        start = end + 1;
    }
    const auto telling = [&](size_t index) { return !isPunctuationOrExcerpt(lines[index]); };
    std::optional<size_t> chosen;
    for (size_t index = lines.size(); index-- > 0 && !chosen;) {
        if (telling(index) && namesAnError(lines[index])) {
            chosen = index;
        }
    }
    QString reason;
    if (chosen) {
        reason = lines[*chosen];
        if (reason.endsWith(u':') && *chosen + 1 < lines.size() && telling(*chosen + 1)) {
            reason += u' ' + lines[*chosen + 1];
        }
    } else {
        for (size_t index = lines.size(); index-- > 0 && reason.isEmpty();) {
            if (telling(index)) {
                reason = lines[index];
            }
        }
        if (reason.isEmpty() && !lines.empty()) {
            reason = lines.back();
        }
    }
    if (text::graphemeCount(reason) > WorkspaceFailure::kToolReasonLength) {
        return text::graphemePrefix(reason, WorkspaceFailure::kToolReasonLength) + QStringLiteral("\u2026");
    }
    return reason;
}

} // namespace

std::optional<SessionProviderSnapshot> WorkspaceOperation::provider() const
{
    if (const auto* run = std::get_if<ProviderInput>(&input)) {
        return SessionProviderSnapshot{run->provider.id, run->provider.name};
    }
    return std::nullopt;
}

WorkspaceFailure WorkspaceFailure::processExit(int exitCode, QString toolReason)
{
    WorkspaceFailure failure(Kind::ProcessExit);
    failure.exitCode_ = exitCode;
    failure.toolReason_ = std::move(toolReason);
    return failure;
}

WorkspaceFailure WorkspaceFailure::improvement(QString message)
{
    WorkspaceFailure failure(Kind::Improvement);
    failure.message_ = std::move(message);
    return failure;
}

WorkspaceFailure WorkspaceFailure::improvementRecovery(ImprovementRecovery recovery)
{
    WorkspaceFailure failure(Kind::ImprovementRecovery);
    failure.recovery_ = std::move(recovery);
    return failure;
}

WorkspaceFailure WorkspaceFailure::from(const ScrivletError& error)
{
    switch (error.kind()) {
    case ScrivletError::Kind::CliError: return processExit(error.exitCode(), toolReasonLine(error.stderrText()));
    case ScrivletError::Kind::ImprovementFailure:
    case ScrivletError::Kind::EnrollmentFailure: return improvement(error.message());
    case ScrivletError::Kind::ImprovementRecovery:
        if (const auto recovery = error.recovery()) {
            return improvementRecovery(*recovery);
        }
        return other();
    case ScrivletError::Kind::ImprovementIncomplete: return other();
    case ScrivletError::Kind::CliNotFound: return unavailable();
    case ScrivletError::Kind::AuthRequired: return authentication();
    case ScrivletError::Kind::Timeout: return timeout();
    case ScrivletError::Kind::EmptyOutput: return emptyOutput();
    case ScrivletError::Kind::CleanupUnconfirmed: return cleanupUnconfirmed();
    }
    return other();
}

QString WorkspaceFailure::sentence(const QString& subject) const
{
    const QString alone = sentenceWithoutToolReason(subject);
    return toolReason_.isEmpty() ? alone : alone + QLatin1Char('\n') + toolReason_;
}

QString WorkspaceFailure::sentenceWithoutToolReason(const QString& subject) const
{
    switch (kind_) {
    case Kind::ProcessExit:
        return subject + QStringLiteral(" failed (exit ") + QString::number(exitCode_) + QStringLiteral(").");
    case Kind::Improvement: return message_;
    case Kind::ImprovementRecovery: return recovery_ ? recovery_->message : QString();
    case Kind::Authentication: return subject + QStringLiteral(" needs authentication. Reconnect on the Providers screen.");
    case Kind::Timeout: return subject + QStringLiteral(" timed out after ") + QString::number(180) + QStringLiteral("s.");
    case Kind::EmptyOutput: return subject + QStringLiteral(" returned no output.");
    case Kind::Unavailable: return subject + QStringLiteral(" binary could not be launched.");
    case Kind::Incomplete:
        return QStringLiteral("Quirn returned incomplete output. The source was retained; copy the partial text "
                              "explicitly if useful.");
    // The Workspace's Improve service refuses every later request from now on.
    case Kind::CleanupUnconfirmed: return ScrivletError::cleanupRefusalMessage();
    case Kind::Other: return subject + QStringLiteral(" could not complete this request.");
    }
    return subject + QStringLiteral(" could not complete this request.");
}

const Uuid& requestID(const WorkspaceEvent& event)
{
    return std::visit([](const auto& value) -> const Uuid& { return value.requestID; }, event);
}

bool isFinal(const WorkspaceEvent& event)
{
    return !std::holds_alternative<WorkspaceEvents::Partial>(event);
}

} // namespace scrivlet
