#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>

namespace scrivlet::test {

// The application's event loop, with keys and clicks as the desktop sends
// them: into the window, each press and each release on a turn of its own,
// and between them whatever the running loop does, in its own order
// (deferred deletes, zero-time timers, posted calls and events). Nothing is
// settled by hand.
class Desktop {
public:
    // Runs `act` inside the running event loop, then lets the loop run until it is quiet.
    static void run(const std::function<void()>& act)
    {
        QEventLoop loop;
        Quiet quiet(loop);
        QMetaObject::invokeMethod(&loop, act, Qt::QueuedConnection);
        quiet.start();
        loop.exec();
    }

    // One key pressed and let go on whatever window has the keys.
    static void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        run([=] {
            if (QWindow* window = keysWindow()) {
                QTest::keyPress(window, key, modifiers);
            }
        });
        run([=] {
            if (QWindow* window = keysWindow()) {
                QTest::keyRelease(window, key, modifiers);
            }
        });
    }

    // A pointer click on `control`, in its window.
    static void click(QWidget& control)
    {
        QWindow* window = control.window()->windowHandle();
        const QPoint at = control.mapTo(control.window(), control.rect().center());
        run([=] { QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at); });
        run([=] { QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at); });
    }

    // The control's own accessible action, as a screen reader's call arrives: on a turn of the loop.
    static void screenReader(QWidget& control, const QString& action)
    {
        const QPointer<QWidget> target(&control);
        run([=] {
            QAccessibleInterface* read = target ? QAccessible::queryAccessibleInterface(target) : nullptr;
            ASSERT_TRUE(read && read->actionInterface());
            read->actionInterface()->doAction(action);
        });
    }

    // A screen reader's press of `button`: Qt plays it as a click held down
    // for a moment on a timer of its own, which the loop waits for.
    static void screenReaderPress(QAbstractButton& button)
    {
        const QPointer<QAbstractButton> target(&button);
        QEventLoop held;
        QObject::connect(&button, &QAbstractButton::clicked, &held, &QEventLoop::quit, Qt::QueuedConnection);
        QObject::connect(&button, &QObject::destroyed, &held, &QEventLoop::quit, Qt::QueuedConnection);
        bool clicked = false;
        QObject::connect(&button, &QAbstractButton::clicked, &held, [&clicked] { clicked = true; });
        screenReader(button, QAccessibleActionInterface::pressAction());
        if (!clicked && target) {
            // Bounded only against a hang: the press ends on Qt's own timer.
            QTimer::singleShot(std::chrono::seconds(5), &held, &QEventLoop::quit);
            held.exec();
        }
        EXPECT_TRUE(clicked) << "the press did nothing";
        run([] {});
    }

private:
    // Quits the loop after a dozen turns. It runs last on each turn, at the
    // lowest priority, so each turn delivers what the one before it posted.
    class Quiet final : public QObject {
    public:
        explicit Quiet(QEventLoop& loop) : loop_(loop) {}

        void start() { QCoreApplication::postEvent(this, new QEvent(type()), std::numeric_limits<int>::min()); }

    protected:
        bool event(QEvent* event) override
        {
            if (event->type() != type()) {
                return QObject::event(event);
            }
            if (--turns_ > 0) {
                start();
            } else {
                loop_.quit();
            }
            return true;
        }

    private:
        static QEvent::Type type()
        {
            static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
            return registered;
        }

        QEventLoop& loop_;
        int turns_ = 12;
    };

    // None while no window has them (a dialog that went with the press): the key goes nowhere.
    static QWindow* keysWindow()
    {
        QWidget* window = QApplication::activeWindow();
        return window ? window->windowHandle() : QGuiApplication::focusWindow();
    }
};

} // namespace scrivlet::test
