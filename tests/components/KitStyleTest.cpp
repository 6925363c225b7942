// The kit's style as it draws check boxes and radio buttons on a settings
// card, read back from the rendered pixels.
#include "components/KitStyle.h"

#include "components/RoundedSurface.h"

#include "KitTesting.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

namespace Colors = ScrivletTheme::Colors;

// The box of the check box or radio button `button` in `image`: the bounds
// of what differs from the card in the part of the control left of its label.
QRect indicatorIn(const QImage& image, const QWidget& window, const QAbstractButton& button, const QColor& card)
{
    const QRect control(button.mapTo(&window, QPoint(0, 0)), button.size());
    const int boxWidth = button.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &button) +
                         KitStyle::kFocusLineWidth + 2;
    QRect bounds;
    for (int y = control.top(); y <= control.bottom(); ++y) {
        for (int x = control.left(); x < control.left() + boxWidth; ++x) {
            if (image.pixelColor(x, y).rgb() != card.rgb()) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

// The contrast against the card of the box's outline where it meets the
// box's bounds, at the middle of each side (a ring touches them only there):
// the weakest of the four.
double outlineContrast(const QImage& image, const QRect& box, const QColor& card)
{
    const QPoint middle = box.center();
    const auto strongest = [&](const QPoint& from, const QPoint& step) {
        double best = 1;
        for (int i = -2; i <= 2; ++i) {
            best = std::max(best, ScrivletTheme::contrastRatio(image.pixelColor(from + i * step), card));
        }
        return best;
    };
    return std::min({strongest({middle.x(), box.top()}, {1, 0}), strongest({middle.x(), box.bottom()}, {1, 0}),
                     strongest({box.left(), middle.y()}, {0, 1}), strongest({box.right(), middle.y()}, {0, 1})});
}

// A disabled box ("Automatic paste" on Linux, "Notification sound" while
// notifications are off) stays visible on its card in both looks, dimmer
// than an enabled one so it still reads as disabled.
TEST(KitStyle, ADisabledBoxKeepsAVisibleOutlineOnItsCard)
{
    KitStyle style;
    for (const Appearance appearance : test::kAppearances) {
        SCOPED_TRACE(test::appearanceName(appearance).toStdString());
        test::KitWindow window(appearance);
        auto* card = window.add(new RoundedSurface(Colors::elevated, 8));
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(14, 12, 14, 12);
        struct Control {
            const char* name;
            QAbstractButton* button;
        };
        const std::vector<Control> controls = {
            {"check box", new QCheckBox(QStringLiteral("Notify when a result is ready"), card)},
            {"disabled check box", new QCheckBox(QStringLiteral("Automatic paste"), card)},
            {"radio button", new QRadioButton(QStringLiteral("Light"), card)},
            {"disabled radio button", new QRadioButton(QStringLiteral("Dark"), card)},
        };
        for (const Control& control : controls) {
            control.button->setStyle(&style);
            // No focus ring round the enabled box to measure instead of its outline.
            control.button->setFocusPolicy(Qt::NoFocus);
            column->addWidget(control.button);
        }
        controls[1].button->setEnabled(false);
        controls[3].button->setEnabled(false);
        const QImage image = window.render(QStringLiteral("kit-disabled-boxes"), appearance, QSize(320, 200));
        const QColor cardColour = Colors::elevated.resolve(appearance);

        std::vector<double> contrasts;
        for (const Control& control : controls) {
            const QRect box = indicatorIn(image, window.window(), *control.button, cardColour);
            ASSERT_GE(box.width(), 10) << control.name;
            contrasts.push_back(outlineContrast(image, box, cardColour));
        }
        for (const int disabled : {1, 3}) {
            SCOPED_TRACE(controls[disabled].name);
            EXPECT_GE(contrasts[disabled], 2.0) << "seen as a box on its card";
            EXPECT_LT(contrasts[disabled], contrasts[disabled - 1]) << "dimmer than the enabled one";
        }
    }
}

// A scroll bar at the top of its range, as drawn: the thumb at its start is
// the darker piece on the light page and the lighter one on the dark page,
// 3:1 against the track below it, so the position reads the right way round.
TEST(KitStyle, AScrollBarsThumbStandsOutOfItsTrackInBothLooks)
{
    KitStyle style;
    for (const Appearance appearance : test::kAppearances) {
        SCOPED_TRACE(test::appearanceName(appearance).toStdString());
        test::KitWindow window(appearance);
        auto* bar = window.add(new QScrollBar(Qt::Vertical));
        bar->setStyle(&style);
        bar->setRange(0, 900);
        bar->setPageStep(100);
        bar->setFixedHeight(300);
        const QImage image = window.render(QStringLiteral("kit-scroll-bar"), appearance, QSize(120, 340));
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->value();
        option.sliderValue = bar->value();
        option.pageStep = bar->pageStep();
        option.singleStep = bar->singleStep();
        const QRect slider = style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
        const QRect groove = style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
        ASSERT_LT(slider.bottom() + 20, groove.bottom());
        const QPoint origin = bar->mapTo(&window.window(), QPoint(0, 0));
        const QColor thumbPixel = image.pixelColor(origin + slider.center());
        const QColor trackPixel = image.pixelColor(origin + QPoint(slider.center().x(), (slider.bottom() + groove.bottom()) / 2));
        EXPECT_GE(ScrivletTheme::contrastRatio(thumbPixel, trackPixel), 3.0)
            << test::describe(thumbPixel).toStdString() << " on " << test::describe(trackPixel).toStdString();
        if (appearance == Appearance::Dark) {
            EXPECT_GT(thumbPixel.lightness(), trackPixel.lightness());
        } else {
            EXPECT_LT(thumbPixel.lightness(), trackPixel.lightness());
        }
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
