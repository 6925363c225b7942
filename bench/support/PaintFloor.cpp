#include "support/PaintFloor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <optional>

namespace scrivlet::bench {

namespace {

// Paints its background and notes that it did.
class EmptyWidget final : public QWidget {
public:
    bool painted = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), palette().window());
        painted = true;
    }
};

// Seconds from show() to the first paint; none when no paint came within two seconds.
std::optional<double> showEmptyWidgetOnce()
{
    EmptyWidget widget;
    widget.resize(1040, 740);
    QElapsedTimer timer;
    timer.start();
    widget.show();
    while (!widget.painted) {
        if (timer.elapsed() > 2000) {
            return std::nullopt;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

void emptyWidgetFirstPaint(benchmark::State& state)
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        state.SkipWithError("the program draws no widgets");
        return;
    }
    // Once untimed: the style, fonts and the platform's first window are
    // loaded once per process, as every painted goal has them.
    showEmptyWidgetOnce();
    for (auto _ : state) {
        const auto seconds = showEmptyWidgetOnce();
        if (!seconds) {
            state.SkipWithError("the empty widget was never painted");
            return;
        }
        state.SetIterationTime(*seconds);
    }
}

} // namespace

bool addPaintedGoal(Goal goal)
{
    static const bool registered = [] {
        benchmark::RegisterBenchmark(kEmptyWidgetFirstPaint, emptyWidgetFirstPaint)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(100);
        return true;
    }();
    (void)registered;
    goal.beside = kEmptyWidgetFirstPaint;
    return addGoal(std::move(goal));
}

} // namespace scrivlet::bench
