/*
 * Checks a text block that splits its text into paragraphs, wraps them to a width and keeps that
 * layout for later use. Most expectations come from a second, freshly built block or from the
 * height of a block holding a single "x", so they hold for whatever font the machine supplies.
 * Keys and mouse events are sent to the widget itself, and positions are offsets into the text as
 * it was given, with both characters of a CR LF counted. Painting is judged by rendering into
 * transparent pictures and looking for ink.
 */
#include "components/SelectableTextBlock.h"

#include "components/ScrivletTheme.h"

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QRegion>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

QFont blockFont()
{
    // Sized in pixels, so the size does not follow the screen's resolution. The mouse test
    // measures with this same font, and its points would miss their letters if the two differed.
    QFont font;
    font.setPixelSize(13);
    return font;
}

std::unique_ptr<SelectableTextBlock> block(const QString& text, double spacing = 0)
{
    auto made = std::make_unique<SelectableTextBlock>(text, blockFont(), ScrivletTheme::Colors::textPrimary);
    made->setExtraLineSpacing(spacing);
    return made;
}

const QString kProse =
    QStringLiteral("A sentence of an answer that is long enough to wrap at a narrow width. ").repeated(4);

// Lines are kept from one width to the next; whatever was kept must measure
// exactly as a fresh layout at the new width does.
TEST(SelectableTextBlock, HeightAtEveryWidthIsWhatAFreshLayoutMeasures)
{
    const QString text = QStringLiteral("short line\n") + kProse + QStringLiteral("\r\nanother short line\n") + kProse;
    auto kept = block(text, 4);
    // The widths go both up and down, and 160 comes twice, first after 700 and then after 240, so
    // lines kept from a wider and from a narrower layout are both put to use.
    for (const int width : {700, 160, 900, 240, 160, 2000, 300}) {
        EXPECT_EQ(kept->heightForWidth(width), block(text, 4)->heightForWidth(width)) << "width " << width;
    }
    // Without any wrapping the heights could agree at each width and prove nothing.
    EXPECT_GT(kept->heightForWidth(160), kept->heightForWidth(900)) << "prose wraps when narrow";
}

// Every kind of line break starts a line, U+2028 included, and the extra
// spacing lies between lines only.
TEST(SelectableTextBlock, EveryLineBreakMakesOneLineWithTheSpacingBetweenLines)
{
    // One line's height, measured where a single letter cannot wrap.
    const double line = block(QStringLiteral("x"))->heightForWidth(400);
    struct Case {
        const char* name;
        QString text;
        int lines;
    };
    const Case cases[] = {
        {"one line", QStringLiteral("one"), 1},
        {"LF", QStringLiteral("one\ntwo"), 2},
        {"CR LF is one break", QStringLiteral("one\r\ntwo"), 2},
        {"lone CR", QStringLiteral("one\rtwo"), 2},
        {"paragraph separator", QStringLiteral("one") + QChar(0x2029) + QStringLiteral("two"), 2},
        {"line separator", QStringLiteral("one") + QChar(0x2028) + QStringLiteral("two"), 2},
        {"a trailing break shows an empty line", QStringLiteral("one\n"), 2},
        {"empty lines kept", QStringLiteral("\n\n"), 3},
        {"empty text", QString(), 1},
    };
    for (const Case& c : cases) {
        for (const double spacing : {0.0, 4.0}) {
            // There is one gap fewer than there are lines: three lines with a spacing of 4 take
            // three line heights and 8 more. The sum is rounded up because a widget's height is a
            // whole number.
            const int expected = static_cast<int>(std::ceil(c.lines * line + (c.lines - 1) * spacing));
            EXPECT_EQ(block(c.text, spacing)->heightForWidth(400), expected) << c.name << ", spacing " << spacing;
        }
    }
}

