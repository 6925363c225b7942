#include "components/ScrivletTheme.h"
#include "components/SystemColorScheme.h"

#include "KitTesting.h"

#include <QApplication>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

namespace Colors = ScrivletTheme::Colors;

struct ColorCase {
    const char* name;
    AdaptiveColor color;
    Appearance appearance;
    QRgb rgb;
    double alpha;
};

// Resolved colours per appearance, as the design's table gives them.
const ColorCase kColorCases[] = {
    {"page light", Colors::page, Appearance::Light, 0xECE8E1, 1.0},
    {"page dark", Colors::page, Appearance::Dark, 0x131315, 1.0},
    {"textSecondary light", Colors::textSecondary, Appearance::Light, 0x201F1C, 0.76},
    {"textSecondary dark", Colors::textSecondary, Appearance::Dark, 0xE8E4DE, 0.70},
    {"selectionWash light", Colors::selectionWash, Appearance::Light, 0xD4A853, 0.22},
    {"selectionWash dark", Colors::selectionWash, Appearance::Dark, 0xD4A853, 0.12},
    {"amber light", Colors::amber, Appearance::Light, 0xD4A853, 1.0},
    {"amber dark", Colors::amber, Appearance::Dark, 0xD4A853, 1.0},
    {"amberHover light", Colors::amberHover, Appearance::Light, 0xDEB263, 1.0},
    {"amberHover dark", Colors::amberHover, Appearance::Dark, 0xDEB263, 1.0},
    {"textInverse light", Colors::textInverse, Appearance::Light, 0x201F1C, 1.0},
    {"success light", Colors::success, Appearance::Light, 0x1F5C38, 1.0},
    {"successLine light", Colors::successLine, Appearance::Light, 0x2F7D4F, 0.28},
    {"border light", Colors::border, Appearance::Light, 0x1A1A1E, 0.10},
    {"focusRing dark", Colors::focusRing, Appearance::Dark, 0xD4A853, 1.0},
    {"focusRing light", Colors::focusRing, Appearance::Light, 0x7F5C12, 1.0},
};

TEST(ScrivletTheme, AdaptiveColoursResolvePerAppearance)
{
    for (const ColorCase& c : kColorCases) {
        const QColor resolved = c.color.resolve(c.appearance);
        EXPECT_EQ(resolved.rgb() & 0xFFFFFF, c.rgb) << c.name << " " << test::describe(resolved).toStdString();
        EXPECT_NEAR(resolved.alphaF(), c.alpha, 0.002) << c.name;
    }
}

TEST(ScrivletTheme, TheTopByteOfAValueIsIgnored)
{
    const AdaptiveColor color = ScrivletTheme::adaptive(0xFF102030, 0xAA405060, 0.5, 0.25);
    EXPECT_EQ(color.resolve(Appearance::Dark).rgb() & 0xFFFFFF, 0x102030u);
    EXPECT_EQ(color.resolve(Appearance::Light).rgb() & 0xFFFFFF, 0x405060u);
}

TEST(ScrivletTheme, AWidgetDrawsInItsWindowsAppearance)
{
    struct Case {
        const char* what;
        QColor window;
        Appearance expected;
    };
    const Case cases[] = {
        {"the kit's dark palette", ScrivletTheme::palette(Appearance::Dark).color(QPalette::Window), Appearance::Dark},
        {"the kit's light palette", ScrivletTheme::palette(Appearance::Light).color(QPalette::Window),
         Appearance::Light},
        {"another dark palette", QColor(0x30, 0x30, 0x38), Appearance::Dark},
        {"a mid grey matching neither clearly", QColor(0x80, 0x80, 0x80), Appearance::Light},
    };
    for (const Case& c : cases) {
        QWidget window;
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, c.window);
        window.setPalette(palette);
        QWidget child(&window);
        EXPECT_EQ(ScrivletTheme::appearanceOf(child), c.expected) << c.what;
        EXPECT_EQ(Colors::page.resolve(child), Colors::page.resolve(c.expected)) << c.what;
    }
}

