#include "WorkspaceViews.h"

#include "components/AccessibleInterfaces.h"
#include "components/FocusRing.h"
#include "components/KitPainting.h"
#include "components/ScrollIntoView.h"
#include "components/StyledButton.h"
#include "WorkspaceButtonStyles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>
#include <optional>

namespace scrivlet {


namespace {

// The size of one line of `text` in `font` with padding around it.
QSize paddedTextSize(const QString& text, const QFont& font, double vertical, double horizontal)
{
    const QFontMetricsF metrics(font);
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text) + 2 * horizontal)),
                 static_cast<int>(std::ceil(metrics.height() + 2 * vertical)));
}

void drawLine(QPainter& painter, const QRect& rect, const QString& text, const QFont& font, const QColor& color)
{
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(rect), Qt::AlignCenter | Qt::TextSingleLine, text);
}

} // namespace

// MARK: header

WorkspaceScreenHeader::WorkspaceScreenHeader(const QString& title, const QString& subtitle, QWidget* parent)
    : WorkspaceScreenHeader(title, new KitText(subtitle, WorkspaceFonts::bodySmall(), WorkspaceColors::fg2), parent)
{
}

WorkspaceScreenHeader::WorkspaceScreenHeader(const QString& title, QWidget* subtitle, QWidget* parent)
    : QWidget(parent), title_(new KitText(title, WorkspaceFonts::displayMedium(), WorkspaceColors::fg1)), subtitle_(subtitle)
{
    title_->setKerning(-0.3);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(title_, 0, Qt::AlignLeft);
    layout->addWidget(subtitle_, 0, Qt::AlignLeft);
}

void WorkspaceScreenHeader::setTextWraps()
{
    wraps_ = true;
    for (KitText* text : {title_, qobject_cast<KitText*>(subtitle_)}) {
        if (text) {
            text->setWordWrap(true);
            // Laid out at the header's whole width, as its height for that width is asked.
            layout()->setAlignment(text, Qt::Alignment());
        }
    }
    updateGeometry();
}

QSize WorkspaceScreenHeader::sizeHint() const
{
    const QSize laidOut = QWidget::sizeHint();
    if (!wraps_) {
        return laidOut;
    }
    // A wrapping text asks for a narrower width than its lines: a box layout
    // that aligns the header works its height out for the width it has, then
    // places it at the width asked for, where the texts wrap onto more lines
    // than that height holds.
    int width = title_->naturalWidth();
    const auto* plain = qobject_cast<const KitText*>(subtitle_);
    width = std::max(width, plain ? plain->naturalWidth() : subtitle_->sizeHint().width());
    const QMargins margins = layout()->contentsMargins();
    width += margins.left() + margins.right();
    return {std::max(width, laidOut.width()), layout()->totalHeightForWidth(width)};
}

void WorkspaceScreenHeader::holdsKeys()
{
    setFocusPolicy(Qt::TabFocus);
    headingFocusMark(this, *title_);
    readAs(*this, QAccessible::Heading);
    setAccessibleName(title_->text());
    if (auto* text = qobject_cast<KitText*>(subtitle_)) {
        setAccessibleDescription(text->text());
    }
}

// MARK: card

GlassCard::GlassCard(QWidget* content, AdaptiveColor borderColor, double cornerRadius, QWidget* parent)
    : QWidget(parent), content_(content), borderColor_(borderColor), cornerRadius_(cornerRadius)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content_ != nullptr) {
        layout->addWidget(content_);
    }
}

void GlassCard::setContent(QWidget* content)
{
    content_ = content;
    layout()->addWidget(content_);
}

void GlassCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    kit::drawRoundedBox(painter, rect(), cornerRadius_, WorkspaceColors::glass.resolve(*this),
                        borderColor_.resolve(*this));
}

WorkspaceScrollBar::WorkspaceScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent)
{
}

void WorkspaceScrollBar::paintEvent(QPaintEvent* event)
{
    // The lit part follows the pointer, which the key does not hold.
    if (underMouse() || mouseGrabber() == this || isSliderDown()) {
        QScrollBar::paintEvent(event);
        return;
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    const QString key = QStringLiteral("workspace-scrollbar:") +
                        QStringList{QString::number(option.orientation),
                                    QString::number(option.state.toInt()),
                                    QString::number(option.direction),
                                    QString::number(option.minimum),
                                    QString::number(option.maximum),
                                    QString::number(option.sliderPosition),
                                    QString::number(option.pageStep),
                                    QString::number(option.singleStep),
                                    QString::number(option.upsideDown),
                                    QString::number(option.palette.cacheKey()),
                                    QString::number(reinterpret_cast<quintptr>(style()))}
                            .join(QLatin1Char(':'));
    QPainter painter(this);
    kit::drawCached(painter, rect(), key, [&](QPainter& drawing, const QRectF&) {
        // As a painter on the bar itself starts.
        drawing.setPen(palette().color(QPalette::WindowText));
        drawing.setFont(font());
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &drawing, this);
    });
}