// What is copied is the text as it was given, line breaks and all; the
// cursor never stops inside a CR LF.
TEST(SelectableTextBlock, KeysSelectAndCopyTheExactText)
{
    const QString text = QStringLiteral("first line\r\nsecond \u00E9\u0301 line\n\nlast");
    auto view = block(text);
    view->resize(400, view->heightForWidth(400));
    // Emptied first, so a text left by an earlier copy cannot pass for this one.
    QApplication::clipboard()->clear();

    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), text);

    struct Case {
        const char* name;
        // Counted in UTF-16 units: the CR is at 10, the LF at 11 and the second line starts at 12.
        // The accented letter takes 19 and 20, being a letter and a combining mark, and the two
        // line feeds before the last line are at 26 and 27.
        qsizetype from;
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
        QString selected;
    };
    // In the case over an empty line, the first Down goes from 26 to the empty line at 27 and the
    // second to 28, the start of "last". The column the move began in is therefore not expected to
    // come back after the empty line.
    const Case cases[] = {
        {"to the end of the line", 0, {{Qt::Key_End, Qt::ShiftModifier}}, QStringLiteral("first line")},
        {"over CR LF at once", 10, {{Qt::Key_Right, Qt::ShiftModifier}}, QStringLiteral("\r\n")},
        {"back over CR LF at once", 12, {{Qt::Key_Left, Qt::ShiftModifier}}, QStringLiteral("\r\n")},
        {"a whole grapheme", 19, {{Qt::Key_Right, Qt::ShiftModifier}}, QStringLiteral("\u00E9\u0301")},
        {"a word", 0, {{Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier}}, QStringLiteral("first ")},
        {"down a line", 0, {{Qt::Key_Down, Qt::ShiftModifier}}, QStringLiteral("first line\r\n")},
        {"over an empty line", 26, {{Qt::Key_Down, Qt::ShiftModifier}, {Qt::Key_Down, Qt::ShiftModifier}},
         QStringLiteral("\n\n")},
        {"a move drops the selection", 0, {{Qt::Key_End, Qt::ShiftModifier}, {Qt::Key_Right, Qt::NoModifier}},
         QString()},
    };
    for (const Case& c : cases) {
        // An empty selection only places the cursor. The cases share one view, so this also clears
        // what the case before had selected.
        view->setSelection(c.from, c.from);
        for (const auto& [key, modifiers] : c.keys) {
            QTest::keyClick(view.get(), key, modifiers);
        }
        EXPECT_EQ(view->selectedText(), c.selected) << c.name;
    }
}

TEST(SelectableTextBlock, TheMouseSelectsByDraggingAndWordsByDoubleClick)
{
    auto view = block(QStringLiteral("alpha beta gamma\nsecond line here"), 4);
    view->resize(400, view->heightForWidth(400));
    const QFontMetricsF metrics(blockFont());
    // Two lines and the one gap of 4 between them make up the height.
    const double lineHeight = (view->heightForWidth(400) - 4) / 2.0;
    // Gives a point one pixel into the letter that follows `before`, at the middle of its line.
    // That is still nearest to the letter's left side, so the position found is the one just
    // before it.
    const auto at = [&](const QString& before, int line) {
        return QPoint(static_cast<int>(metrics.horizontalAdvance(before)) + 1,
                      static_cast<int>(line * (lineHeight + 4) + lineHeight / 2));
    };

    EXPECT_EQ(view->positionAt(at(QStringLiteral("alpha "), 0)), 6);
    // The first line has 16 characters and its break one, so the second starts at 17.
    EXPECT_EQ(view->positionAt(at(QStringLiteral("second "), 1)), 17 + 7);
    EXPECT_EQ(view->positionAt(QPointF(1000, 1000)), view->text().size()) << "below and right: the end";

    // The drag runs from 6 to 17 + 6 = 23, across the line break, which belongs to the selected
    // text.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, at(QStringLiteral("alpha "), 0));
    QTest::mouseMove(view.get(), at(QStringLiteral("second"), 1));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at(QStringLiteral("second"), 1));
    EXPECT_EQ(view->selectedText(), QStringLiteral("beta gamma\nsecond"));

    // The point lies inside the word, and the word is selected without the spaces around it, in
    // place of what the drag had selected.
    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, at(QStringLiteral("alpha be"), 0));
    EXPECT_EQ(view->selectedText(), QStringLiteral("beta"));
}


