#pragma once

#include "components/ScrivletTheme.h"

#include <QString>
#include <QWidget>

class QPainter;
class QRectF;

namespace scrivlet {

// The Workspace's named symbols ("bolt", "rectangle.split.2x1",
// "arrow.triangle.branch", "chart.bar", "slider.horizontal.3",
// "wand.and.stars", "doc.text", "star.fill", "terminal", "checkmark", "info.circle", "chevron.down",
// "exclamationmark.triangle") drawn
// as line art in `color`, fitted into `rect`. An unknown name draws nothing.
bool drawWorkspaceSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color,
                         double lineWidth = 1.4);

// One symbol at a fixed size, in a colour that may follow its owner.
class WorkspaceSymbolView final : public QWidget {
    Q_OBJECT

public:
    WorkspaceSymbolView(const QString& name, double size, AdaptiveColor color, QWidget* parent = nullptr);

    const QString& name() const { return name_; }
    void setColor(AdaptiveColor color);
    void setLineWidth(double width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    double size_;
    AdaptiveColor color_;
    double lineWidth_ = 1.4;
};

} // namespace scrivlet