namespace {

// The nearest scroll area whose content holds `widget`.
QScrollArea* scrollAreaHolding(QWidget& widget)
{
    for (QWidget* parent = widget.parentWidget(); parent; parent = parent->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(parent);
        if (area && area->widget() && area->widget()->isAncestorOf(&widget)) {
            return area;
        }
    }
    return nullptr;
}

// The nearest scroll area round `widget` whose page holds it, its layouts
// settled on what was just shown or added; none outside every area.
QScrollArea* settledAreaRound(QWidget& widget)
{
    QScrollArea* area = scrollAreaHolding(widget);
    if (area) {
        settlePostedLayouts();
    }
    return area;
}

// What shows the keys inside the area's page, when they rest there: the
// control that has them, or the box round it that hands them on and draws
// its ring, with room for the ring; where that is longer than the view, the
// control's caret. None while the keys rest elsewhere.
std::optional<QRect> keysInPage(const QScrollArea& area)
{
    const QWidget* page = area.widget();
    QWidget* keys = area.window()->focusWidget();
    if (!page || !keys || !page->isAncestorOf(keys) || !keys->isVisible()) {
        return std::nullopt;
    }
    const QWidget& shown = ringedField(*keys, *page);
    const int ring = FocusRing::kRoom;
    const QRect place = placeInPage(area, shown).adjusted(-ring, -ring, ring, ring);
    if (place.height() > area.viewport()->height()) {
        if (const std::optional<QRect> caret = caretInPage(area, *keys)) {
            return caret;
        }
    }
    return place;
}

// Scrolls `area` as little as shows `rect` and the keys both, where the two
// fit in the view together; else the keys win and `rect` comes as near as
// they leave room for. Typing never goes into a control out of sight.
void showWithKeys(QScrollArea& area, const QRect& rect, int margin, Qt::Orientations orientations)
{
    const std::optional<QRect> keys = keysInPage(area);
    if (!keys) {
        scrollIntoView(area, rect, margin, 0, orientations);
        return;
    }
    const QRect both = rect.united(*keys);
    const QSize view = area.viewport()->size();
    for (const Qt::Orientation along : {Qt::Horizontal, Qt::Vertical}) {
        if (!(orientations & along)) {
            continue;
        }
        const bool fit = along == Qt::Horizontal ? both.width() <= view.width() : both.height() <= view.height();
        scrollIntoView(area, fit ? both : rect, margin, 0, along);
        scrollIntoView(area, *keys, margin, 0, along);
    }
}

// Brings its widget into view again after each change of the layout round
// it, until the user takes the area over.
class HoldsInView final : public QObject {
public:
    static constexpr const char* kName = "scrivlet_holdsInView";

    HoldsInView(QWidget& widget, QScrollArea& area) : QObject(&widget), widget_(widget), page_(area.widget())
    {
        setObjectName(QString::fromLatin1(kName));
        widget.installEventFilter(this);
        area.viewport()->installEventFilter(this);
        if (area.widget()) {
            area.widget()->installEventFilter(this);
        }
        // The bar's actions are the user's own scrolling (dragging, the wheel,
        // page keys); a reveal sets its value without one.
        connect(area.verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { held_ = false; });
        // The keys moved into the area within its window: what takes them is
        // scrolled to instead. The window's activation gives them back from
        // nowhere.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
            if (page_ && old && now && page_->isAncestorOf(now)) {
                held_ = false;
            }
        });
    }

    void hold(int margin)
    {
        margin_ = margin;
        held_ = true;
        revealSoon();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!held_ || !page_) {
            return false;
        }
        const QEvent::Type type = event->type();
        if (watched == &widget_ && type == QEvent::Hide) {
            held_ = false;
        } else if (type == QEvent::Resize || type == QEvent::Move || type == QEvent::LayoutRequest) {
            revealSoon();
        }
        return false;
    }

