#include "components/TabWalk.h"

#include "components/AccessibleInterfaces.h"
#include "components/FocusRing.h"
#include "components/KitStyle.h"
#include "components/ScrivletTheme.h"
#include "components/editing/SessionTextView.h"
#include "support/AccessibleTree.h"
#include "support/EventLoop.h"
#include "support/WidgetRendering.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace scrivlet::test {

namespace {

constexpr int kMostStops = 120;

QString nameOf(const QWidget* widget)
{
    if (!widget) {
        return QStringLiteral("(none)");
    }
    QString label = widget->accessibleName();
    if (label.isEmpty()) {
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            label = button->text();
        } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
            label = combo->currentText();
        } else if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
            label = field->placeholderText();
        }
    }
    if (label.isEmpty()) {
        label = widget->objectName();
    }
    return QStringLiteral("%1 '%2'").arg(QString::fromLatin1(widget->metaObject()->className()), label.left(48));
}

// Where `widget` lies in `window` with every scroll area it sits in scrolled
// to its top: the order a reader meets the controls in, whatever is scrolled.
QRect layoutPlace(const QWidget* widget, const QWidget* window)
{
    QRect place = widget->rect();
    for (const QWidget* at = widget; at && at != window; at = at->parentWidget()) {
        const QWidget* parent = at->parentWidget();
        const auto* area = parent ? qobject_cast<const QScrollArea*>(parent->parentWidget()) : nullptr;
        const bool scrolled = area && area->viewport() == parent && area->widget() == at;
        if (!scrolled) {
            place.translate(at->pos());
        }
    }
    return place;
}

// The part of `widget`'s parent chain up to `window` that shows anything:
// every widget clips what it holds to its own rectangle. In window
// coordinates.
QRect clipOf(const QWidget* widget, const QWidget* window)
{
    QRect clip = window->rect();
    for (const QWidget* at = widget; at && at != window; at = at->parentWidget()) {
        clip &= QRect(at->mapTo(window, QPoint(0, 0)), at->size());
    }
    return clip;
}

// What shows a stop's focus: where (in window coordinates), drawn by which
// widget, in which colour.
struct Ring {
    QWidget* host = nullptr;
    QRect place;
    QRgb color = 0;
    // A heading's mark: a bar under its title, not an outline.
    bool bar = false;
};

// The ring that shows `stop`'s focus: the kit's FocusRing over the stop or
// over the box that holds it (the innermost); the outline the kit's style
// draws round a check box's box; else the outline round the whole control,
// as the style draws it inside a field or a push button and a control drawn
// by hand draws it round itself.
Ring ringOf(QWidget& window, QWidget* stop)
{
    FocusRing* found = nullptr;
    for (FocusRing* ring : window.findChildren<FocusRing*>()) {
        QWidget* target = ring->target();
        if (!target || !ring->isFocused() || !ring->isVisibleTo(&window)) {
            continue;
        }
        if (target != stop && !target->isAncestorOf(stop)) {
            continue;
        }
        if (!found || found->target()->isAncestorOf(target)) {
            found = ring;
        }
    }
    if (found && found->marksHeading()) {
        const QRect bar = found->drawnShape().toAlignedRect();
        return Ring{found->parentWidget(), bar.translated(found->mapTo(&window, QPoint(0, 0))),
                    ScrivletTheme::Colors::focusRing.resolve(*found).rgb(), true};
    }
    if (found) {
        return Ring{found->parentWidget(), QRect(found->mapTo(&window, QPoint(0, 0)), found->size()),
                    ScrivletTheme::Colors::focusRing.resolve(*found).rgb()};
    }
    const QRgb color = ScrivletTheme::Colors::focusRing.resolve(*stop).rgb();
    const QPoint origin = stop->mapTo(&window, QPoint(0, 0));
    if (const auto* box = qobject_cast<const QCheckBox*>(stop)) {
        QStyleOptionButton option;
        option.initFrom(box);
        const int room = KitStyle::kFocusLineWidth;
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        return Ring{stop, indicator.adjusted(-room, -room, room, room).translated(origin), color};
    }
    return Ring{stop, QRect(origin, stop->size()), color};
}

