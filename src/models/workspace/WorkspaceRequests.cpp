#include "models/workspace/WorkspaceRequests.h"

#include "foundation/Text.h"
#include "models/workspace/WorkspaceResults.h"

namespace scrivlet {

namespace {

// The last line of `printed` that is not blank, trimmed; a longer one is cut
// to its first characters and "…".
QString lastPrintedLine(QStringView printed)
{
    for (qsizetype end = printed.size(); end > 0;) {
        qsizetype start = end;
        while (start > 0 && !WorkspaceRevisionPreview::isLineTerminator(printed[start - 1].unicode())) {
            --start;
        }
        const QString line = text::trimmed(printed.sliced(start, end - start));
        if (!line.isEmpty()) {
            if (text::graphemeCount(line) > WorkspaceFailure::kToolReasonLength) {
                return text::graphemePrefix(line, WorkspaceFailure::kToolReasonLength) + QStringLiteral("\u2026");
            }
            return line;
        }
        end = start - 1;  // before the line's terminator
    }
    return {};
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
    case ScrivletError::Kind::CliError: return processExit(error.exitCode(), lastPrintedLine(error.stderrText()));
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
    case Kind::CleanupUnconfirmed: return ScrivletError::cleanupUnconfirmed().userMessage();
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
