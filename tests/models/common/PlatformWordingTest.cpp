/*
 * Checks the two steps that turn Mac wording into Linux wording. platformWording swaps a whole
 * text for its table counterpart and otherwise returns it as it came, while linuxKeyGlyphs
 * rewrites modifier glyphs wherever they stand in a text. The first test walks the real table, so
 * a newly added row is checked without touching this code.
 */
#include "models/common/PlatformWording.h"

#include "support/Printers.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(PlatformWording, EveryRowNamesOnlyLinuxPlacesAndTools)
{
    // Words that only make sense on a Mac; none may survive in a Linux form.
    const std::vector<QString> macOnly = {
        QStringLiteral("Terminal"),   QStringLiteral("System Settings"), QStringLiteral("Login Items"),
        QStringLiteral("brew "),      QStringLiteral("Finder"),          QStringLiteral("macOS"),
        QStringLiteral("\u2318"),     QStringLiteral("\u2325"),
    };
    // platformWording is given nothing but the Mac text, so two rows sharing one could not both be
    // reached.
    QSet<QString> seen;
    for (const auto& row : platformWordingRows()) {
        SCOPED_TRACE(row.macText.toString().toStdString());
        EXPECT_NE(row.macText, row.linuxText);
        EXPECT_FALSE(seen.contains(row.macText.toString())) << "a Mac text has two rows";
        seen.insert(row.macText.toString());
        // The match is case-sensitive and by substring: "Terminal" is refused, while a lower-case
        // "terminal" passes.
        for (const auto& word : macOnly) {
            EXPECT_FALSE(row.linuxText.contains(word)) << word.toStdString();
        }
        // "Mac" as a word; "machine" or "Mach-O" are not the computer.
        EXPECT_FALSE(row.linuxText.toString().contains(QRegularExpression(QStringLiteral("\\bMac\\b"))));
        EXPECT_EQ(platformWording(row.macText), row.linuxText.toString());
    }
}

TEST(PlatformWording, TextsWithoutARowPassUnchanged)
{
    // The last two texts differ from a likely row only by a missing full stop and by letter case,
    // so neither trimming nor case folding may creep into the lookup.
    const std::vector<QString> cases = {
        QString(),
        QStringLiteral("Claude Code CLI not found. Please install it or set the path in Settings."),
        // Only whole texts are replaced: a near copy of a row is not that row.
        QStringLiteral("Claude Code CLI requires authentication. Please run 'claude auth' in Terminal"),
        QStringLiteral("claude code cli requires authentication. please run 'claude auth' in terminal."),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(platformWording(text), text);
    }
}

TEST(PlatformWording, KeyGlyphsReadAsLinuxKeyNames)
{
    struct Case {
        const char* name;
        QString text;
        QString expected;
    };
    // Neighbouring modifier glyphs form one run, written in the fixed order Ctrl, Alt, Shift,
    // Super with a plus after each. Command becomes Ctrl and Control becomes Super, so the run of
    // Control, Option, Shift and Command before K gives Ctrl+Alt+Shift+Super+K, not the glyph
    // order Super+Alt+Shift+Ctrl+K. Other text between glyphs ends a run.
    const std::vector<Case> cases = {
        {"command", QStringLiteral("Copied — \u2318V anywhere"), QStringLiteral("Copied — Ctrl+V anywhere")},
        {"each modifier alone", QStringLiteral("\u2318A \u2325B \u21E7C \u2303D"),
         QStringLiteral("Ctrl+A Alt+B Shift+C Super+D")},
        {"the default hot key in Linux order", QStringLiteral("\u2325\u2318P"), QStringLiteral("Ctrl+Alt+P")},
        {"all four in the Mac's order", QStringLiteral("\u2303\u2325\u21E7\u2318K"),
         QStringLiteral("Ctrl+Alt+Shift+Super+K")},
        {"shift and command before punctuation", QStringLiteral("\u21E7\u2318,"), QStringLiteral("Ctrl+Shift+,")},
        {"two shortcuts are two runs", QStringLiteral("\u2325C then \u2318V"), QStringLiteral("Alt+C then Ctrl+V")},
        {"a run at the very end", QStringLiteral("press \u2318"), QStringLiteral("press Ctrl+")},
        {"return, escape and tab stay", QStringLiteral("\u21A9 send \u238B close \u21E5 next \u2318\u21A9"),
         QStringLiteral("\u21A9 send \u238B close \u21E5 next Ctrl+\u21A9")},
        {"text without glyphs", QStringLiteral("Open Settings"), QStringLiteral("Open Settings")},
        {"empty", QString(), QString()},
        {"surrogate pairs pass", QStringLiteral("\U0001F600\u2318C"), QStringLiteral("\U0001F600Ctrl+C")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linuxKeyGlyphs(c.text), c.expected);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
