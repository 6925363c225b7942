/*
 * Checks how KitText measures and shortens its text, using real fonts and widths. Single-line
 * cases resize a text and compare shownText() with the full text; wrapping cases look at
 * heightForWidth() and the size hints, first on a lone widget and then inside a card's layout. The
 * measuring test runs its changes in sequence on one widget, so each step starts from the state
 * the previous one left.
 */
#include "components/KitText.h"

#include "KitTesting.h"

#include <QFontMetricsF>
#include <QVBoxLayout>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

const QChar kEllipsis(0x2026);

TEST(KitText, AnElidingLineFitsItsWidthWithAnEllipsisAndShrinksBelowItsText)
{
    const QString longName = QStringLiteral("Rewrite the release notes for every platform we ship on, in order");
    struct Case {
        const char* name;
        Qt::TextElideMode mode;
        QString text;
        int width;
        bool cut;
    };
    // The two-line case repeats the long name after a line break, so each half has to be shortened
    // by itself.
    const Case cases[] = {
        {"fits", Qt::ElideRight, QStringLiteral("Short"), 200, false},
        {"cut at the end", Qt::ElideRight, longName, 120, true},
        {"cut in the middle", Qt::ElideMiddle, longName, 120, true},
        {"each own line on its own", Qt::ElideRight, longName + QLatin1Char('\n') + longName, 120, true},
        {"no eliding asked", Qt::ElideNone, longName, 120, false},
    };
    for (const Case& c : cases) {
        KitText text(c.text, Font::lpBody(), ScrivletTheme::Colors::textPrimary);
        text.setElideMode(c.mode);
        // Only the width is under test; the height comes from the size hint, so it is not what
        // limits the text.
        text.resize(c.width, text.sizeHint().height());
        const QString shown = text.shownText();
        EXPECT_EQ(shown.contains(kEllipsis), c.cut) << c.name << ": " << shown.toStdString();
        // Without eliding the text may not shrink, so its minimum equals its hint and the width
        // checks below do not apply.
        if (c.mode == Qt::ElideNone) {
            EXPECT_EQ(text.minimumSizeHint(), text.sizeHint()) << c.name;
            continue;
        }
        // An eliding text may be squeezed almost to nothing sideways, but it still needs its full
        // height.
        EXPECT_LE(text.minimumSizeHint().width(), 20) << c.name;
        EXPECT_EQ(text.minimumSizeHint().height(), text.sizeHint().height()) << c.name;
        const QFontMetricsF metrics(text.font());
        // The shown text separates its lines with U+2028, so each is measured alone against the
        // width.
        for (const QString& line : shown.split(QChar::LineSeparator)) {
            EXPECT_LE(metrics.horizontalAdvance(line), c.width) << c.name;
        }
        if (c.mode == Qt::ElideRight && c.cut) {
            EXPECT_TRUE(shown.startsWith(QStringLiteral("Rewrite"))) << c.name;
        }
        // The full text stays the widget's text and its accessible name.
        EXPECT_EQ(text.text(), c.text) << c.name;
        EXPECT_EQ(text.accessibleName(), c.text) << c.name;
    }
}

TEST(KitText, AWrappingTextIsNeverElided)
{
    KitText text(QStringLiteral("A long line that wraps between its words instead of being cut"), Font::lpBody(),
                 ScrivletTheme::Colors::textPrimary);
    // Eliding is asked for on purpose, to show that wrapping overrides it.
    text.setElideMode(Qt::ElideRight);
    text.setWordWrap(true);
    text.resize(80, 200);
    EXPECT_FALSE(text.shownText().contains(kEllipsis));
}

// A text measures itself again after each change that moves its lines, also
// at widths it was measured at before.
TEST(KitText, ItsMeasureFollowsEachChangeOfItsLines)
{
    const QString words = QStringLiteral("one two three four five six seven eight nine ten");
    KitText text(words, Font::lpBody(), ScrivletTheme::Colors::textPrimary);
    text.setWordWrap(true);
    // Measures at a wide and a narrow width each time, so a height remembered from before a change
    // would come back unchanged and be caught.
    const auto measures = [&] {
        return std::vector<int>{text.heightForWidth(2000), text.heightForWidth(60), text.sizeHint().width(),
                                text.sizeHint().height()};
    };
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // The order matters: wrapping is turned off last, so the earlier changes are measured on
    // wrapped lines.
    const Step steps[] = {
        {"text", [&] { text.setText(words + QLatin1Char('\n') + words + words); }},
        {"spacing", [&] { text.setExtraLineSpacing(12); }},
        {"font", [&] {
             QFont larger = text.font();
             larger.setPointSizeF(larger.pointSizeF() * 2);
             text.setFont(larger);
         }},
        {"kerning", [&] { text.setKerning(3); }},
        {"wrapping", [&] { text.setWordWrap(false); }},
    };
    std::vector<int> before = measures();
    for (const Step& step : steps) {
        step.change();
        const std::vector<int> after = measures();
        // Compared with the step just before, not with the start, so each change has to move at
        // least one of the four numbers itself.
        EXPECT_NE(after, before) << step.name;
        before = after;
    }
}

// A card sized to its content by a layout narrower than the width a wrapping
// text prefers gives the text every line it wraps to, whether the text sits
// in the card's layout or inside a layout of that layout (a padded row).
TEST(KitText, ACardNarrowerThanItsWrappingTextGrowsToEveryLine)
{
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "in a padded row" : "in the card's layout");
        QWidget card;
        auto* column = new QVBoxLayout(&card);
        column->setContentsMargins(4, 4, 4, 4);
        auto* text = new KitText(
            QStringLiteral("No other provider is installed. The Providers screen shows how to install one."),
            Font::lpLabel(), ScrivletTheme::Colors::textSecondary);
        text->setWordWrap(true);
        if (nested) {
            auto* row = new QVBoxLayout;
            row->setContentsMargins(10, 8, 10, 8);
            row->addWidget(text);
            column->addLayout(row);
        } else {
            column->addWidget(text);
        }
        // Margins of 4 leave the text 142 of these 150, and the padded row takes another 20,
        // leaving 122.
        const int width = 150;
        card.resize(width, card.heightForWidth(width));
        card.show();
        // Runs the layout at once, so the text has its final geometry before it is checked.
        column->activate();
        // Guards the test itself: if the text wrapped no further than its hint assumes, the next
        // check would prove nothing.
        EXPECT_GT(text->heightForWidth(text->width()), text->sizeHint().height()) << "the narrow width wraps more";
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
        EXPECT_TRUE(card.rect().contains(text->geometry()));
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
