/*
 * Checks the workspace widgets by what can be measured from outside: the look a button style
 * returns, drawn pixels, geometry, signals and scroll positions. Where layout or visibility
 * matters, a test builds its widgets first, shows or renders them and drains the posted events,
 * and reads sizes and positions only after that. Whether widgets move is a setting shared through
 * Motion, so the tests that depend on it declare a ReducedMotion ahead of the widgets. The
 * scrolling tests put a form or an editor into a QScrollArea, give it the focus before showing it,
 * and compare positions in the viewport's coordinates once the line has been revealed.
 */
#include "components/FocusRing.h"
#include "components/Motion.h"
#include "components/StyledButton.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/workspace/WorkspaceViews.h"

#include "components/KitTesting.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

namespace Colors = ScrivletWorkspaceTheme::Colors;

// Reduce motion as the desktop would set it, for the widgets created meanwhile.
class ReducedMotion {
public:
    // The old value is read in the initialiser, before the body sets the new one. The destructor
    // puts it back even when a failed ASSERT leaves the test early, and nested guards unwind in
    // reverse order.
    explicit ReducedMotion(bool on) : saved_(Motion::reduceMotion()) { Motion::setReduceMotion(on); }
    ~ReducedMotion() { Motion::setReduceMotion(saved_); }

private:
    bool saved_;
};

// The new layout has no parent until addLayout hands it to the column, which owns it from then on.
// Widgets added to the row are adopted by the window the same way, so callers delete neither.
QHBoxLayout* row(test::KitWindow& kit)
{
    auto* layout = new QHBoxLayout;
    layout->setSpacing(10);
    kit.column().addLayout(layout);
    return layout;
}

// The caller names only Style; the remaining arguments are deduced and go to its constructor. With
// AccentOutlineButtonStyle and Colors::accentInk as the last argument, the style is made from that
// colour; with no extra arguments it is made by its default constructor. The layout adopts the
// button, so the returned pointer is not to be deleted.
template <typename Style, typename... Args>
StyledButton* button(QHBoxLayout* row, const QString& title, bool enabled, Args... args)
{
    auto* b = new StyledButton(title, std::make_unique<Style>(args...));
    b->setEnabled(enabled);
    row->addWidget(b);
    return b;
}

