/*
 * Fills the compare window with two slots in one column: a strip of banners on top and the current
 * stage below. Neither is edited in place; each change builds a whole new widget from the
 * controller's present state and swaps it into the old one's slot. Banner changes are gathered
 * into one queued rebuild, while a stage change swaps at once and queues the handing over of the
 * keyboard focus. The small factories at the top supply texts, rules and buttons that belong to
 * the parent they are given.
 */
#include "views/compare/CompareView.h"

#include "components/KitText.h"
#include "components/SelectableText.h"
#include "components/ShownAgain.h"
#include "components/StyledButton.h"
#include "components/TabOrder.h"
#include "components/workspace/FocusKeeper.h"
#include "views/compare/CompareViewParts.h"
#include "models/improve/ScrivletError.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "stores/SettingsStore.h"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <memory>

namespace scrivlet {

namespace compareview {

namespace {

// A label-only button for the small text actions.
class PlainButtonStyle final : public ButtonStyle {
public:
    PlainButtonStyle(AdaptiveColor color, QFont font) : color_(color), font_(std::move(font)) {}

    // The disabled colour comes from the palette, not from the button's own colour, and a press
    // shows only as a drop to 0.7 opacity, since fill and border stay transparent.
    ButtonLook look(const ButtonState& state, Appearance appearance, const QPalette& palette) const override
    {
        ButtonLook look;
        look.label = state.enabled ? color_.resolve(appearance) : disabledLabel(palette);
        look.fill = Qt::transparent;
        look.border = Qt::transparent;
        look.opacity = state.pressed ? 0.7 : 1.0;
        return look;
    }
    QMarginsF padding() const override { return {2, 2, 2, 2}; }
    const QFont& font() const override { return font_; }

private:
    AdaptiveColor color_;
    QFont font_;
};

} // namespace

KitText* text(const QString& value, const QFont& font, AdaptiveColor color, QWidget* parent)
{
    return new KitText(value, font, color, parent);
}

KitText* eyebrow(const QString& title, QWidget* parent)
{
    auto* label = new KitText(title.toUpper(), Font::lpEyebrow(), ScrivletTheme::Colors::textSecondary, parent);
    label->setKerning(0.6);
    // Fixed in both directions, the label keeps its own size and a layout can't stretch it.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

// One pixel thick across its direction and expanding along it: a horizontal rule has height 1 and
// takes whatever width the layout offers.
QWidget* divider(Qt::Orientation orientation, QWidget* parent)
{
    auto* line = new RoundedSurface(parent);
    line->setFill(ScrivletTheme::Colors::border);
    if (orientation == Qt::Horizontal) {
        line->setFixedHeight(1);
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        line->setFixedWidth(1);
        line->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
    return line;
}

// The style goes to the button through the unique_ptr, so each button has its own instance.
StyledButton* borderedButton(const QString& title, QWidget* parent)
{
    return new StyledButton(title, std::make_unique<RizidezaBorderedButtonStyle>(), parent);
}

StyledButton* amberButton(const QString& title, QWidget* parent)
{
    return new StyledButton(title, std::make_unique<AmberButtonStyle>(), parent);
}

StyledButton* plainButton(const QString& title, AdaptiveColor color, const QFont& font, QWidget* parent)
{
    return new StyledButton(title, std::make_unique<PlainButtonStyle>(color, font), parent);
}

} // namespace compareview

using namespace compareview;

// The banners are built before the stage, so the strip takes index 0 and the stage is appended
// after it. Both must exist before the signals below can ask for a rebuild.
CompareView::CompareView(CompareWindowController& controller, CompareViewEnvironment environment, QWidget* parent)
    : QWidget(parent), controller_(controller), environment_(environment), layout_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("compareView"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    rebuildBanners();
    rebuildStage();
    // Tab from the toolbar into the strip of columns, or on across them,
    // brings the control with the keys into view.
    keepFocusInView(*this, 16);

    connect(&controller_, &CompareWindowController::guidanceChanged, this, &CompareView::scheduleBanners);
    // A repeated refusal can leave the guidance text as it was, so the banner already on screen is
    // shown again instead of being rebuilt. Without guidance the pointer is null and nothing
    // happens.
    connect(&controller_, &CompareWindowController::repeatedRefusalsChanged, this, [this] {
        if (guidanceBanner_) {
            showAgain(*guidanceBanner_);
        }
    });
    connect(&controller_.jobs(), &ImprovementJobCoordinator::cleanupUnconfirmedChanged, this,
            &CompareView::scheduleBanners);
    connect(&controller_.jobs(), &ImprovementJobCoordinator::groupChanged, this, &CompareView::scheduleBanners);
    connect(&controller_.jobs(), &ImprovementJobCoordinator::storageGuidanceChanged, this,
            &CompareView::scheduleBanners);
    connect(&controller_, &CompareWindowController::stageChanged, this, &CompareView::rebuildStage);
}

CompareView::~CompareView()
{
    savingDelay_.cancel();
}

// Several signals in one turn of the event loop lead to a single rebuild. The flag is cleared
// before rebuilding, so a change signalled during the rebuild queues another one and isn't lost.
void CompareView::scheduleBanners()
{
    if (bannersPending_) {
        return;
    }
    bannersPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            bannersPending_ = false;
            rebuildBanners();
        },
        Qt::QueuedConnection);
}

void CompareView::rebuildBanners()
{
    auto* banners = new QWidget(this);
    banners->setObjectName(QStringLiteral("compareBanners"));
    auto* column = new QVBoxLayout(banners);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Each banner brings its own divider beneath it, so an empty strip has no stray line. An empty
    // glyph adds no label, and the sentence then starts at the left margin.
    const auto addBanner = [&](const QString& glyph, const QString& message, AdaptiveColor color,
                               AdaptiveColor background, std::optional<AdaptiveColor> outline, const char* name) {
        auto* box = new RoundedSurface(banners);
        box->setObjectName(QString::fromLatin1(name));
        box->setFill(background);
        box->setOutline(outline);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(16, 8, 16, 8);
        row->setSpacing(8);
        if (!glyph.isEmpty()) {
            row->addWidget(compareview::text(glyph, Font::lpLabel(), color, box), 0, Qt::AlignTop);
        }
        auto* sentence = new SelectableText(message, Font::lpLabel(), color, box);
        sentence->setWordWrap(true);
        sentence->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        row->addWidget(sentence, 1);
        column->addWidget(box);
        column->addWidget(divider(Qt::Horizontal, banners));
    };

    std::optional<QString> storage = controller_.jobs().storageGuidance();
    // The saving message is held back until it has lasted for kSavingShownAfter, so a short save
    // never flashes a banner. Any other state, no message included, cancels the wait and resets
    // the flag, and the next save starts its delay afresh.
    if (storage != ImprovementJobCoordinator::savingMessage()) {
        savingDelay_.cancel();
        savingLongEnough_ = false;
    } else if (!savingLongEnough_) {
        // A wait already running is left alone; restarting it on each rebuild could put the
        // message off for as long as signals keep coming.
        if (!savingDelay_.isPending()) {
            savingDelay_ = environment_.scheduler->schedule(kSavingShownAfter, [self = QPointer<CompareView>(this)] {
                if (self) {
                    self->savingLongEnough_ = true;
                    self->scheduleBanners();
                }
            });
        }
        storage.reset();
    }
    if (storage) {
        addBanner(QStringLiteral("\u26C1"), *storage, ScrivletTheme::Colors::textSecondary,
                  ScrivletTheme::Colors::elevated, std::nullopt, "compareStorageBanner");
    }
    // What holds for every run is said before one, and once: a refused
    // press that says the same takes its place.
    const std::optional<QString>& guidance = controller_.guidance();
    if (controller_.jobs().cleanupUnconfirmed() && guidance != ScrivletError::cleanupRefusalMessage()) {
        addBanner(QString(), ScrivletError::cleanupRefusalMessage(), ScrivletTheme::Colors::error,
                  ScrivletTheme::Colors::errorBg, ScrivletTheme::Colors::errorLine, "compareCleanupBanner");
    }
    if (const std::optional<QString> keeper = controller_.keeperNotice(); keeper && guidance != keeper) {
        addBanner(QString(), *keeper, ScrivletTheme::Colors::error, ScrivletTheme::Colors::errorBg,
                  ScrivletTheme::Colors::errorLine, "compareKeeperBanner");
    }
    // The old guidance banner is deleted with its strip below, so the pointer must be cleared here
    // even when no new guidance follows.
    guidanceBanner_ = nullptr;
    if (guidance) {
        addBanner(QStringLiteral("\u2139"), *guidance, ScrivletTheme::Colors::textPrimary,
                  ScrivletTheme::Colors::elevated, std::nullopt, "compareGuidanceBanner");
        // The lookup relies on the same object name that was passed to addBanner just above;
        // change both together.
        guidanceBanner_ = banners->findChild<QWidget*>(QStringLiteral("compareGuidanceBanner"));
    }

    if (banners_) {
        // replaceWidget hands back the old layout item, which the caller must delete. That doesn't
        // delete the widget itself, hence the second delete.
        delete layout_->replaceWidget(banners_, banners);
        delete banners_;
    } else {
        layout_->insertWidget(0, banners);
    }
    banners_ = banners;
}

// Each stage value needs a case that sets content, because it is used without a null check after
// the switch.
void CompareView::rebuildStage()
{
    QWidget* content = nullptr;
    switch (controller_.stage()) {
    case ComparePresentationStage::Compose:
        content = composeStage(controller_, environment_);
        break;
    case ComparePresentationStage::Results:
        content = resultsStage(controller_, environment_);
        break;
    case ComparePresentationStage::Diff:
        content = diffStage(controller_);
        break;
    }
    content->setParent(this);
    if (stage_) {
        // Left on the stage that goes, the keys would pass, as the window comes
        // to the front, to whatever follows them there, and the view would
        // scroll to it: they wait on the view until the new stage gives them out.
        if (QWidget* focused = window()->focusWidget(); focused && stage_->isAncestorOf(focused)) {
            setFocus(Qt::OtherFocusReason);
        }
        delete layout_->replaceWidget(stage_, content);
        // Deletion waits for the event loop, so a control in the old stage whose signal led here
        // outlives its own handler. Hiding it at once keeps it from being drawn over the new stage
        // meanwhile.
        stage_->deleteLater();
        stage_->hide();
    } else {
        // Stretch 1 gives the stage the spare height, while the banners take only what they need.
        layout_->addWidget(content, 1);
    }
    stage_ = content;
    shownStage_ = controller_.stage();
    // The keys, when the stage that went had them, go to the new one once
    // it shows, which its layout does next.
    QMetaObject::invokeMethod(content, [this] { giveKeysToStage(); }, Qt::QueuedConnection);
}

void CompareView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // An attempt made while the stage was hidden returned early, so showing the view tries again.
    QMetaObject::invokeMethod(this, [this] { giveKeysToStage(); }, Qt::QueuedConnection);
}

void CompareView::giveKeysToStage()
{
    if (!stage_ || !stage_->isVisible()) {
        return;
    }
    // A shown control has them. Or they wait: on the view, from a stage that
    // went, or on the stage, from columns built anew while the window was away.
    QWidget* focused = window()->focusWidget();
    if (focused && focused != this && focused != stage_ && focused->isVisible()) {
        return;
    }
    // The order of choice is a named first control, then the results' own rule, then the first tab
    // stop. If none is found, the focus stays where it was.
    QWidget* first = namedFirstControl(*stage_);
    // Results say themselves where their keys go.
    if (!first && giveResultsKeys(*stage_)) {
        return;
    }
    if (!first) {
        first = firstTabStop(*stage_);
    }
    // The stage opens at its top, its headings in view, wherever its first control lies.
    if (first) {
        giveKeysInPlace(*first);
    }
}

void CompareView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The colour is resolved at each paint, so a repaint after a change of appearance picks up the
    // new one.
    painter.fillRect(rect(), ScrivletTheme::Colors::surface.resolve(*this));
}

} // namespace scrivlet