private:
    void revealSoon()
    {
        if (pending_) {
            return;
        }
        pending_ = true;
        QMetaObject::invokeMethod(this, [this] {
            pending_ = false;
            if (held_) {
                revealBesideKeys(widget_, margin_);
            }
        }, Qt::QueuedConnection);
    }

    QWidget& widget_;
    // The area's page, not the area: while the area is being destroyed it is
    // no longer one, and a guarded pointer to it must not be read as one.
    QPointer<QWidget> page_;
    int margin_ = 16;
    bool held_ = false;
    bool pending_ = false;
};

} // namespace

void revealInScrollArea(QWidget& widget, int margin)
{
    if (!widget.isVisible()) {
        return;
    }
    if (QScrollArea* area = settledAreaRound(widget)) {
        scrollIntoView(*area, placeInPage(*area, widget), margin);
    }
}

void revealBesideKeys(QWidget& widget, int margin)
{
    if (!widget.isVisible()) {
        return;
    }
    if (QScrollArea* area = settledAreaRound(widget)) {
        showWithKeys(*area, placeInPage(*area, widget), margin, Qt::Horizontal | Qt::Vertical);
    }
}

void revealWhenLaidOut(QWidget& widget, int margin)
{
    QMetaObject::invokeMethod(
        &widget, [&widget, margin] { revealBesideKeys(widget, margin); }, Qt::QueuedConnection);
}

void revealStartedRequest(QWidget& status, QWidget& result, int margin)
{
    QMetaObject::invokeMethod(
        &result,
        [status = QPointer<QWidget>(&status), &result, margin] {
            if (!status || !status->isVisible() || !result.isVisible()) {
                return;
            }
            QScrollArea* area = settledAreaRound(result);
            if (!area || !area->widget()->isAncestorOf(status)) {
                return;
            }
            const QRect results = placeInPage(*area, result);
            QRect shown = placeInPage(*area, *status).united(results);
            if (shown.height() > area->viewport()->height()) {
                const int height = area->viewport()->height() - 2 * margin;
                // The results' head first, and what says the request runs
                // above it as far as the view also holds that.
                const int head = std::min(results.height(), height / 3);
                shown.setTop(std::max(shown.top(), results.top() + head - height));
                shown.setHeight(height);
            }
            // Up and down only: the screen stays at the side the user has it.
            scrollIntoView(*area, shown, margin, 0, Qt::Vertical);
        },
        Qt::QueuedConnection);
}

void holdInView(QWidget& widget, int margin)
{
    QScrollArea* area = scrollAreaHolding(widget);
    if (!area) {
        return;
    }
    auto* holds = widget.findChild<HoldsInView*>(QString::fromLatin1(HoldsInView::kName), Qt::FindDirectChildrenOnly);
    if (!holds) {
        holds = new HoldsInView(widget, *area);
    }
    holds->hold(margin);
}

QWidget* workspaceScreenBand(QWidget* content, int top, int maxWidth, int sideMargin)
{
    auto* band = new QWidget;
    auto* layout = new QHBoxLayout(band);
    layout->setContentsMargins(sideMargin, top, sideMargin, 0);
    layout->setSpacing(0);
    if (maxWidth <= 0) {
        layout->addWidget(content);
        return band;
    }
    content->setMaximumWidth(maxWidth);
    content->setSizePolicy(QSizePolicy::Expanding, content->sizePolicy().verticalPolicy());
    layout->addWidget(content, 1);
    layout->addStretch(0);
    return band;
}

GlassCard* glassCard(QWidget* content, AdaptiveColor borderColor, double cornerRadius)
{
    QWidget* parent = content->parentWidget();
    QLayout* parentLayout = parent != nullptr ? parent->layout() : nullptr;
    auto* card = new GlassCard(nullptr, borderColor, cornerRadius, parent);
    if (parentLayout != nullptr) {
        delete parentLayout->replaceWidget(content, card);
    }
    // Only now: taking the content out of its parent first would drop its
    // place in the parent's layout.
    card->setContent(content);
    return card;
}

// MARK: badges

PillBadge::PillBadge(const QString& text, AdaptiveColor color, QWidget* parent)
    : QWidget(parent), text_(text), color_(color)
{
    setFont(WorkspaceFonts::labelSmall());
    readAs(*this, QAccessible::StaticText);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PillBadge::sizeHint() const
{
    return sizeFor(text_);
}

QSize PillBadge::sizeFor(const QString& text)
{
    return paddedTextSize(text, WorkspaceFonts::labelSmall(), 3, 9);
}

void PillBadge::paint(QPainter& painter, const QRect& rect, const QString& text, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = kit::capsuleRadius(rect);
    kit::fillRoundedRect(painter, rect, radius, kit::withOpacity(color, 0.1));
    kit::strokeRoundedRect(painter, rect, radius, kit::withOpacity(color, 0.3), 1.0);
    drawLine(painter, rect, text, WorkspaceFonts::labelSmall(), color);
    painter.restore();
}

void PillBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, rect(), text_, color_.resolve(*this));
}