int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Whether the ring's stroke shows near `point` of `image` (a few pixels
// round it, for the rounding of its curves).
bool strokeShowsAt(const QImage& image, QPoint point, QRgb color)
{
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint at = point + QPoint(dx, dy);
            if (image.rect().contains(at) && channelDistance(image.pixel(at), color) <= 40) {
                return true;
            }
        }
    }
    return false;
}

// The sides of `ring` (in window coordinates) on which its stroke is not
// seen in `image`.
QStringList missingSides(const QImage& image, const QRect& ring, QRgb color)
{
    // The stroke covers the two pixels next to the ring's outer edge.
    const int inset = static_cast<int>(FocusRing::kLineWidth / 2);
    const QPoint centre = ring.center();
    const std::pair<const char*, QPoint> sides[] = {
        {"left", QPoint(ring.left() + inset, centre.y())},
        {"right", QPoint(ring.right() - inset, centre.y())},
        {"top", QPoint(centre.x(), ring.top() + inset)},
        {"bottom", QPoint(centre.x(), ring.bottom() - inset)},
    };
    QStringList missing;
    for (const auto& [side, point] : sides) {
        if (!strokeShowsAt(image, point, color)) {
            missing << QString::fromLatin1(side);
        }
    }
    return missing;
}

// The stretches of a heading's bar (in window coordinates) where it is not
// seen in `image`: it shows from its start to its end.
QStringList missingBar(const QImage& image, const QRect& bar, QRgb color)
{
    const int middle = bar.center().y();
    const std::pair<const char*, QPoint> stretches[] = {
        {"start", QPoint(bar.left() + 1, middle)},
        {"middle", QPoint(bar.center().x(), middle)},
        {"end", QPoint(bar.right() - 1, middle)},
    };
    QStringList missing;
    for (const auto& [stretch, point] : stretches) {
        if (!strokeShowsAt(image, point, color)) {
            missing << QString::fromLatin1(stretch);
        }
    }
    return missing;
}

// Numbered pictures of each stop with its ring, in rows as wide as the window.
class StopSheet {
public:
    void add(QImage tile, int number)
    {
        if (tile.width() > kWidest) {
            tile = tile.scaledToWidth(kWidest, Qt::SmoothTransformation);
        }
        if (tile.height() > kTallest) {
            tile = tile.scaledToHeight(kTallest, Qt::SmoothTransformation);
        }
        tiles_.push_back({tile, number});
    }

    QImage picture() const
    {
        // Place the tiles in rows first, then draw them.
        std::vector<QPoint> places;
        int x = kGap;
        int y = kGap;
        int rowHeight = 0;
        for (const auto& [tile, number] : tiles_) {
            if (x + tile.width() + kGap > kSheetWidth && x > kGap) {
                x = kGap;
                y += rowHeight + kLabel + kGap;
                rowHeight = 0;
            }
            places.emplace_back(x, y);
            x += tile.width() + kGap;
            rowHeight = std::max(rowHeight, tile.height());
        }
        QImage sheet(kSheetWidth, y + rowHeight + kLabel + kGap, QImage::Format_ARGB32);
        sheet.fill(QColor(0x80, 0x80, 0x80));
        QPainter painter(&sheet);
        painter.setPen(Qt::black);
        for (std::size_t index = 0; index < tiles_.size(); ++index) {
            const QPoint at = places[index];
            painter.drawText(QRect(at.x(), at.y(), 200, kLabel), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::number(tiles_[index].second));
            painter.drawImage(at + QPoint(0, kLabel), tiles_[index].first);
        }
        return sheet;
    }

    bool isEmpty() const { return tiles_.empty(); }

private:
    static constexpr int kSheetWidth = 1240;
    static constexpr int kWidest = 600;
    static constexpr int kTallest = 240;
    static constexpr int kGap = 8;
    static constexpr int kLabel = 16;
    std::vector<std::pair<QImage, int>> tiles_;
};

