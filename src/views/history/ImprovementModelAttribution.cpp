/*
 * Derives the caption content from a run's metadata once, in the constructor, and stacks a label
 * for each part that is present. The model line is made in every case; a row whose content is
 * absent keeps a null pointer. applyColors() hands all four pointers to setForeground(), which
 * passes over the null ones, and changeEvent() runs it again when the palette changes.
 */
#include "views/history/ImprovementModelAttribution.h"

#include "components/PlainText.h"
#include "components/ScrivletTheme.h"

#include <QEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace scrivlet {
namespace {

// The platform's orange, as the warning row uses it.
constexpr AdaptiveColor kOrange = ScrivletTheme::adaptive(0xFF9F0A, 0xC76A00);

const QFont& attributionCaptionFont()
{
    // Built on the first call, not at load time, when there is no application object yet for fonts
    // to rely on.
    static const QFont font = Font::system(10);
    return font;
}

PlainLabelOptions selectableCaption()
{
    return {.font = attributionCaptionFont(), .selection = PlainSelection::byMouseAndKeyboard, .wordWrap = true};
}

// One line that elides its text in the middle when narrower than the text,
// keeping the full text as its tooltip.
class MiddleElidedLabel final : public QLabel {
public:
    MiddleElidedLabel(QString full, QWidget* parent) : QLabel(parent), full_(std::move(full))
    {
        makePlainLabel(*this, {.font = attributionCaptionFont(), .selection = PlainSelection::byMouseAndKeyboard});
        setPlainToolTip(*this, full_);
        // Ignored lets the layout make the label narrower than its text; otherwise QLabel's
        // minimum width would hold the row open and nothing would be elided.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(full_);
    }

    // Measured from the full text, since the text the label holds may already be shortened.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(full_), QLabel::sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Shortened from full_ each time, so widening the label brings the missing middle back.
        setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, event->size().width()));
    }

private:
    QString full_;
};

void setForeground(QLabel* label, const QColor& color)
{
    // Null stands for a row that is not shown. An unchanged colour returns early and spares the
    // label a palette change.
    if (!label || label->palette().color(QPalette::WindowText) == color) {
        return;
    }
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

} // namespace

ImprovementModelAttribution::ImprovementModelAttribution(const ImprovementExecutionMetadata& metadata,
                                                         QWidget* parent)
    : QWidget(parent), content_(ImprovementModelAttributionContent::of(metadata))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    model_ = plainLabel(content_.modelLine, selectableCaption(), this);
    model_->setAccessibleName(content_.modelLineAccessibility);
    column->addWidget(model_);
    if (content_.warning) {
        warning_ = plainLabel(*content_.warning, selectableCaption(), this);
        column->addWidget(warning_);
    }
    if (content_.projectDirectory) {
        project_ = new MiddleElidedLabel(ImprovementModelAttributionContent::projectLine(*content_.projectDirectory),
                                         this);
        // Replaces the tooltip the label gave itself, which was the whole project line, with the
        // directory alone.
        setPlainToolTip(*project_, *content_.projectDirectory);
        column->addWidget(project_);
    }
    if (content_.showsNativeEffects) {
        nativeEffects_ = plainLabel(ImprovementModelAttributionContent::nativeEffectsNote(), selectableCaption(), this);
        column->addWidget(nativeEffects_);
    }
    applyColors();
}

void ImprovementModelAttribution::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Colours set on a label's own palette no longer follow the parent's, so they are resolved
    // again here.
    if (event->type() == QEvent::PaletteChange) {
        applyColors();
    }
}

void ImprovementModelAttribution::applyColors()
{
    const QColor secondary = ScrivletTheme::Colors::textSecondary.resolve(*this);
    setForeground(model_, secondary);
    setForeground(warning_, kOrange.resolve(*this));
    setForeground(project_, secondary);
    setForeground(nativeEffects_, secondary);
}

} // namespace scrivlet