// Every line is drawn, also lines a paragraph breaks or wraps into and lines
// far down a text painted one exposed part at a time.
TEST(SelectableTextBlock, EveryLineIsPaintedWhateverPartIsExposed)
{
    const QString text = QStringLiteral("a\r\nb") + QChar(0x2028) + QStringLiteral("c\n") + kProse +
                         QStringLiteral("\nlast line");
    auto view = block(text, 4);
    const int width = 160;
    view->resize(width, view->heightForWidth(width));
    const double line = block(QStringLiteral("x"))->heightForWidth(400);
    // Adding one gap to the height makes each line count as a line and a gap: with lines of 16, a
    // height of 136 gives 140 / 20 = 7. Rounding to the nearest absorbs what rounding the height
    // up had added.
    const int lines = static_cast<int>(std::lround((view->height() + 4) / (line + 4)));
    // Unwrapped, the text would show five lines, so more than six means that the prose takes at
    // least three.
    ASSERT_GT(lines, 6) << "the prose wraps";

    // Looks only at the line's own rows and leaves out the gap below it, so one line's ink is not
    // looked for in the spacing.
    const auto inked = [&](const QImage& image, int index) {
        const int top = static_cast<int>(index * (line + 4));
        for (int y = top; y < std::min(image.height(), static_cast<int>(top + line)); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) > 0) {
                    return true;
                }
            }
        }
        return false;
    };
    QImage whole(view->size(), QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::transparent);
    // DrawChildren alone leaves out the widget's background, which might otherwise count as ink on
    // each line.
    view->render(&whole, {}, {}, QWidget::DrawChildren);
    for (int index = 0; index < lines; ++index) {
        EXPECT_TRUE(inked(whole, index)) << "line " << index << " of " << lines;
    }
    // One line at a time, as a scrolled view exposes them.
    for (int index = 0; index < lines; ++index) {
        // A new picture for each line, so ink from one painted earlier cannot count.
        QImage part(view->size(), QImage::Format_ARGB32_Premultiplied);
        part.fill(Qt::transparent);
        const QRect band(0, static_cast<int>(index * (line + 4)), width, static_cast<int>(line));
        // render() puts the top left of the region at the offset given, so passing the band's own
        // corner keeps the line where `inked` looks for it.
        view->render(&part, band.topLeft(), QRegion(band), QWidget::DrawChildren);
        EXPECT_TRUE(inked(part, index)) << "line " << index << " exposed alone";
    }
}

// Read as lines, every newline character ends one: CR LF makes two, with an
// empty line between; the text itself is kept whole for copying.
TEST(SelectableTextBlock, EveryNewlineCanEndALineOfItsOwn)
{
    const QString text = QStringLiteral("one\r\ntwo") + QChar(0x2028) + QStringLiteral("three") + QChar(0x0085) +
                         QStringLiteral("four\vfive\fsix");
    auto view = block(text);
    EXPECT_EQ(view->paragraphCount(), 2) << "CR LF is one break and LS breaks inside its paragraph";
    view->setBreaksAtEveryNewline(true);
    // The seven are "one", the empty line inside the CR LF, "two", "three", "four", "five" and
    // "six". Read the usual way, only the CR LF parts paragraphs, which gives the two above.
    EXPECT_EQ(view->paragraphCount(), 7);
    const double line = block(QStringLiteral("x"))->heightForWidth(400);
    EXPECT_EQ(view->heightForWidth(400), static_cast<int>(std::ceil(7 * line)));
    view->selectAll();
    EXPECT_EQ(view->selectedText(), text);
    // The way back has to split the text again as well, not just the way there.
    view->setBreaksAtEveryNewline(false);
    EXPECT_EQ(view->paragraphCount(), 2);
}