// The blocks that hold `widget`, outermost first. A scroll area is always
// a block: it is read whole before what lies below it.
QList<QWidget*> blocksOf(const QList<QWidget*>& blocks, const QWidget* widget)
{
    QList<QWidget*> holding;
    for (QWidget* block : blocks) {
        if (block == widget || block->isAncestorOf(widget)) {
            holding << block;
        }
    }
    for (QWidget* at = widget->parentWidget(); at && !at->isWindow(); at = at->parentWidget()) {
        if (qobject_cast<QScrollArea*>(at) && !holding.contains(at)) {
            holding << at;
        }
    }
    std::ranges::sort(holding, [](const QWidget* a, const QWidget* b) { return a->isAncestorOf(b); });
    return holding;
}

// Whether `next` may follow `before` in reading order: below it, or right of
// it on the same row. Stops in different blocks are compared by the blocks
// (or stops) that part them under the innermost block holding both.
bool readsAfter(const QList<QWidget*>& blocks, const QWidget* before, const QWidget* next, const QWidget* window)
{
    const QList<QWidget*> beforeBlocks = blocksOf(blocks, before);
    const QList<QWidget*> nextBlocks = blocksOf(blocks, next);
    qsizetype shared = 0;
    while (shared < beforeBlocks.size() && shared < nextBlocks.size() &&
           beforeBlocks.at(shared) == nextBlocks.at(shared)) {
        ++shared;
    }
    const QRect from = layoutPlace(shared < beforeBlocks.size() ? beforeBlocks.at(shared) : before, window);
    const QRect to = layoutPlace(shared < nextBlocks.size() ? nextBlocks.at(shared) : next, window);
    const bool below = to.top() >= from.bottom() - 4;
    const bool rightOnTheRow = to.left() > from.left() && to.top() < from.bottom() - 2 && to.bottom() > from.top() + 2;
    return below || rightOnTheRow;
}

// A prompt editor types a tab on Tab; Ctrl+Tab leaves it.
bool typesTabs(const QWidget* widget)
{
    const auto* editor = qobject_cast<const SessionTextView*>(widget);
    return editor && !editor->isReadOnly() && editor->session();
}

// Checks the stop that holds the focus now; draws it on `sheet`.
void checkStop(QWidget& window, QWidget* stop, int number, StopSheet* sheet)
{
    SCOPED_TRACE(QStringLiteral("stop %1: %2").arg(number).arg(nameOf(stop)).toStdString());
    EXPECT_TRUE(stop->isVisibleTo(&window)) << "hidden";
    EXPECT_FALSE(clipOf(stop, &window).isEmpty()) << "nothing of it is in view";

    // What a screen reader finds with the keys, looking through the window's
    // tree: this stop, and it says what it is.
    QAccessibleInterface* read = firstFocusedInTree(QAccessible::queryAccessibleInterface(&window));
    if (!read) {
        ADD_FAILURE() << "assistive tools find nothing with the keys";
    } else {
        EXPECT_EQ(read->object(), stop) << "assistive tools read the keys on another control, "
                                        << read->text(QAccessible::Name).toStdString();
        EXPECT_FALSE(read->text(QAccessible::Name).trimmed().isEmpty()) << "it reads with no name";
    }

    const Ring ring = ringOf(window, stop);
    const QRect ringPlace = ring.place;
    const QRect ringClip = clipOf(ring.host, &window);
    EXPECT_TRUE(ringClip.contains(ringPlace))
        << "the ring " << ringPlace.x() << "," << ringPlace.y() << " " << ringPlace.width() << "x"
        << ringPlace.height() << " is cut by what holds it, which shows " << ringClip.x() << "," << ringClip.y()
        << " " << ringClip.width() << "x" << ringClip.height();
    const QRect around = ringPlace.adjusted(-12, -12, 12, 12) & window.rect();
    const QImage image = window.grab(around).toImage().convertToFormat(QImage::Format_ARGB32);
    const QRect local = ringPlace.translated(-around.topLeft());
    if (ring.bar) {
        // A heading's mark is a bar under its title, inside the window.
        EXPECT_FALSE(ringPlace.isEmpty()) << "the heading shows no mark";
        EXPECT_TRUE(window.rect().contains(ringPlace)) << "the heading's mark runs past the window";
        const QStringList missing = missingBar(image, local, ring.color);
        EXPECT_TRUE(missing.isEmpty()) << "the heading's mark does not show at its "
                                       << missing.join(QStringLiteral(", ")).toStdString();
    } else {
        const QStringList missing = missingSides(image, local, ring.color);
        EXPECT_TRUE(missing.isEmpty()) << "expected " << QColor(ring.color).name().toStdString() << " left pixel "
                                       << QColor(image.pixel(local.left() + 1, local.center().y())).name().toStdString()
                                       << " the ring does not show on its "
                                       << missing.join(QStringLiteral(", ")).toStdString() << " side";
    }
    if (sheet) {
        sheet->add(image, number);
    }
}