// A window a view opens (a sheet, a question) is a window of its own, which
// takes no palette from the view: it takes the view's look when it opens and
// at each change after, and only that of the last owner it was given. A
// window no view opens follows the application's look.
TEST(ScrivletTheme, AWindowFollowsTheLookOfItsOwner)
{
    QWidget view;
    QWidget other;
    ScrivletTheme::applyToWindow(view, Appearance::Dark);
    ScrivletTheme::applyToWindow(other, Appearance::Light);
    QWidget sheet(&view, Qt::Dialog);
    EXPECT_EQ(ScrivletTheme::appearanceOf(sheet), ScrivletTheme::appearanceOf(QApplication::palette()))
        << "a window inherits nothing by itself";

    ScrivletTheme::followOwnersLook(sheet, view);
    EXPECT_EQ(ScrivletTheme::appearanceOf(sheet), Appearance::Dark);
    for (const Appearance look : {Appearance::Light, Appearance::Dark}) {
        ScrivletTheme::applyToWindow(view, look);
        EXPECT_EQ(ScrivletTheme::appearanceOf(sheet), look);
    }

    ScrivletTheme::followOwnersLook(sheet, other);
    EXPECT_EQ(ScrivletTheme::appearanceOf(sheet), Appearance::Light);
    ScrivletTheme::applyToWindow(view, Appearance::Dark);
    EXPECT_EQ(ScrivletTheme::appearanceOf(sheet), Appearance::Light) << "the first owner still leads";
    ScrivletTheme::applyToWindow(other, Appearance::Dark);
    EXPECT_EQ(ScrivletTheme::appearanceOf(sheet), Appearance::Dark);

    // The application as owner; the application's look as it was comes back after.
    const QPalette before = QApplication::palette();
    QWidget about;
    ScrivletTheme::followOwnersLook(about, *qApp);
    for (const Appearance look : {Appearance::Dark, Appearance::Light}) {
        QApplication::setPalette(ScrivletTheme::palette(look));
        EXPECT_EQ(ScrivletTheme::appearanceOf(about), look);
    }
    QApplication::setPalette(before);
}

TEST(ScrivletTheme, ThePalettesCarryTheKitsColoursAndQtsDisabledLook)
{
    for (const Appearance appearance : test::kAppearances) {
        const QPalette& palette = ScrivletTheme::palette(appearance);
        EXPECT_EQ(palette.color(QPalette::Window), Colors::page.resolve(appearance));
        EXPECT_EQ(palette.color(QPalette::WindowText), Colors::textPrimary.resolve(appearance));
        EXPECT_EQ(palette.color(QPalette::Base), Colors::input.resolve(appearance));
        const QColor enabled = palette.color(QPalette::Active, QPalette::ButtonText);
        const QColor disabled = palette.color(QPalette::Disabled, QPalette::ButtonText);
        // Disabled text lies between the text and the window colour.
        const int page = Colors::page.resolve(appearance).lightness();
        EXPECT_LT(std::abs(disabled.lightness() - page), std::abs(enabled.lightness() - page))
            << test::appearanceName(appearance).toStdString();
    }
}

TEST(Appearance, TheSettingAndTheDesktopChooseTheAppearance)
{
    using PA = PaletteAppearance;
    using DS = DesktopColorScheme;
    struct Case {
        std::optional<PA> setting;
        std::optional<DS> scheme;
        bool paletteIsDark;
        Appearance expected;
    };
    const Case cases[] = {
        {PA::Dark, DS::PreferLight, false, Appearance::Dark},
        {PA::Light, DS::PreferDark, true, Appearance::Light},
        {PA::System, DS::PreferDark, false, Appearance::Dark},
        {PA::System, DS::PreferLight, true, Appearance::Light},
        {PA::System, DS::NoPreference, true, Appearance::Dark},
        {PA::System, DS::NoPreference, false, Appearance::Light},
        {PA::System, std::nullopt, true, Appearance::Dark},
        {PA::System, std::nullopt, false, Appearance::Light},
        {std::nullopt, DS::PreferDark, false, Appearance::Dark},
        {std::nullopt, std::nullopt, false, Appearance::Light},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolveAppearance(c.setting, c.scheme, c.paletteIsDark), c.expected)
            << (c.setting ? PaletteAppearances::rawValue(*c.setting).toStdString() : "absent") << " scheme "
            << (c.scheme ? static_cast<int>(*c.scheme) : -1) << " dark palette " << c.paletteIsDark;
    }
}

