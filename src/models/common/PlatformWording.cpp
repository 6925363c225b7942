/*
 * Turns text worded for a Mac into Linux wording in two independent ways. One looks a whole text
 * up in a fixed table and returns the row's Linux side, and the table is also handed out as a span
 * for callers that walk it. The other goes through any text and rewrites runs of modifier glyphs
 * as key names. Neither calls the other, so a text that needs both must be passed through both.
 * They read constant tables and keep nothing between calls.
 */
#include "models/common/PlatformWording.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace scrivlet {

namespace {

// Mac text on the left, Linux text on the right. Add a row for each text that
// names Terminal, System Settings, Login Items, a brew command, the menu bar
// or the Mac.
constexpr PlatformWordingRow kRows[] = {
    {u"brew install aider", u"pipx install aider-chat"},
    {u"brew install llm", u"pipx install llm"},
    {u"Claude Code CLI requires authentication. Please run 'claude auth' in Terminal.",
     u"Claude Code CLI requires authentication. Please run 'claude auth' in a terminal."},
    {u"Quirn's selected native CLI requires authentication. Authenticate that CLI in Terminal before trying again.",
     u"Quirn's selected native CLI requires authentication. Authenticate that CLI in a terminal before trying again."},
    {u"External Quirn does not allow this folder. Authorize the exact folder in Terminal with:",
     u"External Quirn does not allow this folder. Authorize the exact folder in a terminal with:"},
    {u"Login command copied \u2014 run it in Terminal, then allow retry",
     u"Login command copied \u2014 run it in a terminal, then allow retry"},
    {u"Sign in with this agent in Terminal, then test explicitly.",
     u"Sign in with this agent in a terminal, then test explicitly."},
    {u"Review this agent\u2019s native access to the Improve folder in Terminal, then test explicitly.",
     u"Review this agent\u2019s native access to the Improve folder in a terminal, then test explicitly."},
    {u"Use the selected agent\u2019s native sign-in in Terminal, then return and test or submit explicitly.",
     u"Use the selected agent\u2019s native sign-in in a terminal, then return and test or submit explicitly."},
    {u"Notification preferences could not be changed. Repair Settings and try again; results remain "
     u"available from the menubar.",
     u"Notification preferences could not be changed. Repair Settings and try again; results remain "
     u"available from the system tray."},
    {u"Notification permission could not be requested. Try again in Settings; results remain available "
     u"from the menubar.",
     u"Notification permission could not be requested. Try again in Settings; results remain available "
     u"from the system tray."},
    {u"Notifications are unavailable in macOS Settings. Results remain available from the menubar.",
     u"Notifications are unavailable: no desktop notification service is running. Results remain available from "
     u"the system tray."},
    {u"Notifications are unavailable in macOS Settings. Open Scrivlet from the menubar to view the result.",
     u"Notifications are unavailable: no desktop notification service is running. Open Scrivlet from the "
     u"system tray to view the result."},
    {u"The completion notification could not be scheduled. Open Scrivlet from the menubar to view the result.",
     u"The completion notification could not be scheduled. Open Scrivlet from the system tray to view the result."},
    {u"This notification\u2019s result is no longer available. Open Scrivlet from the menubar and choose a "
     u"retained result or History.",
     u"This notification\u2019s result is no longer available. Open Scrivlet from the system tray and "
     u"choose a retained result or History."},
    {u"Scrivlet includes Quirn, which sends your prompt to a coding agent installed on this Mac. Discover "
     u"checks availability and compatibility. It does not send a prompt or check sign-in.",
     u"Scrivlet includes Quirn, which sends your prompt to a coding agent installed on this computer. Discover "
     u"checks availability and compatibility. It does not send a prompt or check sign-in."},
    {u"Permission is unavailable. Review Privacy & Security in System Settings, then start a fresh launcher "
     u"gesture. Copy remains available.",
     u"Permission is unavailable. Review Privacy & Security in the desktop's settings, then start a fresh "
     u"launcher gesture. Copy remains available."},
    {u"Launch at login could not be changed. Review Login Items in System Settings.",
     u"Launch at login could not be changed. Review Startup Applications in the desktop's settings."},
    {u"Only when the palette is hidden. The notification says whether the result was copied. macOS permission "
     u"is requested when you turn this on.",
     u"Only when the palette is hidden. The notification says whether the result was copied. The desktop's "
     u"permission is requested when you turn this on."},
    {u"The result could not be copied. Open it from the menubar and try Copy again.",
     u"The result could not be copied. Open it from the system tray and try Copy again."},
    {u"Open the palette from the Scrivlet menu.", u"Open the palette from the Scrivlet tray menu."},
};

// One UTF-16 unit holds each glyph, so a text can be compared unit by unit. The name carries its
// own trailing "+", so names and the key after them join without a separator: ⌘P becomes "Ctrl+"
// followed by "P".
struct KeyGlyph {
    char16_t glyph;
    QStringView name;
};

// In the order Linux writes modifiers.
constexpr std::array<KeyGlyph, 4> kModifierGlyphs = {{
    {u'\u2318', u"Ctrl+"},   // ⌘ Command
    {u'\u2325', u"Alt+"},    // ⌥ Option
    {u'\u21E7', u"Shift+"},  // ⇧ Shift
    {u'\u2303', u"Super+"},  // ⌃ Control
}};

// The glyph's place in kModifierGlyphs, or -1 when it is no modifier glyph.
qsizetype modifierRank(QChar character)
{
    // The position found is also the order of output, so moving an entry in kModifierGlyphs
    // changes the text that linuxKeyGlyphs writes.
    const auto found = std::find_if(kModifierGlyphs.begin(), kModifierGlyphs.end(),
                                    [&](const KeyGlyph& key) { return key.glyph == character.unicode(); });
    return found == kModifierGlyphs.end() ? -1 : qsizetype(std::distance(kModifierGlyphs.begin(), found));
}

} // namespace

