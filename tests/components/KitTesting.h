#pragma once

#include "components/ScrivletTheme.h"

#include "support/EventLoop.h"
#include "support/WidgetRendering.h"

#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QImage>
#include <QWidget>

#include <memory>

namespace scrivlet::test {

inline constexpr Appearance kAppearances[] = {Appearance::Light, Appearance::Dark};

inline QString appearanceName(Appearance appearance)
{
    return appearance == Appearance::Dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// A window in the kit's palette of one appearance, with a page background
// and a padded column for the widgets under test.
class KitWindow {
public:
    explicit KitWindow(Appearance appearance, int padding = 16) : window_(std::make_unique<QWidget>())
    {
        ScrivletTheme::applyToWindow(*window_, appearance);
        window_->setAutoFillBackground(true);
        column_ = new QVBoxLayout(window_.get());
        column_->setContentsMargins(padding, padding, padding, padding);
        column_->setSpacing(12);
    }

    QWidget& window() { return *window_; }
    QVBoxLayout& column() { return *column_; }

    template <typename W>
    W* add(W* widget, Qt::Alignment alignment = {})
    {
        column_->addWidget(widget, 0, alignment);
        return widget;
    }

    // Renders the window and keeps the picture as `<name>-<appearance>`.
    QImage render(const QString& name, Appearance appearance, QSize size = {})
    {
        const QImage image = renderWidget(*window_, size);
        keepRender(image, name + QLatin1Char('-') + appearanceName(appearance));
        return image;
    }

private:
    std::unique_ptr<QWidget> window_;
    QVBoxLayout* column_;
};

// The colour of a pixel with its alpha, as RGB numbers for readable failures.
inline QString describe(const QColor& color)
{
    return color.name(QColor::HexArgb);
}

// The shown widgets inside `area` that reach past its viewport's right edge,
// where nothing scrolls to them: each as "class 'accessible name' right/width".
inline QStringList cutAtTheRight(const QAbstractScrollArea& area)
{
    QStringList cut;
    const QWidget* viewport = area.viewport();
    for (const QWidget* widget : viewport->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(viewport) || widget->width() <= 0) {
            continue;
        }
        const int right = widget->mapTo(viewport, QPoint(widget->width(), 0)).x();
        if (right > viewport->width()) {
            cut << QStringLiteral("%1 '%2' %3/%4")
                       .arg(QString::fromLatin1(widget->metaObject()->className()), widget->accessibleName())
                       .arg(right)
                       .arg(viewport->width());
        }
    }
    return cut;
}

} // namespace scrivlet::test