// The opacity scales the alpha the resolved colour already has and does not replace it. An opaque
// colour at 0.6 comes out with alpha 153 of 255; one already at half would end at 0.3.
QColor at(const AdaptiveColor& color, Appearance appearance, double opacity = 1.0)
{
    QColor c = color.resolve(appearance);
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

// Each row of the table is one state of one style. A new style is made for it, asked for its look
// in that state and appearance, and compared only in the parts the row fills in.
TEST(WorkspaceButtonStyles, EachStateHasItsLook)
{
    struct Case {
        const char* what;
        // A factory, so that no case shares a style with another. std::function turns the lambda's
        // pointer to the derived style into one to ButtonStyle.
        std::function<std::unique_ptr<ButtonStyle>()> style;
        ButtonState state;
        Appearance appearance;
        // An empty optional leaves that part of the look unchecked: "neon pressed" gives neither
        // fill nor border, so only its opacity of 0.8 is compared.
        std::optional<QColor> fill;
        std::optional<QColor> border;
        std::optional<double> opacity;
    };
    const auto neon = [] { return std::make_unique<NeonButtonStyle>(); };
    const auto surface = [] { return std::make_unique<SurfaceButtonStyle>(); };
    const auto ghost = [] { return std::make_unique<GhostButtonStyle>(); };
    const auto outline = [] { return std::make_unique<AccentOutlineButtonStyle>(Colors::signal); };
    const auto L = Appearance::Light;
    const auto D = Appearance::Dark;
    // Qt::transparent is black with alpha 0, and the comparison takes in all four channels, so a
    // fully transparent white would not match it.
    const QColor clear(Qt::transparent);
    const Case cases[] = {
        {"neon disabled", neon, {false, false, false}, D, at(Colors::accentFill, D), at(Colors::accentFill, D, 0.6),
         0.6},
        {"neon pressed", neon, {true, false, true}, L, {}, {}, 0.8},
        {"surface hovered", surface, {true, true, false}, D, at(Colors::elevated, D), at(Colors::fg4, D), 1.0},
        {"surface at rest", surface, {true, false, false}, L, at(Colors::surface, L), {}, 1.0},
        {"surface disabled", surface, {false, false, false}, L, {}, {}, 0.5},
        {"ghost pressed", ghost, {true, true, true}, D, clear, clear, 0.7},
        {"outline hovered", outline, {true, true, false}, L, at(Colors::signal, L, 0.1), at(Colors::signal, L, 0.4),
         1.0},
        {"outline pressed", outline, {true, false, true}, D, clear, {}, 0.8},
    };
    for (const Case& c : cases) {
        // The palette has to belong to the same appearance as the one passed beside it, or colours
        // taken from the palette would be those of the other look.
        const ButtonLook look = c.style()->look(c.state, c.appearance, ScrivletTheme::palette(c.appearance));
        if (c.fill) {
            // rgba() packs each colour into 8 bits a channel, so tiny differences left by the
            // floating-point alpha do not fail the comparison.
            EXPECT_EQ(look.fill.rgba(), c.fill->rgba()) << c.what;
        }
        if (c.border) {
            EXPECT_EQ(look.border.rgba(), c.border->rgba()) << c.what;
        }
        if (c.opacity) {
            EXPECT_DOUBLE_EQ(look.opacity, *c.opacity) << c.what;
        }
    }
}

TEST(WorkspaceButtonStyles, GhostAndOutlineShowQtsDisabledLook)
{
    const QPalette& palette = ScrivletTheme::palette(Appearance::Dark);
    const std::unique_ptr<ButtonStyle> styles[] = {
        std::make_unique<GhostButtonStyle>(),
        std::make_unique<AccentOutlineButtonStyle>(Colors::accentInk),
    };
    for (const auto& style : styles) {
        const ButtonLook enabled = style->look({true, true, false}, Appearance::Dark, palette);
        // Hover stays set while the button is disabled, so that the only difference from the look
        // above is the enabled flag. A hover fill that still showed here would fail the alpha
        // check.
        const ButtonLook disabled = style->look({false, true, false}, Appearance::Dark, palette);
        EXPECT_EQ(disabled.label, palette.color(QPalette::Disabled, QPalette::ButtonText));
        EXPECT_NE(enabled.label, disabled.label);
        EXPECT_EQ(disabled.fill.alpha(), 0);
    }
}

TEST(NeonToggle, AClickAnywhereInItOrSpaceTogglesTheValue)
{
    // Declared before the window, so it is destroyed after it: the widgets live their whole life
    // under the one setting.
    const ReducedMotion still(true);
    test::KitWindow kit(Appearance::Dark);
    auto* toggle = kit.add(new NeonToggle(false), Qt::AlignLeft);
    kit.window().show();
    test::drainPostedEvents();
    QSignalSpy toggled(toggle, &QAbstractButton::toggled);

    // The first and last pixels of a switch 36 wide and 20 high. The points lie outside the knob,
    // and at the very corners of the widget, so the whole rectangle has to take the click, not
    // just the painted shape.
    for (const QPoint corner : {QPoint(0, 0), QPoint(35, 19), QPoint(35, 0), QPoint(0, 19)}) {
        const bool before = toggle->isOn();
        QTest::mouseClick(toggle, Qt::LeftButton, {}, corner);
        EXPECT_NE(toggle->isOn(), before) << corner.x() << "," << corner.y();
    }
    EXPECT_EQ(toggled.count(), 4);

    // Four clicks from off have brought the switch back to off, so the first press of Space must
    // turn it on and the second off.
    toggle->setFocus(Qt::TabFocusReason);
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_TRUE(toggle->isOn());
    // Without animation the knob is at the trailing end at once, 2 points in.
    EXPECT_FALSE(toggle->isAnimating());
    // The knob starts at 18 and is 16 wide, which leaves 2 of the 36 points at the trailing end.
    // Off, it starts at 2 instead, as checked below.
    EXPECT_EQ(toggle->knobRect(), QRectF(18, 2, 16, 16));
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_EQ(toggle->knobRect(), QRectF(2, 2, 16, 16));
}

// Off, on the cards it stands on (Task Defaults, Compare's "differences"),
// its track's edge and its knob each read at 3:1 at least, in both looks.
TEST(NeonToggle, AnOffSwitchStandsOutFromTheCard)
{
    const ReducedMotion still(true);
    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        for (const AdaptiveColor card : {Colors::depth, Colors::surface}) {
            // The switch has no parent here, so it is a window of its own and can be given the
            // appearance directly. No layout sizes it either, hence the resize to its hint.
            NeonToggle toggle(false);
            ScrivletTheme::applyToWindow(toggle, appearance);
            toggle.resize(toggle.sizeHint());
            const QColor background = card.resolve(appearance);
            QImage image(toggle.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(background);
            // DrawChildren alone leaves out the window background, which the default flags would
            // paint over the card's colour. What the switch does not cover therefore still shows
            // the card.
            toggle.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            // Halfway along the top row, clear of the rounded ends, where the track's edge runs.
            // The image was filled first, so the pixel holds the edge as blended over the card,
            // which is the colour the eye compares.
            const QColor edge = image.pixelColor(18, 0);
            const QColor knob = image.pixelColor(toggle.knobRect().center().toPoint());
            SCOPED_TRACE(test::appearanceName(appearance).toStdString() + " on " + background.name().toStdString());
            EXPECT_GE(ScrivletTheme::contrastRatio(edge, background), 3.0) << edge.name().toStdString();
            EXPECT_GE(ScrivletTheme::contrastRatio(knob, background), 3.0) << knob.name().toStdString();
        }
    }
}

TEST(NeonToggle, WithMotionTheKnobSlides)
{
    const ReducedMotion moving(false);
    test::KitWindow kit(Appearance::Light);
    auto* toggle = kit.add(new NeonToggle(false), Qt::AlignLeft);
    kit.window().show();
    test::drainPostedEvents();
    // Without a point the click lands in the middle of the widget. The checks follow at once,
    // before the event loop has carried the animation to its end: the value is already on while
    // the knob is still short of 1.0.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle->isOn());
    EXPECT_TRUE(toggle->isAnimating());
    EXPECT_LT(toggle->knobPosition(), 1.0);
}

// Being shown is what starts these widgets otherwise, so they are shown here as well. Each must
// then rest in a look that can be read: bars at 0.7, spinner upright, caret fully opaque.
TEST(WorkspaceIndicators, ReduceMotionKeepsThemStill)
{
    const ReducedMotion still(true);
    test::KitWindow kit(Appearance::Dark);
    auto* bars = kit.add(new ShimmerBars);
    auto* spinner = kit.add(new NeonSpinner);
    auto* caret = kit.add(new StreamingCaret);
    kit.window().show();
    test::drainPostedEvents();
    EXPECT_FALSE(bars->isAnimating());
    EXPECT_DOUBLE_EQ(bars->barOpacity(), 0.7);
    EXPECT_FALSE(spinner->isAnimating());
    EXPECT_DOUBLE_EQ(spinner->angle(), 0.0);
    EXPECT_FALSE(caret->isAnimating());
    EXPECT_DOUBLE_EQ(caret->caretOpacity(), 1.0);
}

TEST(WorkspaceIndicators, ShownTheyAnimateAndHiddenTheyStop)
{
    const ReducedMotion moving(false);
    test::KitWindow kit(Appearance::Light);
    auto* bars = kit.add(new ShimmerBars);
    auto* spinner = kit.add(new NeonSpinner);
    auto* caret = kit.add(new StreamingCaret);
    // Not shown yet: in their first state.
    EXPECT_DOUBLE_EQ(bars->barOpacity(), 0.35);
    // Motion is allowed, but a widget that has not been shown must not run yet.
    EXPECT_FALSE(spinner->isRotating());
    kit.window().show();
    test::drainPostedEvents();
    EXPECT_TRUE(bars->isAnimating());
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_TRUE(caret->isAnimating());
    // Turning reduce motion on while shown stops them in their still look.
    spinner->setReduceMotion(true);
    // Only the spinner was told to stop. The bars and the caret are left alone, so that hiding the
    // window below is what ends their animation.
    EXPECT_FALSE(spinner->isAnimating());
    EXPECT_DOUBLE_EQ(spinner->angle(), 0.0);
    // Qt delivers the hide events to the children inside this call, so the checks need no draining
    // of events first.
    kit.window().hide();
    EXPECT_FALSE(bars->isAnimating());
    EXPECT_FALSE(caret->isAnimating());
}

TEST(ShimmerBars, ThreeBarsAndTheLabelTwelvePointsBelowThem)
{
    const ReducedMotion still(true);
    test::KitWindow kit(Appearance::Light);
    auto* plain = kit.add(new ShimmerBars);
    auto* labelled = kit.add(new ShimmerBars(QStringLiteral("Loading prompts…")));
    // Rendering lays the column out, and only then do the bars have the width that the fractions
    // below are taken of.
    kit.render(QStringLiteral("shimmer-bars"), Appearance::Light, QSize(300, 200));

    const QList<QRectF> bars = plain->barRects();
    // ASSERT, because the lines below index the list and must not run on a shorter one.
    ASSERT_EQ(bars.size(), 3);
    EXPECT_DOUBLE_EQ(bars[0].width(), plain->width());
    // The shorter bars follow the widget's width: at 300 points they would be 258 and 186 wide.
    EXPECT_NEAR(bars[1].width(), plain->width() * 0.86, 0.01);
    EXPECT_NEAR(bars[2].width(), plain->width() * 0.62, 0.01);
    EXPECT_EQ(plain->label(), nullptr);
    EXPECT_EQ(plain->height(), 49);

    ASSERT_NE(labelled->label(), nullptr);
    // The bars are QRectF, whose bottom() is y plus height. For a QRect it would be one less, and
    // the sum would be a point off.
    EXPECT_EQ(labelled->label()->y(), labelled->barRects().last().bottom() + 12);
}

TEST(PillBadge, ALongTextStaysOnOneLineAtItsIdealWidth)
{
    test::KitWindow kit(Appearance::Dark);
    const QString text = QStringLiteral("A rather long badge text that could wrap in a narrow window");
    auto* badge = kit.add(new PillBadge(text, Colors::signal), Qt::AlignLeft);
    // The window is far narrower than the text, so a badge that gave way to it would have to wrap
    // or shrink.
    kit.render(QStringLiteral("pill-badge-narrow"), Appearance::Dark, QSize(120, 60));
    const QFontMetricsF metrics(ScrivletWorkspaceTheme::Fonts::labelSmall());
    // The width is a lower bound, so rounding up to whole points passes. The height is an upper
    // one: a second line would add another metrics.height() and go well past the 7 points allowed.
    EXPECT_GE(badge->width(), metrics.horizontalAdvance(text) + 18);
    EXPECT_LE(badge->height(), metrics.height() + 7);
}

TEST(GlassCard, TakesTheContentsPlaceInItsLayout)
{
    test::KitWindow kit(Appearance::Light);
    auto* before = kit.add(new KitText(QStringLiteral("before"), Font::lpBody(), Colors::fg1));
    auto* content = kit.add(new KitText(QStringLiteral("content"), Font::lpBody(), Colors::fg1));
    auto* after = kit.add(new KitText(QStringLiteral("after"), Font::lpBody(), Colors::fg1));
    // The content must already stand in a layout, since the card takes over its position there. A
    // card merely appended would end up at index 2, with "after" moved up to 1.
    GlassCard* card = glassCard(content, Colors::glassBorder, 6);
    EXPECT_EQ(content->parentWidget(), card);
    EXPECT_EQ(kit.column().indexOf(before), 0);
    EXPECT_EQ(kit.column().indexOf(card), 1);
    EXPECT_EQ(kit.column().indexOf(after), 2);
}

// A form in a scroll area, as a sheet lays it out: a field near its top, a
// gap, the line a save answers with, and more form below.
class FormWithAnswer {
public:
    // From top to bottom the page holds 60 points of space, the box with the field, the gap, the
    // answer of 40 and another 600. The last part makes the page taller than the views used here,
    // so there is always somewhere to scroll.
    explicit FormWithAnswer(int gap)
    {
        // The page then follows its layout's height, so changing one of the spaces later lengthens
        // the form and does not squeeze it.
        area_.setWidgetResizable(true);
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        // With no margins or spacing, distances on the page are plain sums of the heights given
        // here.
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        above_ = addSpace(*column, 60);
        box_ = new QWidget;
        auto* boxColumn = new QVBoxLayout(box_);
        // The margin makes the box larger than its field, so a test can tell whether the one or
        // the other was brought into view.
        boxColumn->setContentsMargins(6, 6, 6, 6);
        field_ = new QLineEdit;
        boxColumn->addWidget(field_);
        column->addWidget(box_);
        between_ = addSpace(*column, gap);
        answer_ = new QWidget;
        answer_->setFixedHeight(40);
        column->addWidget(answer_);
        addSpace(*column, 600);
        area_.setWidget(page);
        area_.resize(300, 400);
    }

    QScrollArea& area() { return area_; }
    QLineEdit& field() { return *field_; }
    QWidget& box() { return *box_; }
    QWidget& answer() { return *answer_; }
    // The room above the field and the room between it and the answer.
    QWidget& above() { return *above_; }
    QWidget& between() { return *between_; }

    // Sized before it is shown, so the first layout already has the final height, and drained
    // afterwards because positions are not settled until the posted layout work has run.
    void show(int viewHeight)
    {
        area_.resize(300, viewHeight);
        area_.show();
        test::drainPostedEvents();
    }

    // Whether all of `widget`, and `room` points above and below it, lie in
    // the view's height (the form never scrolls sideways).
    bool inView(const QWidget& widget, int room = 0) const
    {
        // Negative once the widget, with its room, begins above the view. At y 10 with height 30
        // and room 4, top is 6 and the lower end 6 + 30 + 8 = 44, which must not exceed the
        // viewport's height.
        const int top = widget.mapTo(area_.viewport(), QPoint()).y() - room;
        return top >= 0 && top + widget.height() + 2 * room <= area_.viewport()->height();
    }

    // Explains a failed check: "10+30 in a view 200" is a widget 30 high that starts 10 below the
    // view's upper edge.
    std::string where(const QWidget& widget) const
    {
        return std::to_string(widget.mapTo(area_.viewport(), QPoint()).y()) + "+" +
               std::to_string(widget.height()) + " in a view " + std::to_string(area_.viewport()->height());
    }

private:
    // A widget and not a spacer item, so that a test can change the height later through above()
    // or between().
    static QWidget* addSpace(QVBoxLayout& column, int height)
    {
        auto* space = new QWidget;
        space->setFixedHeight(height);
        column.addWidget(space);
        return space;
    }

    QScrollArea area_;
    // These widgets belong to the page, which belongs to area_, so they go when it does and are
    // not deleted here.
    QWidget* above_;
    QWidget* between_;
    QWidget* box_;
    QLineEdit* field_;
    QWidget* answer_;
};

// A line that comes into view shows beside the control with the keys where
// both fit; where they do not, the keys stay whole in view, typing never
// goes into a control out of sight. Keys outside the area leave the line
// free to come into view alone.
TEST(RevealBesideKeys, ShowsTheLineBesideTheKeysAndTheKeysWinWhereBothDoNotFit)
{
    struct Case {
        const char* name;
        int viewHeight;
        bool keysInArea;
        bool answerShows;
    };
    // From the field's lower edge to the answer's it is 6 + 250 + 40 = 296 points. That is more
    // than a view of 200 before the field is counted, and leaves about 100 for the field in one of
    // 400.
    const Case cases[] = {
        {"both fit", 400, true, true},
        {"too short for both", 200, true, false},
        {"the keys elsewhere", 200, false, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        FormWithAnswer form(250);
        if (row.keysInArea) {
            // Set before the window is shown: Qt remembers the field as the window's focus widget
            // and gives it the keys once the window is active.
            form.field().setFocus();
        } else {
            // Otherwise Qt might hand the field the keys by itself when the window becomes active,
            // and the case would no longer be about keys elsewhere.
            form.field().setFocusPolicy(Qt::NoFocus);
        }
        form.show(row.viewHeight);
        revealBesideKeys(form.answer());
        EXPECT_EQ(form.inView(form.answer()), row.answerShows) << form.where(form.answer());
        if (row.keysInArea) {
            // The extra room on both sides means that a field flush with the view's edge, with no
            // space for its ring, does not count as shown.
            EXPECT_TRUE(form.inView(form.field(), FocusRing::kRoom)) << form.where(form.field());
        } else {
            EXPECT_FALSE(form.inView(form.field())) << "scrolled no further than the line";
        }
    }
}

// The keys in a field inside a box that hands them on and draws their ring
// round itself: the box is what shows whole. A held line keeps the keys in
// view as what is above them grows.
TEST(HoldInView, KeepsTheBoxWithTheKeysWholeAsThePageChangesHeight)
{
    FormWithAnswer form(150);
    // Focus given to the box goes on to the field, which marks the box as the control to show. The
    // check below therefore measures the box, not the field inside it.
    form.box().setFocusProxy(&form.field());
    form.field().setFocus();
    form.show(300);
    // At this point the box, the gap of 150 and the answer of 40 fit a view of 300 together, so
    // both must show.
    holdInView(form.answer());
    test::drainPostedEvents();
    EXPECT_TRUE(form.inView(form.box(), FocusRing::kRoom)) << form.where(form.box());
    EXPECT_TRUE(form.inView(form.answer())) << form.where(form.answer());

    // Lines added above the field and between it and the answer, as the form
    // fills in after the save: the two no longer fit together, and the keys
    // stay in view.
    form.above().setFixedHeight(200);
    // The gap alone is now higher than the view of 300, so the box and the answer cannot both be
    // in it, wherever the form is scrolled.
    form.between().setFixedHeight(400);
    test::drainPostedEvents();
    // A second pass handles what the first may have left in the queue, such as work posted while
    // the page was laid out anew.
    test::drainPostedEvents();
    EXPECT_TRUE(form.inView(form.box(), FocusRing::kRoom)) << form.where(form.box());
    EXPECT_FALSE(form.inView(form.answer())) << form.where(form.answer());
}

// An editor taller than the view keeps its caret in view, not its top.
TEST(RevealBesideKeys, AnEditorTallerThanTheViewKeepsItsCaretInView)
{
    QScrollArea area;
    area.setWidgetResizable(true);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* editor = new QPlainTextEdit(QStringLiteral("line\n").repeated(60));
    // At 500 points the editor can never be whole in a view of 200, so the caret has to decide
    // which part of it shows.
    editor->setFixedHeight(500);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(editor);
    auto* answer = new QWidget;
    answer->setFixedHeight(30);
    column->addWidget(answer);
    area.setWidget(page);
    area.resize(300, 200);
    editor->setFocus();
    // The caret two lines down, far above the line revealed below the editor.
    QTextCursor caret = editor->textCursor();
    // Each line takes 5 positions, its end included, so position 10 is the start of the third
    // line.
    caret.setPosition(static_cast<int>(QStringLiteral("line\n").size() * 2));
    // textCursor() returned a copy; the editor's own caret moves only when the copy is set back.
    editor->setTextCursor(caret);
    area.show();
    test::drainPostedEvents();
    revealBesideKeys(*answer);
    // cursorRect() is in the coordinates of the editor's viewport and has to be moved into those
    // of the area's viewport before the two can be compared.
    const QRect shown = editor->cursorRect().translated(editor->viewport()->mapTo(area.viewport(), QPoint()));
    EXPECT_TRUE(area.viewport()->rect().contains(shown)) << shown.y() << " in a view " << area.viewport()->height();
}

// Copied from a kept picture, the bar looks as the style draws a plain one in
// the same place, and follows every move and change of range.
TEST(WorkspaceScrollBar, LooksAsThePlainBarAtEveryPosition)
{
    // Draws the bar alone on a transparent ground, without a window background, so two pictures
    // are equal only if the bars were painted alike.
    const auto picture = [](QScrollBar& bar) {
        QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        bar.render(&image, {}, {}, QWidget::DrawChildren);
        return image;
    };
    struct Case {
        const char* name;
        Qt::Orientation orientation;
        QSize size;
        int maximum;
        int value;
    };
    // The second row repeats the first, to show that a new bar in the same state looks the same.
    // The later ones change the value, the range, the length and the orientation.
    const Case cases[] = {
        {"top", Qt::Vertical, {14, 320}, 6'000, 0},
        {"again at the top", Qt::Vertical, {14, 320}, 6'000, 0},
        {"moved", Qt::Vertical, {14, 320}, 6'000, 2'500},
        {"end", Qt::Vertical, {14, 320}, 6'000, 6'000},
        {"longer range", Qt::Vertical, {14, 320}, 60'000, 2'500},
        {"shorter bar", Qt::Vertical, {14, 120}, 60'000, 2'500},
        {"across", Qt::Horizontal, {300, 14}, 900, 300},
    };
    QImage previous;
    for (const Case& each : cases) {
        WorkspaceScrollBar kept(each.orientation);
        QScrollBar plain(each.orientation);
        // Both bars go through the same calls, so a difference in the pictures can come only from
        // the class. The cast gives the list a single element type.
        for (QScrollBar* bar : {static_cast<QScrollBar*>(&kept), &plain}) {
            bar->resize(each.size);
            // The range comes before the value, because a scroll bar clamps its value to the
            // range: 2'500 set against Qt's default maximum of 99 would stay at 99.
            bar->setRange(0, each.maximum);
            bar->setPageStep(each.size.height());
            bar->setValue(each.value);
        }
        const QImage shown = picture(kept);
        EXPECT_EQ(shown, picture(plain)) << each.name;
        // Proves that the rows really look different, since equality with the plain bar would also
        // hold if nothing moved. The first row has nothing before it, a change of size differs
        // anyway, and the repeated row is meant to match. std::string makes the comparison one of
        // text, not of pointers.
        if (!previous.isNull() && previous.size() == shown.size() && std::string(each.name) != "again at the top") {
            EXPECT_NE(shown, previous) << each.name << " shows what it did before";
        }
        previous = shown;
    }
}

TEST(WorkspaceEmptyState, ItsButtonRunsTheAction)
{
    // Declared before the window, because the action kept by the widget refers to it and must not
    // outlive it.
    int runs = 0;
    test::KitWindow kit(Appearance::Dark);
    auto* empty = kit.add(new WorkspaceEmptyState(QStringLiteral("No tests yet"), QStringLiteral("Add a case."),
                                                  QStringLiteral("Add Test"), [&runs] { ++runs; }));
    kit.window().show();
    test::drainPostedEvents();
    QTest::mouseClick(empty->button(), Qt::LeftButton);
    EXPECT_EQ(runs, 1);
}

TEST(WorkspaceKit, Renders)
{
    const ReducedMotion still(true);  // still pictures
    for (const Appearance appearance : test::kAppearances) {
        // A new window for each appearance, so nothing drawn or laid out in one look carries over
        // to the next.
        test::KitWindow kit(appearance, 20);
        kit.add(new WorkspaceScreenHeader(QStringLiteral("Split Tests"),
                                          QStringLiteral("Compare two prompts on the same task.")));
        QHBoxLayout* badges = row(kit);
        badges->addWidget(new PillBadge(QStringLiteral("RUNNING"), Colors::accentInk));
        badges->addWidget(new PillBadge(QStringLiteral("PASSED"), Colors::signal));
        badges->addWidget(new PillBadge(QStringLiteral("FAILED"), Colors::error));
        badges->addWidget(new OutlineTag(QStringLiteral("claude-code")));
        badges->addWidget(new ProviderDot(Colors::fg2));
        badges->addWidget(new ProviderDot(Colors::signal, true));
        // The stretch takes up the rest of the row, so the badges are not spread or widened to
        // fill it.
        badges->addStretch(1);
        QHBoxLayout* buttons = row(kit);
        button<NeonButtonStyle>(buttons, QStringLiteral("Run"), true);
        button<NeonButtonStyle>(buttons, QStringLiteral("Off"), false);
        button<SurfaceButtonStyle>(buttons, QStringLiteral("Surface"), true);
        button<SurfaceButtonStyle>(buttons, QStringLiteral("Off"), false);
        button<GhostButtonStyle>(buttons, QStringLiteral("Ghost"), true);
        button<AccentOutlineButtonStyle>(buttons, QStringLiteral("Outline"), true, Colors::accentInk);
        buttons->addStretch(1);
        QHBoxLayout* indicators = row(kit);
        indicators->addWidget(new NeonToggle(true));
        indicators->addWidget(new NeonToggle(false));
        indicators->addWidget(new NeonSpinner);
        indicators->addWidget(new StreamingCaret);
        indicators->addStretch(1);
        kit.add(new ShimmerBars(QStringLiteral("Loading the library…")));
        auto* cardContent = new KitText(QStringLiteral("A glass card holding plain <i>text</i>."),
                                        ScrivletWorkspaceTheme::Fonts::bodyMedium(), Colors::fg1);
        kit.add(cardContent);
        // Only after the content has been added to the column, as the card takes its place there.
        // The margins are then set on the card's own layout.
        glassCard(cardContent, Colors::glassBorder, 6)->layout()->setContentsMargins(12, 10, 12, 10);
        kit.add(new InfoCallout(QStringLiteral(
            "Runs use the agent tools installed on this computer.\nNothing leaves it except what they send.")));
        kit.add(new WorkspaceEmptyState(QStringLiteral("No saved prompts"),
                                        QStringLiteral("Save a prompt from the palette or start one here."),
                                        QStringLiteral("New Prompt"), [] {}));
        const QImage image = kit.render(QStringLiteral("workspace-kit"), appearance, QSize(520, 620));
        // The only assertion on the picture: a pixel by the corner, away from the widgets, has the
        // window's ground colour for this appearance. For the rest it is enough that everything
        // can be built and rendered together.
        EXPECT_EQ(image.pixelColor(1, 1), Colors::void_.resolve(appearance));
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
