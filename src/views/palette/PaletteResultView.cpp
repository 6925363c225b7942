/*
 * Shows one finished result of the palette: copy status and metadata, a tab for each output when
 * there are two or more, the text, action buttons, a save strip while a save form is open,
 * guidance, and a way to restore the clipboard. The view decides nothing itself. A click calls the
 * palette controller, whose signals lead back to refresh(), and that reads the controller's state
 * again and redraws from it. Tabs and actions are built anew each time, while the text box, the
 * warning and the restore button are kept and only updated. Storage health takes a narrower path
 * that touches the banner alone.
 */
#include "views/palette/PaletteResultView.h"

#include "components/TabOrder.h"

#include "components/ButtonStyles.h"
#include "components/FocusRing.h"
#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/RoundedSurface.h"
#include "components/ScrivletTheme.h"
#include "components/StyledButton.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/FocusKeeper.h"
#include "models/common/PlatformWording.h"
#include "models/palette/PaletteSectionText.h"
#include "models/prompts/SavePromptForm.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/editing/ReadOnlyTextSession.h"
#include "services/palette/CommandPaletteController.h"
#include "views/palette/PaletteSaveStrip.h"
#include "views/palette/PaletteViewElements.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

namespace scrivlet {

namespace {

// The widest a tab's text may be: a third of the palette's 680 points.
constexpr double kTabTextWidth = 680.0 / 3.0;

// One line in one font and colour, cut with an ellipsis when too long.
class CutLine final : public QWidget {
public:
    CutLine(QFont font, AdaptiveColor color, QWidget* parent = nullptr)
        : QWidget(parent), font_(std::move(font)), color_(color)
    {
        // Ignored lets the header squeeze the line below its size hint, so long metadata is cut
        // instead of pushing the header wider. The height stays at the hint.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    void setText(const QString& text)
    {
        text_ = text;
        setAccessibleName(text);
        // The size hint is measured from the text, so the layout has to be told that it changed;
        // update() alone would only repaint.
        updateGeometry();
        update();
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font_);
        return QSize(qCeil(metrics.horizontalAdvance(text_)) + 1, qCeil(metrics.height()));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setFont(font_);
        painter.setPen(color_.resolve(*this));
        const QFontMetricsF metrics(font_);
        // Elided at paint time against the current width, so a resize needs no bookkeeping, and
        // drawn against the right edge of the space it gets.
        painter.drawText(QRectF(rect()), Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine,
                         metrics.elidedText(text_, Qt::ElideRight, width()));
    }

private:
    QFont font_;
    AdaptiveColor color_;
    QString text_;
};

// One output's tab: its model and key on the wash when chosen, else on the
// input fill.
class OutputTab final : public QAbstractButton {
public:
    // The chosen state is fixed for the life of the tab. A click asks the palette to select the
    // output, and the refresh that follows builds new tabs with the new choice, which is why the
    // button isn't checkable.
    OutputTab(const QString& title, const QString& help, bool chosen, QWidget* parent = nullptr)
        : QAbstractButton(parent), chosen_(chosen)
    {
        setText(title);
        setPlainToolTip(*this, help);
        setAccessibleName(title);
        setCheckable(false);
        // Tab can reach it, but a mouse click leaves the keyboard focus where it was.
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
    }

    bool chosen() const { return chosen_; }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(Font::lpMeta());
        // The cap applies to the text, before the padding. Text 100 wide gives 101 + 16 = 117;
        // text 300 wide is held to about 226.7, which gives 243 after rounding up. The extra 1
        // keeps text that fits from being elided through rounding.
        const double textWidth = std::min(kTabTextWidth, metrics.horizontalAdvance(text()) + 1);
        return QSize(qCeil(textWidth + 16), qCeil(metrics.height() + 10));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        kit::fillRoundedRect(painter, QRectF(rect()), 5,
                             (chosen_ ? ScrivletTheme::Colors::selectionWash : ScrivletTheme::Colors::input)
                                 .resolve(*this));
        painter.setFont(Font::lpMeta());
        painter.setPen(ScrivletTheme::Colors::textPrimary.resolve(*this));
        // The same padding that sizeHint() adds: 8 on each side makes its 16, 5 above and below
        // makes its 10. Change them together, or fitting titles get cut.
        const QRectF inner = QRectF(rect()).adjusted(8, 5, -8, -5);
        painter.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         QFontMetricsF(Font::lpMeta()).elidedText(text(), Qt::ElideRight, inner.width()));
        if (hasFocus()) {
            kit::strokeRoundedRect(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 5,
                                   ScrivletTheme::Colors::focusRing.resolve(*this), 2);
        }
    }

private:
    bool chosen_;
};

