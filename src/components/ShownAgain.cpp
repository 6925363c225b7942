/*
 * Fades a widget almost out through an opacity effect, lets a timer take the effect off again, and
 * meanwhile sends accessibility name-change events for the widget and its descendants. The effect
 * itself is the only record that a blink is running.
 */
#include "components/ShownAgain.h"

#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>

namespace scrivlet {

namespace {

using namespace std::chrono_literals;

constexpr auto kBlink = 400ms;
constexpr double kFaint = 0.1;

} // namespace

void showAgain(QWidget& line)
{
    auto* faint = new QGraphicsOpacityEffect(&line);
    faint->setOpacity(kFaint);
    line.setGraphicsEffect(faint);
    // With the line as context, Qt drops the timer if the line is destroyed first.
    QTimer::singleShot(kBlink, &line, [shown = QPointer<QWidget>(&line)] {
        if (shown) {
            // The widget owns its effect, so clearing it also deletes it.
            shown->setGraphicsEffect(nullptr);
        }
    });
    // Every text of the line is said again, as when it first appeared.
    QList<QWidget*> parts = line.findChildren<QWidget*>();
    parts.prepend(&line);
    for (QWidget* part : parts) {
        if (!part->accessibleName().isEmpty()) {
            QAccessibleEvent said(part, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&said);
        }
    }
}

bool isShowingAgain(const QWidget& line)
{
    return qobject_cast<QGraphicsOpacityEffect*>(line.graphicsEffect()) != nullptr;
}

} // namespace scrivlet
