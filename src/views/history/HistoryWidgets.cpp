#include "views/history/HistoryWidgets.h"

#include "components/KitPainting.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace scrivlet::history {

Box::Box(std::optional<AdaptiveColor> fill, double radius, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius)
{
}

void Box::setFill(std::optional<AdaptiveColor> fill)
{
    if (fill_ != fill) {
        fill_ = fill;
        update();
    }
}

void Box::setOutline(std::optional<AdaptiveColor> outline)
{
    if (outline_ != outline) {
        outline_ = outline;
        update();
    }
}

void Box::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill_) {
        kit::fillRoundedRect(painter, rect(), radius_, fill_->resolve(*this));
    }
    if (outline_) {
        kit::strokeRoundedRect(painter, rect(), radius_, outline_->resolve(*this), 1);
    }
}

PlainRowButton::PlainRowButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
}

QSize PlainRowButton::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QSize();
}

QSize PlainRowButton::minimumSizeHint() const
{
    return layout() ? layout()->minimumSize() : QSize();
}

void PlainRowButton::paintEvent(QPaintEvent*)
{
    if (hasFocus()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        kit::strokeRoundedRect(painter, rect(), 4, ScrivletTheme::Colors::focusRing.resolve(*this), 2);
    }
}

Chevron::Chevron(bool open, AdaptiveColor color, QWidget* parent) : QWidget(parent), open_(open), color_(color)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Chevron::setOpen(bool open)
{
    if (open_ != open) {
        open_ = open;
        update();
    }
}

void Chevron::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color_.resolve(*this), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    QPainterPath path;
    if (open_) {
        path.moveTo(2, 3.5);
        path.lineTo(5, 6.5);
        path.lineTo(8, 3.5);
    } else {
        path.moveTo(3.5, 2);
        path.lineTo(6.5, 5);
        path.lineTo(3.5, 8);
    }
    painter.drawPath(path);
}

SmallSpinner::SmallSpinner(QWidget* parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
}

void SmallSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const QColor color = ScrivletTheme::Colors::textSecondary.resolve(*this);
    painter.setPen(QPen(kit::withOpacity(color, 0.25), 1.5));
    painter.drawEllipse(ring);
    painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(ring, 90 * 16, -120 * 16);
}

SelectableText::SelectableText(const QString& text, const QFont& font, AdaptiveColor color, QWidget* parent)
    : QLabel(parent), color_(color)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    applyColor();
}

void SelectableText::setColor(AdaptiveColor color)
{
    color_ = color;
    applyColor();
}

void SelectableText::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyColor();
    }
}

void SelectableText::applyColor()
{
    const QColor color = color_.resolve(*this);
    if (palette().color(QPalette::WindowText) == color) {
        return;
    }
    QPalette changed = palette();
    changed.setColor(QPalette::WindowText, color);
    changed.setColor(QPalette::Text, color);
    setPalette(changed);
}

void clearBase(QWidget& field)
{
    QPalette palette = field.palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    field.setPalette(palette);
}

QWidget* textWell(const QString& text, AdaptiveColor color, int maximumHeight, QWidget* parent)
{
    auto* well = new Box(ScrivletTheme::Colors::input, 5, parent);
    auto* wellLayout = new QVBoxLayout(well);
    wellLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(well);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    auto* label = new SelectableText(text, Font::lpBody(), color);
    label->setWordWrap(true);
    label->setContentsMargins(9, 9, 9, 9);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setAutoFillBackground(false);
    scroll->setWidget(label);
    // setWidget turns the fill on; the well's own colour should show.
    label->setAutoFillBackground(false);
    wellLayout->addWidget(scroll);
    const int wanted = label->heightForWidth(300);
    scroll->setMaximumHeight(maximumHeight);
    scroll->setMinimumHeight(std::min(maximumHeight, std::max(wanted, label->sizeHint().height())));
    return well;
}

} // namespace scrivlet::history
