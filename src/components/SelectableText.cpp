#include "components/SelectableText.h"

#include "components/PlainText.h"

#include <QEvent>

namespace scrivlet {

SelectableText::SelectableText(const QString& text, const QFont& font, AdaptiveColor color, QWidget* parent)
    : QLabel(parent), color_(color)
{
    makePlainLabel(*this, {.font = font, .selection = PlainSelection::byMouseAndKeyboard});
    setText(text);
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

} // namespace scrivlet
