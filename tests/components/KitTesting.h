#pragma once

#include "components/KitText.h"
#include "components/ScrivletTheme.h"

#include "support/EventLoop.h"
#include "support/WidgetRendering.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBoxLayout>
#include <QImage>
#include <QScrollBar>
#include <QStringList>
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

// The kit texts shown inside `root` that do not show whole: a wrapping text
// given less height than its lines need, a one-line text narrower than its
// words and cut without an ellipsis, or a text reaching past a widget that
// holds it, which clips it mid-letter. A scroll area's view is where that
// stops: what it clips, it scrolls to. Each as "'text' what is wrong".
inline QStringList textsNotWhole(const QWidget& root)
{
    QStringList cut;
    for (const KitText* text : root.findChildren<KitText*>()) {
        if (!text->isVisibleTo(&root) || text->width() <= 0 || text->text().trimmed().isEmpty()) {
            continue;
        }
        const QString name = QLatin1Char('\'') + text->text().left(60) + QLatin1Char('\'');
        const bool elided = text->shownText() != text->text();
        if (text->hasHeightForWidth()) {
            const int needed = text->heightForWidth(text->width());
            if (text->height() + 1 < needed) {
                cut << QStringLiteral("%1 %2 high of %3").arg(name).arg(text->height()).arg(needed);
            }
        } else if (!elided && text->width() + 1 < text->sizeHint().width()) {
            cut << QStringLiteral("%1 %2 wide of %3").arg(name).arg(text->width()).arg(text->sizeHint().width());
        }
        for (const QWidget* holder = text->parentWidget(); holder; holder = holder->parentWidget()) {
            if (qobject_cast<const QAbstractScrollArea*>(holder->parentWidget())
                && static_cast<const QAbstractScrollArea*>(holder->parentWidget())->viewport() == holder) {
                break;
            }
            const QRect placed(text->mapTo(holder, QPoint()), text->size());
            if (!holder->rect().contains(placed)) {
                cut << QStringLiteral("%1 at %2,%3 %4x%5 clipped by %6 %7x%8")
                           .arg(name)
                           .arg(placed.x())
                           .arg(placed.y())
                           .arg(placed.width())
                           .arg(placed.height())
                           .arg(QString::fromLatin1(holder->metaObject()->className()))
                           .arg(holder->width())
                           .arg(holder->height());
                break;
            }
            if (holder == &root) {
                break;
            }
        }
    }
    return cut;
}

// What is wrong with how a window or sheet whose form scrolls in `area`
// opened: `heading` cut by the view's top or bottom (a heading outside the
// area always shows), the control with the keys out of view (for a field,
// its caret), or a sideways scroll bar. Empty when it opened at its top with
// the keys in view.
inline QStringList openingFaults(const QAbstractScrollArea& area, const QWidget& heading)
{
    QStringList faults;
    const QWidget* viewport = area.viewport();
    const auto inView = [viewport](const QWidget& widget, const QRect& rect) {
        return viewport->rect().contains(QRect(widget.mapTo(viewport, rect.topLeft()), rect.size()));
    };
    if (viewport->isAncestorOf(&heading) && !inView(heading, heading.rect())) {
        faults << QStringLiteral("the heading stands at %1 in a view %2 high")
                      .arg(heading.mapTo(viewport, QPoint()).y())
                      .arg(viewport->height());
    }
    if (area.horizontalScrollBar()->isVisible()) {
        faults << QStringLiteral("a sideways scroll bar");
    }
    const QWidget* keys = QApplication::focusWidget();
    if (keys && viewport->isAncestorOf(keys)) {
        QRect shown = keys->rect();
        const QRect caret = keys->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        if (caret.height() > 0 && caret != keys->QWidget::inputMethodQuery(Qt::ImCursorRectangle).toRect()) {
            // A line edit's caret reaches a little past its frame.
            shown = caret & keys->rect();
        }
        if (!inView(*keys, shown)) {
            const QRect place(keys->mapTo(viewport, shown.topLeft()), shown.size());
            faults << QStringLiteral("the keys' %1 at %2,%3 %4x%5 in a view %6x%7")
                          .arg(QString::fromLatin1(keys->metaObject()->className()))
                          .arg(place.x())
                          .arg(place.y())
                          .arg(place.width())
                          .arg(place.height())
                          .arg(viewport->width())
                          .arg(viewport->height());
        }
    }
    return faults;
}

} // namespace scrivlet::test
