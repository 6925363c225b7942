#pragma once

#include "models/improve/LastResultRecord.h"

#include <QString>

#include <optional>

// The words the palette's Improve editor and result view build from the
// controller's state: plain text, key glyphs already in their Linux form.
namespace scrivlet::PaletteSectionText {

// The draft's length in user-perceived characters: "3 chars".
QString draftLength(const QString& draft);

// Improve can be pressed once the draft holds more than white space.
bool canImprove(const QString& draft);

// The output's model, its duration ("2.4s") when known and its word count,
// joined by " · ": "sonnet · 2.4s · 120 words".
QString resultMetadata(const PaletteRetainedOutput& output);

// "Copy" for an output that can be kept, else "Copy captured text"; with
// " ⏎" while the save strip is closed, since Return copies only then.
QString copyTitle(const std::optional<PaletteRetainedOutput>& selected, bool saveStripOpen);

// One output tab: its model and the key that picks it, "sonnet Ctrl+1" for
// the first (`position` counts from 1).
QString outputTab(const PaletteRetainedOutput& output, int position);

} // namespace scrivlet::PaletteSectionText
