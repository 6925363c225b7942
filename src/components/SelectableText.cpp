/*
 * Shows a label whose colour is resolved again on palette changes and whose wrapped heights are
 * remembered. Layouts ask heightForWidth, which answers from a small cache tied to the current
 * string; changeEvent empties that cache when the font, style or contents rectangle changes, and
 * reapplies the colour when the palette does.
 */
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

int SelectableText::heightForWidth(int width) const
{
    const QString current = text();
    // The same characters, not merely equal ones: a new text is a new string.
    if (current.constData() != measuredText_.constData() || current.size() != measuredText_.size()) {
        measuredText_ = current;
        measuredHeights_.fill({});
    }
    for (const MeasuredHeight& measured : measuredHeights_) {
        if (measured.width == width) {
            return measured.height;
        }
    }
    const int height = QLabel::heightForWidth(width);
    measuredHeights_[nextMeasured_] = {width, height};
    // The oldest of the four entries is overwritten next; unused ones hold width -1.
    nextMeasured_ = (nextMeasured_ + 1) % measuredHeights_.size();
    return height;
}

void SelectableText::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyColor();
    }
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::ContentsRectChange) {
        measuredHeights_.fill({});
    }
}

void SelectableText::applyColor()
{
    const QColor color = color_.resolve(*this);
    // setPalette brings a PaletteChange back through changeEvent into here; stopping on an equal
    // colour ends that loop.
    if (palette().color(QPalette::WindowText) == color) {
        return;
    }
    QPalette changed = palette();
    changed.setColor(QPalette::WindowText, color);
    changed.setColor(QPalette::Text, color);
    setPalette(changed);
}

} // namespace scrivlet
