/*
 * Builds the short texts of the Improve editor and the result view from a draft or a retained
 * output, without keeping state.
 */
#include "models/palette/PaletteSectionText.h"

#include "foundation/Text.h"
#include "models/common/PlatformWording.h"

#include <QStringList>

namespace scrivlet::PaletteSectionText {

QString draftLength(const QString& draft)
{
    return QString::number(text::graphemeCount(draft)) + QStringLiteral(" chars");
}

bool canImprove(const QString& draft)
{
    return !text::trimmed(draft).isEmpty();
}

QString resultMetadata(const PaletteRetainedOutput& output)
{
    QStringList parts{output.modelLabel()};
    if (output.durationMs) {
        // Dividing as double keeps the tenths: 2400 ms reads "2.4s", and 40 ms reads "0.0s".
        parts << QString::asprintf("%.1fs", static_cast<double>(*output.durationMs) / 1000.0);
    }
    parts << QString::number(output.wordCount()) + QStringLiteral(" words");
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString copyTitle(const std::optional<PaletteRetainedOutput>& selected, bool saveStripOpen)
{
    // No selection is worded like an output that cannot be kept.
    QString title = selected && selected->canKeep() ? QStringLiteral("Copy") : QStringLiteral("Copy captured text");
    if (!saveStripOpen) {
        title += QStringLiteral(" \u23CE");
    }
    return title;
}

QString outputTab(const PaletteRetainedOutput& output, int position)
{
    // Only the key part goes through the glyph conversion, so the model's label is shown
    // unchanged.
    return output.modelLabel() + linuxKeyGlyphs(QStringLiteral(" \u2318") + QString::number(position));
}

} // namespace scrivlet::PaletteSectionText