// Empties a holder so that it can be filled again at once. Deleting a layout item does not delete
// its widget, so the widget is dealt with first: deleteLater() waits for the event loop, and
// hiding it keeps the old control from showing beside its replacement until then.
void clear(QVBoxLayout* holder)
{
    while (QLayoutItem* item = holder->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // The click that led here may still be running in it.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// Adds an empty, margin-free slot to the body and returns its layout. The slot keeps its place
// while its contents come and go. Callers reach the wrapping widget through parentWidget() when
// the whole slot is to be hidden.
QVBoxLayout* holderIn(QVBoxLayout* body)
{
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    body->addWidget(holder);
    return layout;
}

} // namespace

PaletteResultView::PaletteResultView(CommandPaletteController& palette, ImprovementJobCoordinator& jobs,
                                     QWidget* parent)
    : QWidget(parent), palette_(palette), jobs_(jobs)
{
    setObjectName(QStringLiteral("paletteResult"));
    text_ = new ReadOnlyTextSession(QStringLiteral("Improved prompt result"), this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QHBoxLayout* headerLayout = PaletteElements::headerRow(layout, 10);
    auto* check = new KitText(PaletteElements::symbol(QStringLiteral("checkmark")), Font::lpRowStrong(),
                              ScrivletTheme::Colors::success);
    // The mark is decoration; the status text beside it carries the meaning for screen readers.
    check->setAccessibleName(QString());
    headerLayout->addWidget(check);
    status_ = new KitText(QString(), Font::lpRowStrong(), ScrivletTheme::Colors::textPrimary);
    status_->setObjectName(QStringLiteral("copyStatus"));
    headerLayout->addWidget(status_);
    auto* metadata = new CutLine(Font::lpMeta(), ScrivletTheme::Colors::textSecondary);
    metadata->setObjectName(QStringLiteral("resultMetadata"));
    // Kept as a plain QWidget, because CutLine is known only in this source file; refresh() casts
    // it back.
    metadata_ = metadata;
    // The status keeps its width; the metadata takes what is left.
    headerLayout->addWidget(metadata_, 1);

    QScrollArea* scroll = PaletteElements::scrollingBody();
    auto* content = new QWidget;
    auto* body = new QVBoxLayout(content);
    // Room above for the focus ring of the first tab or the text.
    body->setContentsMargins(18, PaletteElements::kFocusRingRoom, 18, 12);
    body->setSpacing(10);

    bannerHolder_ = holderIn(body);

    tabRow_ = new QWidget;
    tabRow_->setObjectName(QStringLiteral("outputTabs"));
    auto* tabLayout = new QHBoxLayout(tabRow_);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    tabLayout->setSpacing(5);
    // The row now sits inside a scroll area, so its parent is the viewport and its grandparent the
    // scroll area. rebuildTabs() relies on that nesting to hide the whole strip.
    QScrollArea* tabScroll = PaletteElements::sideways(tabRow_, 27);
    body->addWidget(tabScroll);

    // The text: shown, selectable and copied exactly, never edited.
    textBox_ = new RoundedSurface(ScrivletTheme::Colors::elevated, 6);
    textBox_->setObjectName(QStringLiteral("resultTextBox"));
    auto* boxLayout = new QVBoxLayout(textBox_);
    boxLayout->setContentsMargins(12, 12, 12, 12);
    auto* holder = new QWidget;
    boxLayout->addWidget(holder);
    textView_ = SessionTextView::attach(holder, text_);
    textView_->setReadOnly(true);
    // Comes after setReadOnly(), which in Qt's text editors resets these flags to selection by
    // mouse; the other order would lose selection by keyboard.
    textView_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    textView_->setFont(Font::lpRow());
    // The box's layout already gives 12 on each side, so the document's own margin would only add
    // to it.
    textView_->document()->setDocumentMargin(0);
    textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body->addWidget(textBox_);
    // The text is read and selected from the keyboard too; its box shows the focus.
    textBox_->setFocusProxy(textView_);
    // A place in the Tab order of its own, so that the order set below holds.
    textBox_->setFocusPolicy(Qt::StrongFocus);
    rizidezaFocusRing(textBox_, 6);

    warning_ = new KitText(
        QStringLiteral("Incomplete capture \u00B7 review before copying. More Options requires acknowledgement before "
                       "saving."),
        Font::lpLabel(), ScrivletTheme::Colors::error);
    warning_->setObjectName(QStringLiteral("captureWarning"));
    warning_->setWordWrap(true);
    body->addWidget(warning_);

    actionHolder_ = holderIn(body);
    saveStripHolder_ = holderIn(body);

    restore_ = new PalettePlainButton(QStringLiteral("Restore previous clipboard"), Font::lpLabel(),
                                      ScrivletTheme::Colors::textSecondary);
    restore_->setObjectName(QStringLiteral("restorePreviousClipboard"));
    connect(restore_, &QAbstractButton::clicked, this, [this] { palette_.restorePreviousClipboard(); });
    body->addWidget(restore_, 0, Qt::AlignLeft);
    body->addStretch(1);
    scroll->setWidget(content);
    // QScrollArea::setWidget() turns the content's background fill on, so it can be turned off
    // only afterwards.
    content->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    // The guidance stays under the body, in view however short the screen
    // makes it, with the result's text and the save strip above.
    guidanceHolder_ = holderIn(layout);
    // These margins belong to the slot, so they take no room when refresh() hides it for want of
    // guidance.
    guidanceHolder_->setContentsMargins(18, 0, 18, 12);

    const auto redraw = [this] { refresh(); };
    // The signals can share one list because their member pointers have the same type. A signal
    // with other parameters needs a connect of its own.
    for (auto signal : {&CommandPaletteController::displayedResultChanged, &CommandPaletteController::guidanceChanged,
                        &CommandPaletteController::saveFormChanged, &CommandPaletteController::maximumHeightChanged,
                        &CommandPaletteController::modeChanged}) {
        connect(&palette_, signal, this, redraw);
    }
    connect(&jobs_, &ImprovementJobCoordinator::groupChanged, this, redraw);
    connect(&jobs_, &ImprovementJobCoordinator::lastResultChanged, this, redraw);
    // The stores report their health from their queues, at any moment: only
    // the banner follows, so the controls and the keyboard focus stay put.
    connect(&jobs_, &ImprovementJobCoordinator::storageGuidanceChanged, this, &PaletteResultView::refreshBanner);
    connect(&palette_.launcher(), &PromptLauncherController::restoreReceiptChanged, this, redraw);
    // The first fill. It has to follow the building above, since refresh() uses the widgets and
    // holders without checking them for null.
    refresh();
    // Each refresh builds the tabs and the actions anew ("Copied" rebuilds
    // Copy): the keys go to the twin of the one that had them, not along the
    // Tab order to the save strip's name field or whatever follows.
    new FocusKeeper(*this, {}, FocusKeeper::Reach::Area);
}

PaletteResultView::~PaletteResultView() = default;

// Brings the whole view in line with the palette and may be called at any time. With no output
// selected, the metadata, the text box and the capture warning are hidden and the text is emptied.
// The tab order is set last, because it needs the tabs, actions and save strip that this same call
// has just built.
void PaletteResultView::refresh()
{
    const auto selected = palette_.selectedOutput();
    status_->setText(palette_.copyStatus());
    metadataText_ = selected ? PaletteSectionText::resultMetadata(*selected) : QString();
    static_cast<CutLine*>(metadata_)->setText(metadataText_);
    metadata_->setVisible(selected.has_value());

    // Called here as well as from its own signal, so that guidance already present when the view
    // is built shows at once.
    refreshBanner();
    rebuildTabs();

    textBox_->setVisible(selected.has_value());
    text_->setText(selected ? selected->text : QString());
    textBox_->setFixedHeight(qRound(palette_.resultHeight()));
    warning_->setVisible(selected && !selected->canKeep());

    rebuildActions();

    // The open form's save strip goes here; it stays while its form does, so
    // its name field keeps the text being typed.
    SavePromptForm* form = palette_.saveForm();
    // Forms are told apart by address. If form A gives way to form B, A's strip is hidden and the
    // pointer cleared here, and the next step builds B's strip in the same call. If A closes with
    // no successor, only this step runs.
    if (saveStrip_ && (!form || saveStrip_->form() != form)) {
        saveStrip_->hide();
        saveStrip_->deleteLater();
        saveStrip_ = nullptr;
    }
    if (form && !saveStrip_) {
        saveStrip_ = new PaletteSaveStrip(palette_, *form);
        saveStripHolder_->addWidget(saveStrip_);
    }
    // Hiding the wrapper, not just its contents, also removes the body's spacing around an empty
    // slot.
    saveStripHolder_->parentWidget()->setVisible(form != nullptr);

    clear(guidanceHolder_);
    guidance_ = palette_.guidance().value_or(QString());
    if (!guidance_.isEmpty()) {
        guidanceHolder_->addWidget(PaletteElements::guidanceText(guidance_));
    }
    guidanceHolder_->parentWidget()->setVisible(!guidance_.isEmpty());

    restore_->setVisible(palette_.launcher().canRestore());
    applyInk();

    // Rebuilt controls would otherwise come after the ones kept.
    std::vector<QWidget*> stops(tabs_.begin(), tabs_.end());
    // The box stands for the text: Tab finds the box and hands the focus on.
    stops.push_back(textBox_);
    // The keyboard order follows the screen from top to bottom: tabs, text, actions, save strip,
    // restore.
    stops.insert(stops.end(), actions_.begin(), actions_.end());
    if (saveStrip_) {
        const auto strip = saveStrip_->tabStops();
        stops.insert(stops.end(), strip.begin(), strip.end());
    }
    stops.push_back(restore_);
    chainTabOrder(stops);
}

// Rebuilds the banner only when its wording changes. No guidance counts as an empty string, so
// when a message goes away the old banner is cleared and none is added.
void PaletteResultView::refreshBanner()
{
    const QString banner = jobs_.storageGuidance().value_or(QString());
    if (banner == banner_) {
        return;
    }
    clear(bannerHolder_);
    banner_ = banner;
    if (!banner_.isEmpty()) {
        bannerHolder_->addWidget(PaletteElements::storageBanner(banner_));
    }
}

// Replaces all tabs. With fewer than two outputs there is nothing to choose between, so the strip
// is hidden and tabs_ stays empty, and chosenTab() then gives -1 even though an output may be
// selected.
void PaletteResultView::rebuildTabs()
{
    QLayout* row = tabRow_->layout();
    // This also takes out the stretch added at the end of the last build. It has no widget, so
    // only its item is deleted.
    while (QLayoutItem* item = row->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The old tabs are already due for deletion, so the pointers must go before anything reads
    // them.
    tabs_.clear();
    const auto outputs = palette_.outputs();
    const auto selected = palette_.selectedOutput();
    tabRow_->parentWidget()->parentWidget()->setVisible(outputs.size() >= 2);
    if (outputs.size() < 2) {
        return;
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const PaletteRetainedOutput& output = outputs[i];
        auto* tab = new OutputTab(PaletteSectionText::outputTab(output, static_cast<int>(i) + 1), output.modelLabel(),
                                  selected && selected->id == output.id);
        tab->setObjectName(QStringLiteral("outputTab"));
        // The id is copied into the handler because the output reference does not outlive this
        // call, while the click comes later.
        connect(tab, &QAbstractButton::clicked, this, [this, id = output.id] { palette_.selectResult(id); });
        row->addWidget(tab);
        tabs_.push_back(tab);
    }
    // Takes up the spare width, so the tabs stay together on the left.
    static_cast<QHBoxLayout*>(row)->addStretch(1);
}

// Builds the button row afresh, since Copy's title and style and the presence of Save depend on
// the palette's state. The buttons enter actions_ in the order they stand in the row, and
// refresh() uses that order for the Tab key.
void PaletteResultView::rebuildActions()
{
    clear(actionHolder_);
    actions_.clear();
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("resultActions"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    const auto selected = palette_.selectedOutput();
    const bool saving = palette_.saveForm() != nullptr;
    const auto bordered = [] { return std::make_unique<RizidezaBorderedButtonStyle>(); };
    // While a save form is open, Copy gives up its amber style and looks like the other bordered
    // actions. Both branches are converted to the base pointer because the conditional needs one
    // common type.
    copy_ = new StyledButton(PaletteSectionText::copyTitle(selected, saving),
                             saving ? std::unique_ptr<ButtonStyle>(bordered())
                                    : std::unique_ptr<ButtonStyle>(std::make_unique<AmberButtonStyle>()));
    copy_->setObjectName(QStringLiteral("copy"));
    copy_->setEnabled(selected.has_value());
    connect(copy_, &QAbstractButton::clicked, this, [this] {
        // Keep only what may be kept, judged at the press.
        const auto output = palette_.selectedOutput();
        palette_.copySelected(output && output->canKeep());
    });
    layout->addWidget(copy_);
    actions_.push_back(copy_);
    // Adds one bordered button to the row and to actions_, so the order of the calls below is the
    // order on screen and from the keyboard. The call is moved into the button's handler and lives
    // as long as that connection.
    const auto action = [&](const char16_t* title, const char* name, std::function<void()> call) {
        auto* button = new StyledButton(linuxKeyGlyphs(title), bordered());
        button->setObjectName(QString::fromLatin1(name));
        connect(button, &QAbstractButton::clicked, this, [call = std::move(call)] { call(); });
        layout->addWidget(button);
        actions_.push_back(button);
    };
    if (palette_.offersSave()) {
        action(u"Save \u2318S", "save", [this] { palette_.toggleSave(); });
    }
    action(u"Regenerate \u2318R", "regenerate", [this] { palette_.regenerate(); });
    action(u"Compare \u2318L", "compare", [this] { palette_.openCompare(); });
    // Pushes New to the right end, apart from the actions on the current result.
    layout->addStretch(1);
    auto* fresh = new PalettePlainButton(linuxKeyGlyphs(u"New \u2318N"), Font::lpLabel(),
                                         ScrivletTheme::Colors::textPrimary);
    fresh->setObjectName(QStringLiteral("new"));
    connect(fresh, &QAbstractButton::clicked, this, [this] { palette_.newPrompt(); });
    layout->addWidget(fresh);
    actions_.push_back(fresh);
    actionHolder_->addWidget(PaletteElements::sideways(row, 32));
}

// An open save form takes the keys in its name field; otherwise they go to the text. The answer is
// null when no output is selected, because textView() gives null then.
QWidget* PaletteResultView::keysOnShow() const
{
    if (palette_.saveForm() && saveStrip_) {
        return saveStrip_->nameField();
    }
    return textView();
}

PaletteSaveStrip* PaletteResultView::saveStrip() const
{
    return saveStrip_;
}

QString PaletteResultView::status() const
{
    return status_->text();
}

// The full text, even where the header shows it cut with an ellipsis.
QString PaletteResultView::metadata() const
{
    return metadataText_;
}

// The position of the chosen tab counted from 0, although the tab titles are numbered from 1; -1
// when there are no tabs or none is chosen.
int PaletteResultView::chosenTab() const
{
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        if (static_cast<const OutputTab*>(tabs_[i])->chosen()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

SessionTextView* PaletteResultView::textView() const
{
    // isHidden() tells whether the box itself was hidden, not whether it is on screen, so the
    // answer also holds before the palette's window is shown. The two methods below depend on the
    // same distinction.
    return textBox_->isHidden() ? nullptr : textView_;
}

bool PaletteResultView::showsCaptureWarning() const
{
    return !warning_->isHidden();
}

QAbstractButton* PaletteResultView::restoreButton() const
{
    return restore_->isHidden() ? nullptr : restore_;
}

// Writes the theme's text colour into the editor's own palette as a resolved value. It does not
// follow a theme change by itself, so changeEvent() calls this again.
void PaletteResultView::applyInk()
{
    QPalette colours = textView_->palette();
    colours.setColor(QPalette::Text, ScrivletTheme::Colors::textPrimary.resolve(*this));
    textView_->setPalette(colours);
}

void PaletteResultView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // applyInk() sets the palette of the child editor, not of this view, so it does not set off
    // this event here again.
    if (event->type() == QEvent::PaletteChange) {
        applyInk();
    }
}

} // namespace scrivlet