// The controls shown in `node`'s tree that assistive tools can press or
// change, which read with no name: "role at x,y" for each.
QStringList namelessControls(QAccessibleInterface* node)
{
    static const QAccessible::Role controls[] = {
        QAccessible::PushButton, QAccessible::CheckBox,    QAccessible::RadioButton, QAccessible::ComboBox,
        QAccessible::EditableText, QAccessible::Link,      QAccessible::PageTab,     QAccessible::ButtonMenu,
        QAccessible::ButtonDropDown, QAccessible::SpinBox, QAccessible::Slider,
    };
    QStringList nameless;
    for (int index = 0; node && index < node->childCount(); ++index) {
        QAccessibleInterface* child = node->child(index);
        if (!child || !child->isValid() || child->state().invisible) {
            continue;
        }
        if (std::ranges::find(controls, child->role()) != std::end(controls) &&
            child->text(QAccessible::Name).trimmed().isEmpty()) {
            const QObject* object = child->object();
            nameless << QStringLiteral("%1 %2 at %3,%4")
                            .arg(object ? QString::fromLatin1(object->metaObject()->className()) : QString())
                            .arg(object ? object->objectName() : QString())
                            .arg(child->rect().x())
                            .arg(child->rect().y());
        }
        nameless << namelessControls(child);
    }
    return nameless;
}

// One walk in the window's present look.
std::vector<TabStop> walk(QWidget& window, QWidget& first, const QString& picture, const QList<QWidget*>& blocks)
{
    const bool keepsPictures = !qEnvironmentVariableIsEmpty("SCRIVLET_SCREENSHOTS");
    StopSheet sheet;
    first.setFocus(Qt::TabFocusReason);
    drainPostedEvents();
    std::vector<TabStop> stops;
    QWidget* at = window.focusWidget();
    EXPECT_EQ(at, &first) << "the first stop takes no focus";
    while (at && stops.size() < static_cast<std::size_t>(kMostStops)) {
        checkStop(window, at, static_cast<int>(stops.size()) + 1, keepsPictures ? &sheet : nullptr);
        stops.push_back(TabStop{at, layoutPlace(at, &window), nameOf(at)});
        QTest::keyClick(at, Qt::Key_Tab, typesTabs(at) ? Qt::ControlModifier : Qt::NoModifier);
        drainPostedEvents();
        QWidget* next = window.focusWidget();
        if (!next || QApplication::focusWidget() != next) {
            ADD_FAILURE() << "the focus left the window after " << nameOf(at).toStdString();
            break;
        }
        if (next == at) {
            ADD_FAILURE() << "Tab stays on " << nameOf(at).toStdString();
            break;
        }
        if (next == &first) {
            break;
        }
        const bool inOrder = readsAfter(blocks, at, next, &window);
        EXPECT_TRUE(inOrder) << nameOf(next).toStdString() << " comes after " << stops.back().name.toStdString()
                             << " out of reading order";
        at = next;
    }
    EXPECT_LT(stops.size(), static_cast<std::size_t>(kMostStops)) << "Tab never comes round";
    // Controls Tab passes by (a field's clear button, a list's rows) are pressed
    // through the tree: they say what they do too.
    EXPECT_EQ(namelessControls(QAccessible::queryAccessibleInterface(&window)), QStringList());
    if (::testing::Test::HasFailure()) {
        std::cerr << "The stops of " << picture.toStdString() << ":\n" << describeStops(stops).toStdString() << "\n";
    }
    if (keepsPictures && !sheet.isEmpty()) {
        keepRender(sheet.picture(), picture);
    }
    return stops;
}

} // namespace

