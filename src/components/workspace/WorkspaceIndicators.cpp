/*
 * Paints the small moving indicators: a sliding switch, pulsing placeholder bars, a spinning arc
 * and a blinking caret, with a still chevron beside them. Animations only keep time: each tick
 * asks for a repaint, and the paint code reads the current value back through an accessor such as
 * knobPosition() or barOpacity(). The bars, spinner and caret set a flag when shown and let
 * updateAnimation() start or stop the loop; hiding stops it. With reduced motion they hold a fixed
 * picture and the switch jumps to its new side.
 */
#include "WorkspaceIndicators.h"

#include "components/FocusRing.h"
#include "components/KitPainting.h"
#include "components/Motion.h"

#include <QBoxLayout>
#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace scrivlet {


namespace {

// Blends channel by channel, alpha included: red 0.2 to 0.6 at t = 0.25 gives 0.3. The caller
// keeps t within 0 to 1, as the channels must stay in that range.
QColor mix(const QColor& from, const QColor& to, double t)
{
    const auto lerp = [t](float a, float b) { return static_cast<float>(a + (b - a) * t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

constexpr double kBarHeight = 11;
constexpr double kBarSpacing = 8;
constexpr double kBarFractions[] = {1.0, 0.86, 0.62};
// 3 × 11 + 2 × 8 = 49. The 3 and the 2 follow the number of entries in kBarFractions, so a bar
// added there needs both changed.
constexpr double kBarsHeight = 3 * kBarHeight + 2 * kBarSpacing;
// The stack's spacing plus the label's own padding above it.
constexpr int kLabelGap = 8 + 4;

} // namespace

// MARK: swing

Swing::Swing(int half, QObject* parent) : QObject(parent)
{
    // One run goes 0 → 2: out for the first half, back for the second.
    animation_.setStartValue(0.0);
    animation_.setEndValue(2.0);
    // The animation itself runs linearly over both halves; value() folds and eases it. The ends, 0
    // and 2, both fold to 0, so the endless loop has no jump at its seam.
    animation_.setDuration(2 * half);
    animation_.setLoopCount(-1);
    connect(&animation_, &QVariantAnimation::valueChanged, this, &Swing::changed);
}

// Calling this while running keeps the current phase; after stop() the swing begins again at 0.
void Swing::start()
{
    if (!isRunning()) {
        animation_.start();
    }
}

void Swing::stop()
{
    animation_.stop();
}

bool Swing::isRunning() const
{
    return animation_.state() == QAbstractAnimation::Running;
}

double Swing::value() const
{
    // Folds the way back onto the way out, then eases each half by itself. With a half of 700 ms,
    // 1225 ms in gives raw 1.75, t 0.25 and an eased value of 0.125.
    const double raw = animation_.currentValue().toDouble();
    const double t = raw <= 1 ? raw : 2 - raw;
    return QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(std::clamp(t, 0.0, 1.0));
}

// MARK: toggle

NeonToggle::NeonToggle(bool isOn, AdaptiveColor color, QWidget* parent)
    : QAbstractButton(parent), color_(color), reduceMotion_(Motion::reduceMotion())
{
    setCheckable(true);
    // Set before toggled is connected, so the initial state does not start a slide.
    setChecked(isOn);
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::TabFocus);
    slide_.setDuration(150);
    slide_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&slide_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(this, &QAbstractButton::toggled, this, &NeonToggle::moveKnob);
    focusRing_ = new FocusRing(this, 10);
}

double NeonToggle::knobPosition() const
{
    // The slide's value counts only while it runs; at rest the checked state alone places the
    // knob, so a stopped slide leaves nothing stale.
    if (isAnimating()) {
        return slide_.currentValue().toDouble();
    }
    return isChecked() ? 1.0 : 0.0;
}

bool NeonToggle::isAnimating() const
{
    return slide_.state() == QAbstractAnimation::Running;
}

QRectF NeonToggle::knobRect() const
{
    // The 16-pixel knob keeps 2 pixels clear on either side: at width 36 the travel is 16, so its
    // left edge goes from 2 to 18.
    const double travel = width() - 20.0;
    return QRectF(2 + travel * knobPosition(), 2, 16, 16);
}

// Runs on toggled. Switched back halfway, say at 0.6 on the way to on, the knob slides from 0.6 to
// 0 rather than jumping to an end first.
void NeonToggle::moveKnob(bool on)
{
    // The checked state has already changed: the knob starts where it was.
    const double from = isAnimating() ? slide_.currentValue().toDouble() : (on ? 0.0 : 1.0);
    // The old position has to be read before this. The stop also matters for start() below, which
    // does nothing on a running animation.
    slide_.stop();
    // Without a slide, knobPosition() already answers with the new end, and the update() below
    // shows it.
    if (!reduceMotion_ && isVisible()) {
        slide_.setStartValue(from);
        slide_.setEndValue(on ? 1.0 : 0.0);
        slide_.start();
    }
    update();
}

void NeonToggle::nextCheckState()
{
    // setChecked() emits toggled, which brings in moveKnob().
    setChecked(!isChecked());
}

bool NeonToggle::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

void NeonToggle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Track, knob colour and outline all blend by this one position, so they change in step with
    // the slide.
    const double position = knobPosition();
    const QColor track = mix(WorkspaceColors::elevated.resolve(*this), color_.resolve(*this), position);
    const QColor knob = mix(WorkspaceColors::fg2.resolve(*this), ScrivletTheme::Colors::textInverse.resolve(*this), position);
    const QRectF frame(0, 0, 36, 20);
    kit::fillRoundedRect(painter, frame, kit::capsuleRadius(frame), track);
    // Off, the track is the input colour, all but the card's own: its
    // outline marks the switch out, fading as the accent fills it.
    if (position < 1.0) {
        kit::strokeRoundedRect(painter, frame, kit::capsuleRadius(frame),
                               kit::withOpacity(ScrivletTheme::Colors::controlOutline.resolve(*this), 1.0 - position),
                               1.0);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(knob);
    painter.drawEllipse(knobRect());
}

// MARK: shimmer

ShimmerBars::ShimmerBars(std::optional<QString> label, QWidget* parent)
    : QWidget(parent), reduceMotion_(Motion::reduceMotion()), pulse_(700, this)
{
    // pulse_ is a member as well as a QObject child. Members are destroyed before the QWidget
    // base, so it has left the child list by the time the base deletes its children.
    connect(&pulse_, &Swing::changed, this, [this] { update(); });
    if (label) {
        label_ = new KitText(*label, WorkspaceFonts::caption(), WorkspaceColors::fg3);
        auto* layout = new QVBoxLayout(this);
        // The bars are painted, not laid out, so the top margin of 49 + 12 = 61 pixels keeps the
        // label below them.
        layout->setContentsMargins(0, static_cast<int>(kBarsHeight) + kLabelGap, 0, 0);
        layout->addWidget(label_);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ShimmerBars::setReduceMotion(bool on)
{
    reduceMotion_ = on;
    updateAnimation();
}

double ShimmerBars::barOpacity() const
{
    // Reduced motion holds the brightest level of the pulse; otherwise it swings between 0.35 and
    // 0.7. The last line covers a stopped pulse: 0.35 before the first show, 0.7 after it, as
    // hiding does not clear pulsing_.
    if (reduceMotion_) {
        return 0.7;
    }
    if (pulse_.isRunning()) {
        return 0.35 + 0.35 * pulse_.value();
    }
    return pulsing_ ? 0.7 : 0.35;
}

QList<QRectF> ShimmerBars::barRects() const
{
    // At a width of 240 the bars are 240, 206.4 and 148.8 wide, at y 0, 19 and 38, which ends them
    // at 49.
    QList<QRectF> rects;
    double y = 0;
    for (const double fraction : kBarFractions) {
        rects.append(QRectF(0, y, width() * fraction, kBarHeight));
        y += kBarHeight + kBarSpacing;
    }
    return rects;
}

QSize ShimmerBars::sizeHint() const
{
    const int height = label_ != nullptr ? static_cast<int>(kBarsHeight) + kLabelGap + label_->sizeHint().height()
                                         : static_cast<int>(kBarsHeight);
    return QSize(240, height);
}

void ShimmerBars::showEvent(QShowEvent* event)
{
    // Must come before updateAnimation(), which starts the pulse only once this is set.
    pulsing_ = true;
    updateAnimation();
    QWidget::showEvent(event);
}

void ShimmerBars::hideEvent(QHideEvent* event)
{
    pulse_.stop();
    QWidget::hideEvent(event);
}

// Shared by showing and by setReduceMotion(). A change made while hidden starts nothing; the next
// show event picks it up.
void ShimmerBars::updateAnimation()
{
    if (pulsing_ && !reduceMotion_ && isVisible()) {
        pulse_.start();
    } else {
        pulse_.stop();
    }
    update();
}

void ShimmerBars::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(barOpacity());
    const QColor fill = WorkspaceColors::elevated.resolve(*this);
    for (const QRectF& bar : barRects()) {
        kit::fillRoundedRect(painter, bar, 4, fill);
    }
}

// MARK: spinner

NeonSpinner::NeonSpinner(AdaptiveColor color, QWidget* parent)
    : QWidget(parent), color_(color), reduceMotion_(Motion::reduceMotion())
{
    setFixedSize(sizeHint());
    spin_.setStartValue(0.0);
    spin_.setEndValue(360.0);
    // One turn takes 1600 ms, so 400 ms in the arc stands at 90 degrees. 360 looks the same as 0,
    // which hides the loop's seam.
    spin_.setDuration(1600);
    spin_.setLoopCount(-1);
    connect(&spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void NeonSpinner::setReduceMotion(bool on)
{
    reduceMotion_ = on;
    updateAnimation();
}

double NeonSpinner::angle() const
{
    if (reduceMotion_ || !rotating_) {
        return 0;
    }
    return isAnimating() ? spin_.currentValue().toDouble() : 0.0;
}

bool NeonSpinner::isAnimating() const
{
    return spin_.state() == QAbstractAnimation::Running;
}

void NeonSpinner::showEvent(QShowEvent* event)
{
    rotating_ = true;
    updateAnimation();
    QWidget::showEvent(event);
}

void NeonSpinner::hideEvent(QHideEvent* event)
{
    spin_.stop();
    QWidget::hideEvent(event);
}

void NeonSpinner::updateAnimation()
{
    if (rotating_ && !reduceMotion_ && isVisible()) {
        if (!isAnimating()) {
            spin_.start();
        }
    } else {
        spin_.stop();
    }
    update();
}

void NeonSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = color_.resolve(*this);
    // The 2-point line stays inside the 14-point frame.
    const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Moves the origin to the centre for the turn and back again; otherwise the arc would swing
    // round the widget's top left corner.
    painter.translate(circle.center());
    painter.rotate(angle());
    painter.translate(-circle.center());
    QPen track(kit::withOpacity(color, 0.2), 2, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(track);
    painter.drawEllipse(circle);
    // drawArc() counts in sixteenths of a degree, and a negative span runs clockwise: 0.28 × 360 ×
    // 16 is cut to 1612, or 100.75 degrees. The round caps reach a little past both ends.
    QPen arc(color, 2, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // From three o'clock, clockwise, 0.28 of the circle.
    painter.drawArc(circle, 0, -static_cast<int>(0.28 * 360 * 16));
}

// MARK: caret

StreamingCaret::StreamingCaret(QWidget* parent)
    : QWidget(parent), reduceMotion_(Motion::reduceMotion()), blink_(400, this)
{
    setFixedSize(sizeHint());
    connect(&blink_, &Swing::changed, this, [this] { update(); });
}

void StreamingCaret::setReduceMotion(bool on)
{
    reduceMotion_ = on;
    updateAnimation();
}

double StreamingCaret::caretOpacity() const
{
    if (reduceMotion_) {
        return 1.0;
    }
    // The swing is inverted so that the caret starts solid and fades: 1 at the start, 0.5 after
    // 200 ms, 0 after 400 ms.
    if (blink_.isRunning()) {
        return 1.0 - blink_.value();
    }
    return visible_ ? 1.0 : 0.0;
}

void StreamingCaret::showEvent(QShowEvent* event)
{
    // visible_ is not the widget's visibility but the blink's resting state: it starts true, and
    // updateAnimation() blinks only once it is false.
    visible_ = false;
    updateAnimation();
    QWidget::showEvent(event);
}

void StreamingCaret::hideEvent(QHideEvent* event)
{
    blink_.stop();
    QWidget::hideEvent(event);
}

void StreamingCaret::updateAnimation()
{
    if (!visible_ && !reduceMotion_ && isVisible()) {
        blink_.start();
    } else {
        blink_.stop();
    }
    update();
}

void StreamingCaret::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(caretOpacity());
    painter.fillRect(rect(), WorkspaceColors::synapse.resolve(*this));
}

DownChevron::DownChevron(int side, AdaptiveColor color, QWidget* parent) : QWidget(parent), color_(color)
{
    setFixedSize(side, side);
    // Clicks pass through to the widget underneath, so the chevron does not block the button it
    // sits on.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void drawDownChevron(QPainter& painter, const QRectF& square, const QColor& color)
{
    // The painter belongs to the caller, so its pen, brush and hints are restored at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Only the width scales the shape, while the line stays 1.5 thick. A side of 10 gives (1.8,
    // 3.5), (5, 6.7) and (8.2, 3.5), two strokes at 45 degrees.
    const double side = square.width();
    QPainterPath path;
    path.moveTo(square.topLeft() + QPointF(side * 0.18, side * 0.35));
    path.lineTo(square.topLeft() + QPointF(side * 0.5, side * 0.67));
    path.lineTo(square.topLeft() + QPointF(side * 0.82, side * 0.35));
    painter.drawPath(path);
    painter.restore();
}

void DownChevron::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawDownChevron(painter, rect(), color_.resolve(*this));
}

} // namespace scrivlet