OutlineTag::OutlineTag(const QString& text, QWidget* parent) : QWidget(parent), text_(text)
{
    setFont(WorkspaceFonts::caption());
    readAs(*this, QAccessible::StaticText);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize OutlineTag::sizeHint() const
{
    return sizeFor(text_);
}

QSize OutlineTag::sizeFor(const QString& text)
{
    return paddedTextSize(text, WorkspaceFonts::caption(), 1, 6);
}

void OutlineTag::paint(QPainter& painter, const QRect& rect, const QString& text, Appearance appearance)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    kit::strokeRoundedRect(painter, rect, 4, WorkspaceColors::fg4.resolve(appearance), 1.0);
    drawLine(painter, rect, text, WorkspaceFonts::caption(), WorkspaceColors::fg3.resolve(appearance));
    painter.restore();
}

void OutlineTag::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, rect(), text_, ScrivletTheme::appearanceOf(*this));
}

ProviderDot::ProviderDot(AdaptiveColor color, bool glow, QWidget* parent)
    : QWidget(parent), color_(color), glow_(glow)
{
    setFixedSize(8, 8);
    updateGlow();
}

void ProviderDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_.resolve(*this));
    painter.drawEllipse(QRectF(rect()));
}

void ProviderDot::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        updateGlow();
    }
    QWidget::changeEvent(event);
}

void ProviderDot::updateGlow()
{
    if (!glow_) {
        return;
    }
    auto* effect = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
    if (effect == nullptr) {
        effect = new QGraphicsDropShadowEffect(this);
        effect->setOffset(0, 0);
        // Qt's blur radius spreads about half as far as the design's shadow radius.
        effect->setBlurRadius(8);
        setGraphicsEffect(effect);
    }
    effect->setColor(kit::withOpacity(color_.resolve(*this), 0.6));
}

// MARK: empty state

WorkspaceEmptyState::WorkspaceEmptyState(const QString& title, const QString& subtitle, const QString& buttonLabel,
                                         std::function<void()> action, QWidget* parent)
    : QWidget(parent), button_(new StyledButton(buttonLabel, std::make_unique<NeonButtonStyle>()))
{
    auto* titleText = new KitText(title, WorkspaceFonts::displaySmall(), WorkspaceColors::fg2);
    auto* subtitleText = new KitText(subtitle, WorkspaceFonts::bodySmall(), WorkspaceColors::fg3);
    subtitleText->setWordWrap(true);
    subtitleText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    connect(button_, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) {
            action();
        }
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(6);
    layout->addWidget(titleText, 0, Qt::AlignHCenter);
    layout->addWidget(subtitleText);
    layout->addSpacing(8);
    layout->addWidget(button_, 0, Qt::AlignHCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void WorkspaceEmptyState::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(WorkspaceColors::fg4.resolve(*this), 1.0);
    // Dashes of 5 points and gaps of 4, in units of the 1-point line.
    pen.setDashPattern({5, 4});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF inset = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(inset, 11.5, 11.5);
}

// MARK: callout

InfoCallout::InfoCallout(const QString& text, QWidget* parent)
    : QWidget(parent), text_(new KitText(text, WorkspaceFonts::bodySmall(), WorkspaceColors::fg2))
{
    text_->setWordWrap(true);
    text_->setExtraLineSpacing(3);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(text_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void InfoCallout::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    kit::fillRoundedRect(painter, rect(), 6, WorkspaceColors::depth.resolve(*this));
    kit::strokeRoundedRect(painter, rect(), 6, WorkspaceColors::fg4.resolve(*this), 1.0);
    // The stripe's left corners are rounded as far as its 2-point width allows.
    const QRectF stripe(0, 0, 2, height());
    const double radius = std::min({8.0, stripe.width(), stripe.height() / 2});
    QPainterPath path;
    path.moveTo(stripe.topRight());
    path.lineTo(stripe.left() + radius, stripe.top());
    path.quadTo(stripe.topLeft(), QPointF(stripe.left(), stripe.top() + radius));
    path.lineTo(stripe.left(), stripe.bottom() - radius);
    path.quadTo(stripe.bottomLeft(), QPointF(stripe.left() + radius, stripe.bottom()));
    path.lineTo(stripe.bottomRight());
    path.closeSubpath();
    painter.fillPath(path, WorkspaceColors::synapse.resolve(*this));
}

} // namespace scrivlet
