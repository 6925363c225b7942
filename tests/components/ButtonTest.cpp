/*
 * Tests button looks on two levels. The first tests ask a style directly for the look of a given
 * state and compare its colours and opacity, with no widget made. The others put a StyledButton in
 * a shown window through ButtonHarness, send it pointer and key events, and read its state, its
 * click count and one grabbed pixel of its fill. The expected theme colours are resolved through
 * at() rather than written as numbers, so a new shade in the theme needs no change here.
 */
#include "components/ButtonStyles.h"
#include "components/FocusRing.h"
#include "components/StyledButton.h"

#include "KitTesting.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

namespace Colors = ScrivletTheme::Colors;

QColor at(const AdaptiveColor& color, Appearance appearance, double opacity = 1.0)
{
    QColor c = color.resolve(appearance);
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

// The style is held as a function that makes it, so that each case asks a fresh style and the
// table can be copied from an initializer list, which a unique_ptr in it would forbid.
struct LookCase {
    const char* what;
    std::function<std::unique_ptr<ButtonStyle>()> style;
    ButtonState state;
    Appearance appearance;
    // What the case is about; the other fields are not compared.
    std::optional<QColor> fill;
    std::optional<QColor> border;
    std::optional<double> opacity;
};

TEST(ButtonStyles, EachStateHasItsLook)
{
    const auto amber = [] { return std::make_unique<AmberButtonStyle>(); };
    const auto bordered = [] { return std::make_unique<RizidezaBorderedButtonStyle>(); };
    const auto L = Appearance::Light;
    const auto D = Appearance::Dark;
    const QColor clear(Qt::transparent);
    // The three flags of a state are enabled, hovered and pressed, in that order. An empty border
    // leaves the border unchecked, while the clear fill is a real expectation: all four channels
    // must be 0.
    const LookCase cases[] = {
        {"amber at rest", amber, {true, false, false}, L, at(Colors::amber, L), {}, 1.0},
        {"amber hovered", amber, {true, true, false}, D, at(Colors::amberHover, D), {}, 1.0},
        {"amber pressed while hovered", amber, {true, true, true}, D, at(Colors::amberDim, D), {}, 1.0},
        {"amber disabled", amber, {false, false, false}, L, at(Colors::amberDim, L), {}, 0.5},
        {"amber disabled under the pointer", amber, {false, true, false}, D, at(Colors::amberDim, D), {}, 0.5},
        {"bordered at rest", bordered, {true, false, false}, L, clear, at(Colors::border, L), 1.0},
        {"bordered pressed without hover", bordered, {true, false, true}, D, at(Colors::hover, D),
         at(Colors::border, D), 1.0},
        {"bordered hovered", bordered, {true, true, false}, L, at(Colors::hover, L),
         at(Colors::textPrimary, L, 0.14), 1.0},
    };
    for (const LookCase& c : cases) {
        const ButtonLook look = c.style()->look(c.state, c.appearance, ScrivletTheme::palette(c.appearance));
        // Compared as 8-bit rgba, since QColor's own equality also looks at the colour spec and at
        // 16-bit channels, where rounding could tell equal shades apart.
        if (c.fill) {
            EXPECT_EQ(look.fill.rgba(), c.fill->rgba()) << c.what << ": fill " << test::describe(look.fill).toStdString();
        }
        if (c.border) {
            EXPECT_EQ(look.border.rgba(), c.border->rgba())
                << c.what << ": border " << test::describe(look.border).toStdString();
        }
        if (c.opacity) {
            EXPECT_DOUBLE_EQ(look.opacity, *c.opacity) << c.what;
        }
    }
}

TEST(ButtonStyles, TheBorderedButtonShowsQtsDisabledLook)
{
    const QPalette& palette = ScrivletTheme::palette(Appearance::Light);
    const RizidezaBorderedButtonStyle style;
    // Both states are hovered, so whatever differs between the two looks comes from being disabled
    // alone.
    const ButtonLook enabled = style.look({true, true, false}, Appearance::Light, palette);
    const ButtonLook disabled = style.look({false, true, false}, Appearance::Light, palette);
    EXPECT_EQ(disabled.label, palette.color(QPalette::Disabled, QPalette::ButtonText));
    EXPECT_NE(enabled.label, disabled.label);
    // No hover fill while disabled, even under the pointer.
    EXPECT_EQ(disabled.fill.alpha(), 0);
}

// A window with one button in it, shown, so real pointer and key events reach it.
struct ButtonHarness {
    explicit ButtonHarness(std::unique_ptr<ButtonStyle> style, Appearance appearance = Appearance::Light)
        : kit(appearance)
    {
        // The field goes in first, so that Tab leads from it to the button and Backtab back again.
        // It also gives the pointer somewhere to go when it leaves the button.
        field = kit.add(new QLineEdit);
        button = kit.add(new StyledButton(QStringLiteral("Save & Close"), std::move(style)), Qt::AlignLeft);
        kit.window().resize(240, 120);
        kit.window().show();
        test::drainPostedEvents();
    }

    // A pixel of the fill, clear of the label and the border.
    QColor fillPixel()
    {
        const QImage image = button->grab().toImage();
        return image.pixelColor(3, button->height() / 2);
    }

    test::KitWindow kit;
    QLineEdit* field;
    StyledButton* button;
};

// One pass of the pointer, each step starting from the state the last one left: rest, hover,
// press, release, leave. The order matters, as the look after the release depends on the pointer
// still being there.
TEST(StyledButton, ThePointerAndTheMouseButtonChangeTheLook)
{
    ButtonHarness h(std::make_unique<AmberButtonStyle>());
    const auto L = Appearance::Light;
    QSignalSpy clicks(h.button, &QAbstractButton::clicked);
    EXPECT_EQ(h.fillPixel(), at(Colors::amber, L));

    QTest::mouseMove(h.button, QPoint(10, 5));
    EXPECT_TRUE(h.button->buttonState().hovered);
    EXPECT_EQ(h.fillPixel(), at(Colors::amberHover, L));

    QTest::mousePress(h.button, Qt::LeftButton, {}, QPoint(2, 2));  // a corner takes the click too
    EXPECT_TRUE(h.button->buttonState().pressed);
    EXPECT_EQ(h.fillPixel(), at(Colors::amberDim, L));

    // Released inside the button, so it counts as one click, and the fill goes back to the hovered
    // shade, not to the one at rest.
    QTest::mouseRelease(h.button, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(h.fillPixel(), at(Colors::amberHover, L));

    QTest::mouseMove(h.field, QPoint(5, 5));
    EXPECT_FALSE(h.button->buttonState().hovered);
    EXPECT_EQ(h.fillPixel(), at(Colors::amber, L));
}

TEST(StyledButton, ADisabledButtonTakesNoClickAndDrawsDimmed)
{
    ButtonHarness h(std::make_unique<AmberButtonStyle>(), Appearance::Dark);
    QSignalSpy clicks(h.button, &QAbstractButton::clicked);
    h.button->setEnabled(false);
    QTest::mouseClick(h.button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 0);
    // amberDim at half opacity over the dark page.
    const QColor dim = at(Colors::amberDim, Appearance::Dark);
    const QColor page = at(Colors::page, Appearance::Dark);
    const QColor pixel = h.fillPixel();
    // At opacity 0.5 the drawn channel is the mean of the two: a red of 180 over a page red of 30
    // gives 105, and 103 to 107 pass, which leaves room for rounding in the blend.
    EXPECT_NEAR(pixel.red(), (dim.red() + page.red()) / 2, 2);
    EXPECT_NEAR(pixel.green(), (dim.green() + page.green()) / 2, 2);
}

TEST(StyledButton, KeyboardFocusShowsTheRingAndSpacePresses)
{
    ButtonHarness h(std::make_unique<RizidezaBorderedButtonStyle>());
    QSignalSpy clicks(h.button, &QAbstractButton::clicked);
    // A click does not take focus from the field; Tab does.
    h.field->setFocus();
    QTest::mouseClick(h.button, Qt::LeftButton);
    EXPECT_TRUE(h.field->hasFocus());
    EXPECT_FALSE(h.button->focusRing()->isFocused());
    EXPECT_EQ(clicks.count(), 1);

    QTest::keyClick(h.field, Qt::Key_Tab);
    // Stops the test here if Tab did not arrive, since the key events below are sent straight to
    // the button and would say nothing about focus.
    ASSERT_TRUE(h.button->hasFocus());
    EXPECT_TRUE(h.button->focusRing()->isFocused());
    // The ring lies around the button and lets clicks through to it.
    EXPECT_TRUE(h.button->focusRing()->geometry().contains(h.button->geometry()));
    EXPECT_TRUE(h.button->focusRing()->testAttribute(Qt::WA_TransparentForMouseEvents));

    // Press and release are sent apart so that the pressed look can be grabbed between them. The
    // click comes with the release, and makes two with the mouse click above.
    QTest::keyPress(h.button, Qt::Key_Space);
    EXPECT_TRUE(h.button->buttonState().pressed);
    EXPECT_EQ(h.fillPixel(), at(Colors::hover, Appearance::Light));
    QTest::keyRelease(h.button, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 2);

    QTest::keyClick(h.button, Qt::Key_Backtab);
    EXPECT_FALSE(h.button->focusRing()->isFocused());
}

TEST(StyledButton, TheTitleIsPlainTextAndMakesNoShortcut)
{
    ButtonHarness h(std::make_unique<RizidezaBorderedButtonStyle>());
    QSignalSpy clicks(h.button, &QAbstractButton::clicked);
    // Qt reads an ampersand in a button's text as the mark of a shortcut. Here the title must come
    // back with it intact, and Alt+C sent to the window must click nothing.
    QTest::keyClick(&h.kit.window(), Qt::Key_C, Qt::AltModifier);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(h.button->title(), QStringLiteral("Save & Close"));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
