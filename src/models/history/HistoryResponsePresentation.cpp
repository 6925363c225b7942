/*
 * Derives a response's on-screen wording from three things in the record: whether an error is
 * present, whether the text is empty, and the palette's flags, which may be absent.
 */
#include "models/history/HistoryResponsePresentation.h"

#include "foundation/Text.h"

#include <cstdint>

namespace scrivlet {

namespace {

// 24 × 60 × 60 × 1000 ms; the bound itself is still shown, as "86400.0s".
constexpr std::int64_t kLongestShownDurationMs = 86'400'000;

} // namespace

bool HistoryResponsePresentation::isComplete(const StubResponse& response)
{
    if (response.error || response.text.isEmpty()) {
        return false;
    }
    const auto& metadata = response.paletteMetadata;
    // Without palette data there are no flags to object, so non-empty text is enough.
    return !metadata || (!metadata->incomplete && !metadata->truncated);
}

QString HistoryResponsePresentation::modelLabel(const StubResponse& response)
{
    if (!response.paletteMetadata) {
        return QStringLiteral("Unknown model");
    }
    return response.paletteMetadata->modelLabel();
}

QString HistoryResponsePresentation::stateLabel(const StubResponse& response)
{
    const auto& metadata = response.paletteMetadata;
    // The order ranks the states: an error hides both flags, and a response marked both truncated
    // and incomplete reads "Truncated".
    if (response.error) {
        return QStringLiteral("Failed");
    }
    if (metadata && metadata->truncated) {
        return QStringLiteral("Truncated");
    }
    if (metadata && metadata->incomplete) {
        return QStringLiteral("Incomplete");
    }
    if (!response.text.isEmpty()) {
        return QStringLiteral("Complete");
    }
    // Left for an empty text with neither an error nor a flag.
    return QStringLiteral("Incomplete");
}

QString HistoryResponsePresentation::elapsed(const StubResponse& response)
{
    const auto& duration = response.durationMs;
    if (!duration || *duration < 0 || *duration > kLongestShownDurationMs) {
        return QStringLiteral("time unknown");
    }
    // Dividing as double keeps the fraction: 1234 ms becomes 1.234 and reads "1.2s".
    return text::formatFixed(static_cast<double>(*duration) / 1000.0, 1) + u's';
}

} // namespace scrivlet
