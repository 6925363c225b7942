// Renders the palette kit's pieces side by side in both appearances: run
// with SCRIVLET_SCREENSHOTS=<folder> to look at them.
#include "components/FocusRing.h"
#include "components/KitText.h"
#include "components/StyledButton.h"

#include "KitTesting.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Adding the row to the column first gives it an owner and ties it to the window, so buttons added
// to it later become the window's children.
QHBoxLayout* row(test::KitWindow& kit)
{
    auto* layout = new QHBoxLayout;
    layout->setSpacing(10);
    kit.column().addLayout(layout);
    return layout;
}

// The caller names Style, while Args are deduced and passed to its constructor. The calls below
// pass none, so each style is default-constructed.
template <typename Style, typename... Args>
StyledButton* button(QHBoxLayout* row, const QString& title, bool enabled, Args... args)
{
    auto* b = new StyledButton(title, std::make_unique<Style>(args...));
    b->setEnabled(enabled);
    row->addWidget(b);
    return b;
}

TEST(KitGallery, PaletteKit)
{
    for (const Appearance appearance : test::kAppearances) {
        test::KitWindow kit(appearance, 20);
        QHBoxLayout* buttons = row(kit);
        button<AmberButtonStyle>(buttons, QStringLiteral("Improve"), true);
        StyledButton* hovered = button<AmberButtonStyle>(buttons, QStringLiteral("Hovered"), true);
        button<AmberButtonStyle>(buttons, QStringLiteral("Disabled"), false);
        // The stretch takes the spare width, which keeps the buttons at their own size on the
        // left.
        buttons->addStretch(1);
        QHBoxLayout* bordered = row(kit);
        button<RizidezaBorderedButtonStyle>(bordered, QStringLiteral("Cancel"), true);
        StyledButton* focused = button<RizidezaBorderedButtonStyle>(bordered, QStringLiteral("Focused"), true);
        button<RizidezaBorderedButtonStyle>(bordered, QStringLiteral("Disabled"), false);
        bordered->addStretch(1);
        auto* field = kit.add(new QLineEdit);
        field->setPlaceholderText(QStringLiteral("Search saved prompts"));
        rizidezaFocusRing(field, 6);
        // The tags are there so the picture shows whether markup is drawn as plain characters.
        kit.add(new KitText(QStringLiteral("Screen title <b>not bold</b>"), Font::lpScreenTitle(),
                            ScrivletTheme::Colors::textPrimary));
        kit.add(new KitText(QStringLiteral("Row text, body text and a label"), Font::lpRow(),
                            ScrivletTheme::Colors::textSecondary));
        kit.add(new KitText(QStringLiteral("META · CHIP · EYEBROW"), Font::lpEyebrow(),
                            ScrivletTheme::Colors::amberInk));

        kit.window().resize(420, 300);
        kit.window().show();
        test::drainPostedEvents();
        // Hover and focus are set only once the window is shown and its events have run, since the
        // button needs its final place before the pointer can enter it.
        QTest::mouseMove(hovered, QPoint(5, 5));
        focused->setFocus(Qt::TabFocusReason);
        // Passes the window's own size, so the picture keeps the 420 by 300 set above.
        const QImage image = kit.render(QStringLiteral("palette-kit"), appearance, kit.window().size());
        // This pixel lies inside the padding of 20, where no widget covers the page.
        EXPECT_EQ(image.pixelColor(1, 1), ScrivletTheme::Colors::page.resolve(appearance));
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
