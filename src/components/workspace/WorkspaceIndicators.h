#pragma once

#include "components/KitText.h"
#include "ScrivletWorkspaceTheme.h"

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

class QPainter;

namespace scrivlet {

class FocusRing;

// A value that swings from 0 to 1 and back with an ease-in-out curve, `half`
// milliseconds each way, for as long as it runs.
class Swing final : public QObject {
    Q_OBJECT

public:
    Swing(int half, QObject* parent);

    void start();
    void stop();
    bool isRunning() const;
    // 0 at the start of the swing.
    double value() const;

Q_SIGNALS:
    void changed();

private:
    QVariantAnimation animation_;
};

// The Workspace's on/off switch: a 36 × 20 capsule whose knob slides to the
// trailing end when on. A click anywhere in it, or Space, toggles it; the
// caller's Boolean is the button's checked state.
class NeonToggle final : public QAbstractButton {
    Q_OBJECT

public:
    explicit NeonToggle(bool isOn = false, AdaptiveColor color = ScrivletWorkspaceTheme::Colors::accentFill,
                        QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    void setReduceMotion(bool on) { reduceMotion_ = on; }
    // 0 with the knob at the leading end, 1 at the trailing end.
    double knobPosition() const;
    bool isAnimating() const;
    QRectF knobRect() const;

    QSize sizeHint() const override { return QSize(36, 20); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    bool hitButton(const QPoint& pos) const override;

private:
    void moveKnob(bool on);

    AdaptiveColor color_;
    bool reduceMotion_;
    QVariantAnimation slide_;
    FocusRing* focusRing_;
};

// Strokes the small downward chevron in `square`.
void drawDownChevron(QPainter& painter, const QRectF& square, const QColor& color);

// The small downward chevron after the name of a select or a menu button,
// `side` pixels square, stroked in `color`.
class DownChevron final : public QWidget {
    Q_OBJECT

public:
    DownChevron(int side, AdaptiveColor color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AdaptiveColor color_;
};

// Three placeholder bars that pulse while something loads, with an optional
// line below them.
class ShimmerBars final : public QWidget {
    Q_OBJECT

public:
    explicit ShimmerBars(std::optional<QString> label = std::nullopt, QWidget* parent = nullptr);

    void setReduceMotion(bool on);
    double barOpacity() const;
    bool isPulsing() const { return pulsing_; }
    bool isAnimating() const { return pulse_.isRunning(); }
    KitText* label() const { return label_; }
    // The bars' frames, top to bottom.
    QList<QRectF> barRects() const;

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateAnimation();

    KitText* label_ = nullptr;
    bool reduceMotion_;
    bool pulsing_ = false;
    Swing pulse_;
};

// A 14 × 14 arc that spins while work runs.
class NeonSpinner final : public QWidget {
    Q_OBJECT

public:
    explicit NeonSpinner(AdaptiveColor color = ScrivletWorkspaceTheme::Colors::accentFill, QWidget* parent = nullptr);

    void setReduceMotion(bool on);
    // Degrees the arc is turned by.
    double angle() const;
    bool isRotating() const { return rotating_; }
    bool isAnimating() const;

    QSize sizeHint() const override { return QSize(14, 14); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateAnimation();

    AdaptiveColor color_;
    bool reduceMotion_;
    bool rotating_ = false;
    QVariantAnimation spin_;
};

// The blinking block at the end of text that is still arriving.
class StreamingCaret final : public QWidget {
    Q_OBJECT

public:
    explicit StreamingCaret(QWidget* parent = nullptr);

    void setReduceMotion(bool on);
    double caretOpacity() const;
    bool isAnimating() const { return blink_.isRunning(); }

    QSize sizeHint() const override { return QSize(7, 15); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateAnimation();

    bool reduceMotion_;
    bool visible_ = true;
    Swing blink_;
};

} // namespace scrivlet
