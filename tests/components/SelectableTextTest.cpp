/*
 * Checks that a label which remembers its height for a width does not answer with an outdated one.
 * Its text, font and margins are changed in turn, and after each change its answer is compared
 * with that of a new label.
 */
#include "components/SelectableText.h"

#include "components/ScrivletTheme.h"

#include <QFont>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Heights are kept per width, so each must follow a new text, font or margin
// exactly as the label itself would measure it.
TEST(SelectableText, AKeptHeightFollowsEveryChangeOfWhatItMeasures)
{
    QFont font;
    font.setPointSize(11);
    SelectableText text(QStringLiteral("One short line"), font, ScrivletTheme::Colors::textPrimary);
    text.setWordWrap(true);
    // Reads the text, font and margins at the moment of the call, so the same helper serves after
    // each change.
    const auto fresh = [&](int width) {
        SelectableText copy(text.text(), text.font(), ScrivletTheme::Colors::textPrimary);
        copy.setWordWrap(true);
        copy.setContentsMargins(text.contentsMargins());
        return copy.heightForWidth(width);
    };

    const int shortHeight = text.heightForWidth(200);
    EXPECT_EQ(shortHeight, fresh(200));
    EXPECT_EQ(text.heightForWidth(200), shortHeight) << "asked again, the same";

    text.setText(QStringLiteral("A longer answer that wraps over several lines at this width. ").repeated(6));
    // Shows that the change matters at this width; a height left from the old text would fail
    // here.
    EXPECT_GT(text.heightForWidth(200), shortHeight);
    EXPECT_EQ(text.heightForWidth(200), fresh(200));
    EXPECT_EQ(text.heightForWidth(400), fresh(400));

    QFont larger = font;
    larger.setPointSize(18);
    // Also makes sure that a height for 200 is held when the font changes.
    const int before = text.heightForWidth(200);
    text.setFont(larger);
    EXPECT_GT(text.heightForWidth(200), before);
    EXPECT_EQ(text.heightForWidth(200), fresh(200));

    text.setContentsMargins(0, 20, 0, 20);
    EXPECT_EQ(text.heightForWidth(200), fresh(200));
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
