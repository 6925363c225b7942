#pragma once

#include "components/ScrivletTheme.h"

#include <QWidget>

#include <optional>

namespace scrivlet {

// A rounded rectangle in kit colours behind its children: an optional fill
// and an optional 1-point outline inside its edge. The painting takes no
// clicks; the children do. A radius of 0 gives square corners.
class RoundedSurface : public QWidget {
    Q_OBJECT

public:
    explicit RoundedSurface(QWidget* parent = nullptr);
    RoundedSurface(std::optional<AdaptiveColor> fill, double radius, QWidget* parent = nullptr);

    void setFill(std::optional<AdaptiveColor> fill);
    void setOutline(std::optional<AdaptiveColor> outline);
    void setRadius(double radius);
    std::optional<AdaptiveColor> fill() const { return fill_; }
    std::optional<AdaptiveColor> outline() const { return outline_; }
    double radius() const { return radius_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<AdaptiveColor> fill_;
    std::optional<AdaptiveColor> outline_;
    double radius_ = 0;
};

} // namespace scrivlet
