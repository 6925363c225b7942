#include "components/TabWalk.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace scrivlet::test {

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
    const auto nameOf = [](QWidget* stop) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(stop);
        return face ? face->text(QAccessible::Name) : QString();
    };
    for (qsizetype index = 0; index < stops.size(); ++index) {
        QWidget* stop = stops[index];
        ASSERT_NE(stop, nullptr);
        SCOPED_TRACE(stop->metaObject()->className() + (" '" + nameOf(stop).toStdString() + "'"));
        EXPECT_TRUE(stop->isVisible());
        EXPECT_FALSE(nameOf(stop).isEmpty()) << "a nameless stop";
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