// Whatever changes after a layout, the block splits and measures its text
// again as a fresh block with the same settings does.
TEST(SelectableTextBlock, AChangeAfterALayoutMeasuresAsAFreshBlock)
{
    const QString before = QStringLiteral("one\ntwo\r\n") + kProse;
    const QString after = QStringLiteral("first\nsecond\nthird\r\nfourth\n") + kProse + kProse;
    QFont larger = blockFont();
    larger.setPixelSize(19);
    // The change, and the settings a fresh block is given to match.
    struct Case {
        const char* name;
        std::function<void(SelectableTextBlock&)> change;
        double spacing;
        bool everyNewline;
    };
    // Each change touches one setting. With every newline ending a line, the CR LF of `before`
    // gives an empty line of its own, so the three paragraphs become four.
    const Case cases[] = {
        {"text", [&](SelectableTextBlock& view) { view.setText(after); }, 0, false},
        {"shorter text", [](SelectableTextBlock& view) { view.setText(QStringLiteral("x")); }, 0, false},
        {"every newline", [](SelectableTextBlock& view) { view.setBreaksAtEveryNewline(true); }, 0, true},
        {"font", [&](SelectableTextBlock& view) { view.setFont(larger); }, 0, false},
        {"spacing", [](SelectableTextBlock& view) { view.setExtraLineSpacing(5); }, 5, false},
    };
    for (const Case& each : cases) {
        for (const bool onDemand : {false, true}) {
            auto view = block(before);
            view->setLaysOutOnDemand(onDemand);
            view->resize(240, 200);
            // Measured before the change on purpose: only a block that has already been laid out
            // has something to go stale.
            ASSERT_GT(view->heightForWidth(240), 0);
            ASSERT_EQ(view->paragraphCount(), 3);
            each.change(*view);

            // The text and the font are read back from the changed view, while the spacing and the
            // way of breaking come from the case, which must name them correctly.
            auto fresh = block(view->text(), each.spacing);
            fresh->setFont(view->font());
            fresh->setBreaksAtEveryNewline(each.everyNewline);
            EXPECT_EQ(view->paragraphCount(), fresh->paragraphCount()) << each.name;
            // A block laid out on demand may not have reached its whole height yet, so only its
            // paragraphs are compared.
            if (!onDemand) {
                EXPECT_EQ(view->heightForWidth(240), fresh->heightForWidth(240)) << each.name;
            }
            // A click finds a place in the new text, never past its end.
            const qsizetype at = view->positionAt(QPointF(200, 190));
            EXPECT_GE(at, 0) << each.name;
            EXPECT_LE(at, view->text().size()) << each.name;
        }
    }
}

// A marked line is drawn on its rounded rectangle across the whole width,
// margins included; the lines around it are not.
TEST(SelectableTextBlock, LineMarksFillTheWidthOfTheirLinesOnly)
{
    const QString text = QStringLiteral("first\nthe marked line\nlast");
    auto view = block(text);
    // Two pixels on each side: x = 1 falls in the left margin and x = 298 in the right one.
    view->setContentsMargins(2, 0, 2, 0);
    const int width = 300;
    view->resize(width, view->heightForWidth(width));
    // The marked line starts at 6 and is 15 characters long.
    view->setLineMarks({{6, 15}}, ScrivletTheme::fixed(0xFF0000), 3);
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view->render(&image, {}, {}, QWidget::DrawChildren);
    const double line = block(QStringLiteral("x"))->heightForWidth(400);
    // Read at the middle of a line's height, where the rounded corners of the mark do not reach.
    const auto red = [&](int x, double y) { return QColor(image.pixel(x, static_cast<int>(y))) == QColor(Qt::red); };
    EXPECT_TRUE(red(1, line * 1.5)) << "inside the left margin";
    EXPECT_TRUE(red(width - 2, line * 1.5)) << "inside the right margin";
    EXPECT_FALSE(red(width - 2, line * 0.5));
    EXPECT_FALSE(red(width - 2, line * 2.5));

    // Marks are places in the old text and would point at unrelated characters in the new one.
    view->setText(QStringLiteral("another text"));
    EXPECT_TRUE(view->lineMarks().isEmpty()) << "a new text drops the marks";
}

// Laid out on demand, a long text first shows what is painted and then, a
// little at a time, reaches the height of a whole layout.
TEST(SelectableTextBlock, OnDemandLayoutEndsAtTheHeightOfAWholeLayout)
{
    const QString text = (QStringLiteral("short line\n") + kProse + QStringLiteral("\n")).repeated(60);
    auto lazy = block(text, 2);
    lazy->setLaysOutOnDemand(true);
    const int width = 240;
    lazy->resize(width, 300);
    // Asking for the height must not force the whole layout, which the next check confirms.
    lazy->heightForWidth(width);
    EXPECT_FALSE(lazy->isFullyLaidOut()) << "nothing painted yet";
    QImage image(lazy->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    lazy->render(&image, {}, {}, QWidget::DrawChildren);
    // The rest is laid out as the event loop turns. The limit makes a layout that never ends fail
    // at the check below instead of hanging the run.
    for (int turn = 0; turn < 1000 && !lazy->isFullyLaidOut(); ++turn) {
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(lazy->isFullyLaidOut());
    EXPECT_EQ(lazy->heightForWidth(width), block(text, 2)->heightForWidth(width));
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
