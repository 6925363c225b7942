#pragma once

#include "components/ScrivletTheme.h"

#include <QLabel>

#include <array>

namespace scrivlet {

// Plain text that can be selected and copied, in a kit font and colour that
// follows the window's appearance.
class SelectableText final : public QLabel {
    Q_OBJECT

public:
    SelectableText(const QString& text, const QFont& font, AdaptiveColor color, QWidget* parent = nullptr);
    void setColor(AdaptiveColor color);
    AdaptiveColor color() const { return color_; }

    // Measured once per width for the text it holds: a wrapped label lays its
    // whole text out again for every question, and a long agent answer would
    // make every layout pass of its window as slow as that.
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColor();
    AdaptiveColor color_;

    struct MeasuredHeight {
        int width = -1;
        int height = 0;
    };
    // The text the heights were measured for; held, so its characters stay
    // where they are for as long as the heights are kept.
    mutable QString measuredText_;
    mutable std::array<MeasuredHeight, 4> measuredHeights_{};
    mutable std::size_t nextMeasured_ = 0;
};

} // namespace scrivlet