// Every text of the kit reads at 4.5:1, every control outline at 3:1 and a
// disabled one at 2:1 against each background it is drawn on, in both
// appearances.
TEST(ScrivletTheme, TextsAndOutlinesKeepTheirContrastOnEveryBackground)
{
    struct Pair {
        std::string name;
        QColor foreground;
        QColor background;
        double minimum;
    };
    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const auto c = [appearance](const AdaptiveColor& color) { return color.resolve(appearance); };
        const QColor surface = c(Colors::surface);
        const std::pair<const char*, QColor> backgrounds[] = {
            {"page", c(Colors::page)},       {"sidebar", c(Colors::sidebar)},
            {"surface", surface},            {"elevated", c(Colors::elevated)},
            {"input", c(Colors::input)},     {"selected row", ScrivletTheme::blended(c(Colors::selectionWash), surface)},
        };
        const std::pair<const char*, AdaptiveColor> texts[] = {
            {"textPrimary", Colors::textPrimary}, {"textSecondary", Colors::textSecondary},
            {"textTertiary", Colors::textTertiary}, {"amberInk", Colors::amberInk},
            {"error", Colors::error},             {"success", Colors::success},
        };
        const std::pair<const char*, AdaptiveColor> outlines[] = {
            {"controlOutline", Colors::controlOutline}, {"focusRing", Colors::focusRing}};
        std::vector<Pair> pairs;
        for (const auto& [backgroundName, background] : backgrounds) {
            for (const auto& [name, color] : texts)
                pairs.push_back({std::string(name) + " on " + backgroundName, c(color), background, 4.5});
            for (const auto& [name, color] : outlines)
                pairs.push_back({std::string(name) + " on " + backgroundName, c(color), background, 3.0});
            // Dimmer, as a disabled control is, but still seen.
            pairs.push_back({"controlOutlineDisabled on " + std::string(backgroundName),
                             c(Colors::controlOutlineDisabled), background, 2.0});
        }
        const QPalette& palette = ScrivletTheme::palette(appearance);
        const auto role = [&palette](QPalette::ColorRole r) { return palette.color(QPalette::Active, r); };
        const Pair palettePairs[] = {
            {"Text on Base", role(QPalette::Text), role(QPalette::Base), 4.5},
            {"WindowText on Window", role(QPalette::WindowText), role(QPalette::Window), 4.5},
            {"ButtonText on Button", role(QPalette::ButtonText), role(QPalette::Button), 4.5},
            {"HighlightedText on Highlight", role(QPalette::HighlightedText), role(QPalette::Highlight), 4.5},
            {"PlaceholderText on Base", role(QPalette::PlaceholderText), role(QPalette::Base), 4.5},
            {"ToolTipText on ToolTipBase", role(QPalette::ToolTipText), role(QPalette::ToolTipBase), 4.5},
            {"Link on Window", role(QPalette::Link), role(QPalette::Window), 4.5},
            {"Link on Base", role(QPalette::Link), role(QPalette::Base), 4.5},
        };
        pairs.insert(pairs.end(), std::begin(palettePairs), std::end(palettePairs));
        for (const Pair& pair : pairs) {
            const double ratio = ScrivletTheme::contrastRatio(pair.foreground, pair.background);
            EXPECT_GE(ratio, pair.minimum) << (appearance == Appearance::Dark ? "dark " : "light ") << pair.name
                                           << " " << test::describe(pair.foreground).toStdString() << " on "
                                           << test::describe(pair.background).toStdString();
        }
    }
}

// The lines of an agent's row in Set Up Agents are captions, 10 to 12 pixels
// high, whose strokes are thinner than a pixel and drawn lighter than their
// colour: a colour at 4.5:1 read at 3.8:1 on screen. Each colour they are
// drawn in stands 5.6:1 off the row's fill by its value, so what is drawn
// still reads at 4.5:1, in both appearances.
TEST(ScrivletTheme, AnAgentRowsCaptionsReadOnItsFill)
{
    for (const Appearance appearance : test::kAppearances) {
        SCOPED_TRACE(test::appearanceName(appearance).toStdString());
        const auto c = [appearance](const AdaptiveColor& color) { return color.resolve(appearance); };
        const QColor row = ScrivletTheme::blended(c(Colors::agentRowFill), c(Colors::page));
        for (const auto& [name, color] :
             {std::pair{"textPrimary", Colors::textPrimary}, std::pair{"textSecondary", Colors::textSecondary},
              std::pair{"success", Colors::success}}) {
            const QColor text = ScrivletTheme::blended(c(color), row);
            EXPECT_GE(ScrivletTheme::contrastRatio(text, row), 5.6)
                << name << " " << test::describe(text).toStdString() << " on " << test::describe(row).toStdString();
        }
    }
}

