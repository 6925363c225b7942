/*
 * Builds the errors of agent calls and turns each into the text a user reads. A factory sets the
 * kind and fills only the payload that kind uses. Several kinds share text_, so kind_ must be
 * looked at before it is handed out. userMessage maps kinds to sentences, and both
 * cleanupRefusalMessage and userMessageWithoutSource start from its result, so a changed sentence
 * reaches them too.
 */
#include "models/improve/ScrivletError.h"

#include "models/common/PlatformWording.h"

#include <utility>

namespace scrivlet {

// The exit code is kept even when there is text, though userMessage then leaves it out; callers
// can still read it from exitCode().
ScrivletError ScrivletError::cliError(std::int32_t exitCode, QString stderrText)
{
    ScrivletError error(Kind::CliError);
    error.exitCode_ = exitCode;
    error.text_ = std::move(stderrText);
    return error;
}

ScrivletError ScrivletError::improvementFailure(QString message)
{
    ScrivletError error(Kind::ImprovementFailure);
    error.text_ = std::move(message);
    return error;
}

ScrivletError ScrivletError::enrollmentFailure(QString message)
{
    ScrivletError error(Kind::EnrollmentFailure);
    error.text_ = std::move(message);
    return error;
}

ScrivletError ScrivletError::improvementRecovery(ImprovementRecovery recovery)
{
    ScrivletError error(Kind::ImprovementRecovery);
    error.recovery_ = std::move(recovery);
    return error;
}

// The partial text never appears in userMessage, which has a fixed sentence for this kind; a
// caller that offers it must fetch it through text().
ScrivletError ScrivletError::improvementIncomplete(QString text)
{
    ScrivletError error(Kind::ImprovementIncomplete);
    error.text_ = std::move(text);
    return error;
}

ScrivletError ScrivletError::cliNotFound()
{
    return ScrivletError(Kind::CliNotFound);
}

ScrivletError ScrivletError::authRequired()
{
    return ScrivletError(Kind::AuthRequired);
}

ScrivletError ScrivletError::timeout()
{
    return ScrivletError(Kind::Timeout);
}

ScrivletError ScrivletError::emptyOutput()
{
    return ScrivletError(Kind::EmptyOutput);
}

ScrivletError ScrivletError::cleanupUnconfirmed()
{
    return ScrivletError(Kind::CleanupUnconfirmed);
}

QString ScrivletError::cleanupRefusalMessage()
{
    // The cleanup sentence speaks of another attempt; none runs until then.
    return cleanupUnconfirmed().userMessage() + QStringLiteral(" Improve runs again after Scrivlet is restarted.");
}

// Empty for the other kinds, so use userMessage for something to show whatever the kind.
QString ScrivletError::message() const
{
    return kind_ == Kind::ImprovementFailure || kind_ == Kind::EnrollmentFailure ? text_ : QString();
}

QString ScrivletError::userMessage() const
{
    switch (kind_) {
    // The exit code is only a fallback: code 2 without text gives "Claude CLI error: Exit code 2",
    // and with the text "boom" it gives "Claude CLI error: boom".
    case Kind::CliError:
        // The tool's own text exactly as it came, trailing line break and all.
        return QStringLiteral("Claude CLI error: ")
            + (text_.isEmpty() ? QStringLiteral("Exit code ") + QString::number(exitCode_) : text_);
    case Kind::ImprovementFailure:
    case Kind::EnrollmentFailure:
        return text_;
    case Kind::ImprovementRecovery:
        return recovery_ ? recovery_->message : QString();
    // Contains the sentence of sourceRetainedSentence() word for word. Change both together, or
    // userMessageWithoutSource no longer finds it here.
    case Kind::ImprovementIncomplete:
        return QStringLiteral(
            "Quirn returned incomplete output. Your source was retained. Copy partial text explicitly if useful.");
    case Kind::CliNotFound:
        return QStringLiteral("Claude Code CLI not found. Please install it or set the path in Settings.");
    case Kind::AuthRequired:
        return platformWording(u"Claude Code CLI requires authentication. Please run 'claude auth' in Terminal.");
    case Kind::Timeout:
        return QStringLiteral(
            "The request timed out after 60 seconds. The prompt may be too long or the service may be busy.");
    case Kind::EmptyOutput:
        return QStringLiteral("Claude returned an empty response. Please try again.");
    case Kind::CleanupUnconfirmed:
        return QStringLiteral("Quirn cleanup could not be confirmed. Native work or effects may remain. Inspect the "
                              "project and integrations before restarting or starting another attempt. This request "
                              "will not be replayed.");
    }
    // The switch has no default label, which lets a compiler warn when a new Kind lacks a
    // sentence; such a kind would end up here with an empty one.
    return {};
}

QString ScrivletError::userMessageWithoutSource() const
{
    QString message = userMessage();
    const QString retained = sourceRetainedSentence();
    // Each sentence goes with the space that joins it to its neighbour.
    for (qsizetype at = message.indexOf(retained); at >= 0; at = message.indexOf(retained, at)) {
        qsizetype from = at;
        qsizetype to = at + retained.size();
        // Takes one space, not both: "A. Your source was retained. B" becomes "A. B". The
        // following space goes only when none precedes, as at the start of the message.
        if (from > 0 && message.at(from - 1) == u' ') {
            --from;
        } else if (to < message.size() && message.at(to) == u' ') {
            ++to;
        }
        message.remove(from, to - from);
        // The search resumes where the cut was made, so a repeat right behind it is found as well.
        // Each pass shortens the message, so the loop ends.
        at = from;
    }
    return message;
}

QString ScrivletError::sourceRetainedSentence()
{
    return QStringLiteral("Your source was retained.");
}

} // namespace scrivlet
