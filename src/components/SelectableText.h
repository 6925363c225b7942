#pragma once

#include "components/ScrivletTheme.h"

#include <QLabel>

namespace scrivlet {

// Plain text that can be selected and copied, in a kit font and colour that
// follows the window's appearance.
class SelectableText final : public QLabel {
    Q_OBJECT

public:
    SelectableText(const QString& text, const QFont& font, AdaptiveColor color, QWidget* parent = nullptr);
    void setColor(AdaptiveColor color);
    AdaptiveColor color() const { return color_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColor();
    AdaptiveColor color_;
};

} // namespace scrivlet