// In both appearances the selected row of a list stands off every background
// a list lies on, at least as far as the dark appearance's accent wash does,
// and its text still reads at 4.5:1.
TEST(ScrivletTheme, ASelectedRowIsToldFromItsListAtAGlance)
{
    for (const Appearance appearance : test::kAppearances) {
        SCOPED_TRACE(test::appearanceName(appearance).toStdString());
        const auto c = [appearance](const AdaptiveColor& color) { return color.resolve(appearance); };
        const std::pair<const char*, AdaptiveColor> backgrounds[] = {
            {"page", Colors::page},         {"sidebar", Colors::sidebar}, {"surface", Colors::surface},
            {"elevated", Colors::elevated}, {"input", Colors::input},
        };
        for (const auto& [backgroundName, background] : backgrounds) {
            const QColor under = c(background);
            const QColor row = ScrivletTheme::blended(c(Colors::selectedRow), under);
            EXPECT_GE(ScrivletTheme::contrastRatio(row, under), 1.2)
                << "selected row on " << backgroundName << " " << test::describe(row).toStdString();
            for (const auto& [textName, text] : {std::pair{"textPrimary", Colors::textPrimary},
                                                 std::pair{"textSecondary", Colors::textSecondary}}) {
                EXPECT_GE(ScrivletTheme::contrastRatio(c(text), row), 4.5)
                    << textName << " on the selected row on " << backgroundName;
            }
            if (appearance == Appearance::Light) {
                // The light fill is ours: a hovered row is a step, never the
                // selection's look, and even the faintest text reads on it.
                // The dark one is the design's wash, marked by its outline.
                EXPECT_GT(ScrivletTheme::contrastRatio(row, under),
                          ScrivletTheme::contrastRatio(c(Colors::hover), under)) << backgroundName;
                EXPECT_GE(ScrivletTheme::contrastRatio(c(Colors::textTertiary), row), 4.5)
                    << "textTertiary on the selected row on " << backgroundName;
            }
        }
    }
}

// A scroll bar's thumb is its stronger piece: 3:1 against its track on every
// background, lighter than the track in the dark appearance and darker in
// the light one, and stronger still while hovered or dragged.
TEST(ScrivletTheme, AScrollBarsThumbIsItsStrongerPiece)
{
    for (const Appearance appearance : test::kAppearances) {
        SCOPED_TRACE(test::appearanceName(appearance).toStdString());
        const auto c = [appearance](const AdaptiveColor& color) { return color.resolve(appearance); };
        for (const AdaptiveColor& background :
             {Colors::page, Colors::sidebar, Colors::surface, Colors::elevated, Colors::input}) {
            const QColor track = ScrivletTheme::blended(c(Colors::scrollTrack), c(background));
            const QColor thumb = ScrivletTheme::blended(c(Colors::scrollThumb), track);
            const QColor active = ScrivletTheme::blended(c(Colors::scrollThumbActive), track);
            EXPECT_GE(ScrivletTheme::contrastRatio(thumb, track), 3.0) << test::describe(track).toStdString();
            EXPECT_GT(ScrivletTheme::contrastRatio(active, track), ScrivletTheme::contrastRatio(thumb, track));
            if (appearance == Appearance::Dark) {
                EXPECT_GT(thumb.lightness(), track.lightness());
            } else {
                EXPECT_LT(thumb.lightness(), track.lightness());
            }
        }
    }
}

TEST(ScrivletTheme, ContrastRatioFollowsTheWcagFormula)
{
    EXPECT_NEAR(ScrivletTheme::contrastRatio(Qt::black, Qt::white), 21.0, 1e-6);
    EXPECT_NEAR(ScrivletTheme::contrastRatio(Qt::white, Qt::white), 1.0, 1e-6);
    // #767676 on white is the classic 4.54:1.
    EXPECT_NEAR(ScrivletTheme::contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
    // A half-transparent black over white is the grey it blends to.
    EXPECT_NEAR(ScrivletTheme::contrastRatio(QColor(0, 0, 0, 128), Qt::white),
                ScrivletTheme::contrastRatio(QColor(127, 127, 127), Qt::white), 0.05);
}

TEST(SystemColorScheme, ReadsThePortalsAnswerInEitherWrapping)
{
    const QVariant one = QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u)));
    const QVariant twice = QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(2u)))));
    EXPECT_EQ(SystemColorScheme::schemeFromReply(one), DesktopColorScheme::PreferDark);
    EXPECT_EQ(SystemColorScheme::schemeFromReply(twice), DesktopColorScheme::PreferLight);
    EXPECT_EQ(SystemColorScheme::schemeFromReply(QVariant(0u)), DesktopColorScheme::NoPreference);
    // Values the portal does not define, and other types, give no answer.
    EXPECT_EQ(SystemColorScheme::schemeFromReply(QVariant(7u)), std::nullopt);
    EXPECT_EQ(SystemColorScheme::schemeFromReply(QVariant(1)), std::nullopt);
    EXPECT_EQ(SystemColorScheme::schemeFromReply(QVariant(QStringLiteral("dark"))), std::nullopt);
}

TEST(SystemColorScheme, WithoutASessionBusThereIsNoAnswer)
{
    const SystemColorScheme scheme(QDBusConnection(QStringLiteral("no such connection")), 100);
    EXPECT_EQ(scheme.scheme(), std::nullopt);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