std::vector<TabStop> walkTabOrder(QWidget& window, QWidget& first, const QString& name,
                                  const QList<QWidget*>& blocks)
{
    SCOPED_TRACE((QStringLiteral("the Tab walk of ") + name).toStdString());
    // Read as the application reads them.
    installAccessibleInterfaces();
    // Under the kit's style, as the application runs: it draws the fields' rings.
    const QString style = QApplication::style()->name();
    const bool kitStyled = qobject_cast<KitStyle*>(QApplication::style()) != nullptr;
    if (!kitStyled) {
        QApplication::setStyle(new KitStyle);
    }
    const Appearance shown = ScrivletTheme::appearanceOf(window);
    std::vector<TabStop> stops;
    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const bool dark = appearance == Appearance::Dark;
        SCOPED_TRACE(dark ? "dark" : "light");
        ScrivletTheme::applyToWindow(window, appearance);
        drainPostedEvents();
        std::vector<TabStop> walked =
            walk(window, first, name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")), blocks);
        if (stops.empty()) {
            stops = std::move(walked);
        } else {
            EXPECT_EQ(walked.size(), stops.size()) << "the walk differs in the dark";
        }
    }
    ScrivletTheme::applyToWindow(window, shown);
    if (!kitStyled) {
        QApplication::setStyle(style);
    }
    drainPostedEvents();
    return stops;
}

void expectFocusRingShown(QWidget& window, QWidget& stop)
{
    installAccessibleInterfaces();
    checkStop(window, &stop, 1, nullptr);
}

int stopIndex(const std::vector<TabStop>& stops, const QWidget* widget)
{
    for (std::size_t index = 0; index < stops.size(); ++index) {
        const QWidget* stop = stops[index].widget.data();
        if (stop && (stop == widget || widget->isAncestorOf(stop))) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

QString describeStops(const std::vector<TabStop>& stops)
{
    QStringList lines;
    for (std::size_t index = 0; index < stops.size(); ++index) {
        const QRect& place = stops[index].place;
        lines << QStringLiteral("%1. %2 at %3,%4").arg(index + 1).arg(stops[index].name).arg(place.x()).arg(place.y());
    }
    return lines.join(QLatin1Char('\n'));
}

QAbstractButton* firstButtonOf(const QMessageBox& question)
{
    QAbstractButton* first = nullptr;
    for (QAbstractButton* button : question.buttons()) {
        if (button->isVisible() &&
            (!first || button->mapTo(&question, QPoint()).x() < first->mapTo(&question, QPoint()).x())) {
            first = button;
        }
    }
    return first;
}

QList<QWidget*> tabStopsFrom(QWidget& first, int most)
{
    first.setFocus(Qt::TabFocusReason);
    QList<QWidget*> stops{&first};
    for (int step = 0; step < most && QApplication::focusWidget(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == &first) {
            return stops;
        }
        stops.append(QApplication::focusWidget());
    }
    return {};
}

void expectTabStopsAsDrawn(const QList<QWidget*>& stops, const QWidget& root)
{
    const auto placeOf = [&root](const QWidget* stop) { return QRect(stop->mapTo(&root, QPoint(0, 0)), stop->size()); };
    const auto readName = [](QWidget* stop) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(stop);
        return face ? face->text(QAccessible::Name) : QString();
    };
    for (qsizetype index = 0; index < stops.size(); ++index) {
        QWidget* stop = stops[index];
        ASSERT_NE(stop, nullptr);
        SCOPED_TRACE(stop->metaObject()->className() + (" '" + readName(stop).toStdString() + "'"));
        EXPECT_TRUE(stop->isVisible());
        EXPECT_FALSE(readName(stop).isEmpty()) << "a nameless stop";
        if (index > 0) {
            const QRect before = placeOf(stops[index - 1]);
            const QRect now = placeOf(stop);
            const bool below = now.top() > before.bottom();
            const bool onTheSameRowRight = now.bottom() >= before.top() && now.left() > before.left();
            EXPECT_TRUE(below || onTheSameRowRight) << "above or left of the stop before it";
        }
    }
}

} // namespace scrivlet::test
