/*
 * Turns outputs, run metadata, counts and widths into display strings and sizes, each function
 * working from its arguments alone with no shared state. Absent values are either named as unknown
 * or left out, and numbers outside the useful range are clamped or replaced before they reach the
 * text. Strings that carry key glyphs pass through the same glyph conversion, so buttons and hints
 * agree.
 */
#include "models/compare/CompareText.h"

#include "foundation/Text.h"
#include "models/common/PlatformWording.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace scrivlet::CompareText {

namespace {

constexpr std::int64_t kOneDayMs = 86'400'000;

} // namespace

QString metrics(const PaletteRetainedOutput& output)
{
    // The fallback stands unless the duration passes all three tests. 12345 ms gives "12.3s", and
    // both 0 and exactly one day are still accepted.
    QString duration = QStringLiteral("time unknown");
    if (output.durationMs && *output.durationMs >= 0 && *output.durationMs <= kOneDayMs) {
        duration = QString::asprintf("%.1fs", static_cast<double>(*output.durationMs) / 1000.0);
    }
    return duration + QStringLiteral(" \u00B7 ") + QString::number(output.wordCount()) + QLatin1Char('w');
}

QString attribution(const ImprovementExecutionMetadata& metadata)
{
    QStringList parts;
    parts.append(metadata.cli.value_or(QStringLiteral("CLI unknown")));
    // The missing model is mentioned only for a native default, where no requested name can stand
    // in for it.
    if (metadata.modelSelection && metadata.modelSelection->isNativeDefault()) {
        parts.append(QStringLiteral("requested native default"));
        if (!metadata.reportedModel) {
            parts.append(QStringLiteral("actual model unknown"));
        }
    }
    // This compares two optionals, so an absent reported model also counts as different. Requested
    // "a" with nothing reported gives "requested a"; when both are "a", only "reported a" appears.
    if (metadata.requestedModel && metadata.reportedModel != metadata.requestedModel) {
        parts.append(QStringLiteral("requested ") + *metadata.requestedModel);
    }
    if (metadata.reportedModel) {
        parts.append(QStringLiteral("reported ") + *metadata.reportedModel);
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString elapsed(Date startedAt, Date now)
{
    const double seconds = now.secondsSince(startedAt);
    // The finite test must precede the cast, because converting NaN or infinity to an integer is
    // undefined. 12.9 seconds gives 12, and a start later than now gives 0.
    const auto whole = std::isfinite(seconds) && seconds > 0 ? static_cast<std::int64_t>(std::trunc(seconds)) : 0;
    return QString::number(whole) + QStringLiteral("s elapsed");
}

QString settled(qsizetype settledCount, qsizetype columnCount)
{
    return QStringLiteral("%1 of %2 settled").arg(settledCount).arg(columnCount);
}

QString keepTitle(bool kept, qsizetype position)
{
    QString title = kept ? QStringLiteral("Copy") : QStringLiteral("Keep + Copy");
    // Positions count from 0 and the keys from 1, so position 2 shows key 3. Any other position
    // gets a title without a shortcut.
    if (position >= 0 && position <= 2) {
        title += linuxKeyGlyphs(QStringLiteral(" \u2318") + QString::number(position + 1));
    }
    return title;
}

QString copyTitle(const PaletteRetainedOutput& output)
{
    return output.canKeep() ? QStringLiteral("Copy") : QStringLiteral("Copy incomplete");
}

std::optional<QString> outputWarning(const PaletteRetainedOutput& output)
{
    // Truncation is tested first, so an output with both flags set shows only the truncation
    // warning.
    if (output.truncated) {
        return QStringLiteral("Truncated output \u00B7 cannot be kept");
    }
    if (output.incomplete) {
        return QStringLiteral("Incomplete output \u00B7 cannot be kept");
    }
    return std::nullopt;
}

QString runCount(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" run") : QStringLiteral(" runs"));
}

QString runTitle(qsizetype count)
{
    return QStringLiteral("Run All \u00B7 Improve \u00D7") + QString::number(count);
}

QString characterCount(const QString& text)
{
    return QString::number(text::graphemeCount(text)) + QStringLiteral(" chars");
}

QString targetEntry(const ImprovementTarget& target)
{
    return target.name + QStringLiteral(" \u00B7 ") + target.modelLabel();
}

std::pair<QString, QString> stateMessage(ImprovementAttemptPhase::Kind kind)
{
    // Every kind other than Cancelled ends in the queued wording, so callers should ask only for
    // columns in one of these two states.
    if (kind == ImprovementAttemptPhase::Kind::Cancelled) {
        return {QStringLiteral("Cancelled"),
                QStringLiteral("This attempt was cancelled. Completed siblings remain available.")};
    }
    return {QStringLiteral("Queued"),
            QStringLiteral("Waiting for the preceding target to finish and confirm cleanup.")};
}

QString recoveryActionLabel(const ImprovementRecovery& recovery)
{
    switch (recovery.action) {
    case ImprovementRecovery::Action::Setup:
        // Setup leaves the switch for the shared return below, which also answers for a value
        // outside the enumerators.
        break;
    case ImprovementRecovery::Action::Settings:
        return QStringLiteral("Open Agent Settings");
    case ImprovementRecovery::Action::NativeAuthentication:
        return QStringLiteral("Review Sign-In");
    case ImprovementRecovery::Action::InspectProject:
        return QStringLiteral("Review Project Access");
    }
    return QStringLiteral("Set Up Agents");
}

QString keyHint(QStringView macText)
{
    return linuxKeyGlyphs(macText);
}

double columnWidth(double areaWidth, qsizetype columnCount)
{
    // The lower bound of 1 prevents division by zero. Four columns in 1200 points get 400 each and
    // so need 1600 in all; two columns in 500 points are raised from 250 to 300.
    const auto shared = static_cast<double>(std::clamp<qsizetype>(columnCount, 1, 3));
    return std::max(areaWidth / shared, 300.0);
}

double sidebarWidth(double width)
{
    // A width of 600 gives 258; the cap takes over from about 698.
    return std::min(0.43 * width, 300.0);
}

} // namespace scrivlet::CompareText