// The span points at the static table, so it stays valid for the whole run, and its length comes
// from the array, so a new row needs no change here.
std::span<const PlatformWordingRow> platformWordingRows()
{
    return kRows;
}

QString platformWording(QStringView macText)
{
    for (const auto& row : kRows) {
        if (row.macText == macText) {
            return row.linuxText.toString();
        }
    }
    // A miss gives no sign of itself. Whoever edits a sentence where it is defined must edit its
    // row too, or the Mac wording comes back from here.
    return macText.toString();
}

// Each run of modifiers is sorted by itself, and any other character ends it. "⌘K ⌥⌘P" has two
// runs and becomes "Ctrl+K Ctrl+Alt+P".
QString linuxKeyGlyphs(QStringView text)
{
    QString result;
    // Only a first estimate: "⌘P" has two characters and its result six, so the string may still
    // grow.
    result.reserve(text.size());
    qsizetype index = 0;
    while (index < text.size()) {
        // Characters outside the table are copied one UTF-16 unit at a time. Both halves of a
        // surrogate pair pass through in order, so such a character arrives whole.
        if (modifierRank(text[index]) < 0) {
            result += text[index++];
            continue;
        }
        // A Mac writes ⌃⌥⇧⌘; collect the whole run and write it in Linux order.
        std::array<int, kModifierGlyphs.size()> counts{};
        // The bound is tested before text[index] is read, because a run may reach the end of the
        // text. The character that led here is a modifier, so at least one is consumed and the
        // outer loop moves on. For "⇧⌘P" the ranks are 2 and 0, the counts become {1, 0, 1, 0},
        // and index stops at "P".
        for (qsizetype rank; index < text.size() && (rank = modifierRank(text[index])) >= 0; ++index) {
            ++counts[size_t(rank)];
        }
        for (size_t rank = 0; rank < kModifierGlyphs.size(); ++rank) {
            // Counts rather than flags keep repeated glyphs: "⌘⌘" becomes "Ctrl+Ctrl+". A run with
            // no key after it keeps its last "+".
            for (int repeat = 0; repeat < counts[rank]; ++repeat) {
                result += kModifierGlyphs[rank].name;
            }
        }
    }
    return result;
}

} // namespace scrivlet
