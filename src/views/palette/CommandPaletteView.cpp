/*
 * Stacks one face per palette mode above a footer of key hints. refresh() is the centre: signals
 * about the mode, save form, recovery, draft and write protection lead to it, and it makes the
 * mode's face on first use, swaps it in, carries the keyboard focus across and rebuilds the
 * footer. Faces stay once made, except the HUD row, which is built anew at each refresh.
 * contentHeight() measures the current face plus footer, and revealMessages() scrolls its messages
 * into view. Application-wide focus signals keep the search and draft focus flags current.
 */
#include "views/palette/CommandPaletteView.h"

#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/Motion.h"
#include "components/ScrivletTheme.h"
#include "components/editing/SessionTextView.h"
#include "views/palette/PaletteImproveView.h"
#include "views/palette/PaletteResultView.h"
#include "views/palette/PaletteRepositoryView.h"
#include "views/palette/PaletteRunningView.h"
#include "views/palette/PaletteSearchView.h"
#include "views/palette/PaletteViewElements.h"
#include "models/common/PlatformWording.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/palette/CommandPaletteController.h"
#include "stores/SettingsStore.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QWindow>
#include <QVBoxLayout>

#include <algorithm>

namespace scrivlet {

namespace {

using Kind = PaletteMode::Kind;

// Paints the strip behind the hints. Its top border lies inside the footer's own rectangle, so it
// adds nothing to the height.
class Footer final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ScrivletTheme::Colors::sidebar.resolve(*this));
        painter.fillRect(QRect(0, 0, width(), 1), ScrivletTheme::Colors::border.resolve(*this));
    }
};

// One hint: the key in amber ink, a space, the label in secondary text.
class Hint final : public QWidget {
public:
    Hint(QString key, QString label, QWidget* parent = nullptr)
        : QWidget(parent), key_(std::move(key)), label_(std::move(label))
    {
        // The text is painted, not held by a label, so assistive tools learn it from this name.
        setAccessibleName(key_ + QLatin1Char(' ') + label_);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(Font::lpMeta());
        // Rounded up with a pixel to spare, so the last glyph is not clipped: an advance of 52.3
        // gives a width of 54. The height is the footer's 32.
        return QSize(qCeil(metrics.horizontalAdvance(key_ + QLatin1Char(' ') + label_)) + 1, 32);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setFont(Font::lpMeta());
        const QFontMetricsF metrics(Font::lpMeta());
        painter.setPen(ScrivletTheme::Colors::amberInk.resolve(*this));
        painter.drawText(QRectF(0, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, key_);
        // The label starts after the key and one space, the same string sizeHint() measures. Two
        // draws are needed because the parts differ in colour.
        const double x = metrics.horizontalAdvance(key_ + QLatin1Char(' '));
        painter.setPen(ScrivletTheme::Colors::textSecondary.resolve(*this));
        painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
    }

private:
    QString key_;
    QString label_;
};

// Lists the hints in the order they are shown, ending with "hide" in every mode. A repository face
// gets that one alone; rebuildFooter() does not call this for the hidden and HUD modes.
std::vector<std::pair<QString, QString>> hintsFor(const CommandPaletteController& palette)
{
    using Hints = std::vector<std::pair<QString, QString>>;
    const auto hint = [](const char16_t* key, const char* label) {
        return std::pair(linuxKeyGlyphs(key), QString::fromUtf8(label));
    };
    Hints hints;
    switch (palette.mode().kind()) {
    case Kind::Search:
        hints = {hint(u"\u2191\u2193", "move"), hint(u"\u23CE", "select"), hint(u"\u2318\u23CE", "edit typed"),
                 hint(u"\u21E5", "editor")};
        break;
    case Kind::Improve:
        // While no Improve can start, the key is not offered: the editor says why.
        if (!palette.standingRefusal()) {
            hints.push_back(hint(u"\u2318\u23CE", "improve"));
        }
        hints.push_back(hint(u"\u2325\u23CE", "compare"));
        hints.push_back(hint(u"\u21E5", "instruction"));
        break;
    case Kind::Running:
        hints = {hint(u"\u2318.", "cancel")};
        break;
    case Kind::Result:
        // Return saves while the save form is open and copies otherwise, so the first hint follows
        // the form. That is why saveFormChanged leads to a refresh.
        hints = {palette.saveForm() ? hint(u"\u23CE", "save") : hint(u"\u23CE", "copy")};
        if (palette.offersSave()) {
            hints.push_back(hint(u"\u2318S", "save"));
        }
        hints.push_back(hint(u"\u2318R", "regenerate"));
        break;
    case Kind::Repository:
    case Kind::Hidden:
    case Kind::Hud:
        break;
    }
    hints.push_back(hint(u"\u238B", "hide"));
    return hints;
}

// The height a mode's section takes with everything in it shown: its header
// rows as they are, and its scrolling body at the height of what it holds.
int sectionHeight(QWidget* section, int width)
{
    // A scroll area's own size hint is capped and does not tell how tall its content is, so the
    // content is measured at the given width. An area holding no widget counts as 0.
    if (auto* scroll = qobject_cast<QScrollArea*>(section)) {
        return scroll->widget() ? PaletteElements::laidOutHeight(scroll->widget(), width) : 0;
    }
    auto* column = qobject_cast<QVBoxLayout*>(section->layout());
    if (!column) {
        // Without a vertical column to add up, the size hint is used within the widget's limits.
        // The HUD row, fixed at 48, has equal limits and so measures 48 whatever its hint.
        return std::clamp(section->sizeHint().height(), section->minimumHeight(), section->maximumHeight());
    }
    const QMargins margins = column->contentsMargins();
    int height = margins.top() + margins.bottom();
    int shown = 0;
    for (int i = 0; i < column->count(); ++i) {
        QLayoutItem* item = column->itemAt(i);
        // Hidden widgets and spacers are empty items: they add neither height nor a gap.
        if (item->isEmpty()) {
            continue;
        }
        QWidget* widget = item->widget();
        auto* scroll = qobject_cast<QScrollArea*>(widget);
        if (scroll) {
            // Calls itself for an area inside the column, which lands in the first branch and
            // measures the whole content, not the visible part.
            height += sectionHeight(scroll, width);
        } else if (widget && widget->layout() && widget->layout()->hasHeightForWidth()) {
            // Wrapped messages under a body: their height at the panel's width.
            height += PaletteElements::laidOutHeight(widget, width);
        } else {
            height += item->sizeHint().height();
        }
        ++shown;
    }
    // Gaps stand only between shown items: three items at a spacing of 8 add 16. The max keeps a
    // column with nothing shown from subtracting a gap.
    return height + std::max(0, shown - 1) * column->spacing();
}

} // namespace

CommandPaletteView::CommandPaletteView(CommandPaletteController& palette, SettingsStore& settings,
                                       ImprovementJobCoordinator& jobs, Context context, QWidget* parent)
    : QWidget(parent), palette_(palette), settings_(settings), jobs_(jobs), context_(std::move(context)),
      reduceMotion_(Motion::reduceMotion()), lastAppearance_(settings.settings().paletteAppearance)
{
    setObjectName(QStringLiteral("commandPalette"));
    // Leaves the corners outside the rounded card see-through; paintEvent() draws the card itself.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    sections_ = new QStackedWidget;
    // The page for modes without a face of their own, such as Hidden, and the one current before
    // the first refresh.
    empty_ = new QWidget;
    sections_->addWidget(empty_);
    layout->addWidget(sections_, 1);

    footer_ = new Footer;
    footer_->setFixedHeight(32);
    auto* footerLayout = new QHBoxLayout(footer_);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    // The hints sit in a scroll area without bars so that a row wider than the palette is cut at
    // the edge and does not force the palette wider.
    auto* footerScroll = new QScrollArea;
    footerScroll->setFrameShape(QFrame::NoFrame);
    footerScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    footerScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    footerScroll->setWidgetResizable(true);
    // Scroll areas accept focus by default; this keeps Tab from stopping in the footer.
    footerScroll->setFocusPolicy(Qt::NoFocus);
    footerScroll->viewport()->setAutoFillBackground(false);
    auto* footerContent = new QWidget;
    footerRow_ = new QHBoxLayout(footerContent);
    footerRow_->setContentsMargins(18, 0, 18, 0);
    footerRow_->setSpacing(14);
    footerScroll->setWidget(footerContent);
    // Has to follow setWidget(), which turns the background fill on; with it on, the content would
    // cover the colour Footer paints.
    footerContent->setAutoFillBackground(false);
    footerLayout->addWidget(footerScroll);
    layout->addWidget(footer_);

    // The list holds member pointers of one type, so a signal with other parameters cannot join it
    // and needs its own connect.
    for (auto signal : {&CommandPaletteController::modeChanged, &CommandPaletteController::saveFormChanged,
                        &CommandPaletteController::recoveryContextChanged,
                        &CommandPaletteController::draftSaveIssueChanged}) {
        connect(&palette_, signal, this, &CommandPaletteView::refresh);
    }
    connect(&palette_.launcher(), &PromptLauncherController::restoreReceiptChanged, this, &CommandPaletteView::refresh);
    // A refusal changes only which hints are offered, so the face and the focus are left alone.
    connect(&palette_, &CommandPaletteController::standingRefusalChanged, this, &CommandPaletteView::rebuildFooter);
    connect(&settings_, &SettingsStore::writeProtectedChanged, this, &CommandPaletteView::refresh);
    connect(&settings_, &SettingsStore::settingsChanged, this, [this] {
        const auto appearance = settings_.settings().paletteAppearance;
        // settingsChanged comes for other settings too; the comparison passes on changes of
        // appearance alone.
        if (appearance != lastAppearance_) {
            lastAppearance_ = appearance;
            if (context_.appearanceChanged) {
                context_.appearanceChanged();
            }
        }
    });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Both signals are needed: the active window can change without a new focus widget inside
        // this one, and the focus can move within a window that stays active.
        connect(app, &QGuiApplication::focusWindowChanged, this, &CommandPaletteView::refreshEditorFocus);
        connect(app, &QGuiApplication::focusObjectChanged, this, &CommandPaletteView::refreshEditorFocus);
    }
    // Runs last because it uses the stack, the empty page and the footer row made above.
    refresh();
}

CommandPaletteView::~CommandPaletteView()
{
    // Children going away move the focus; this view must not hear of it.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // QObject would break these connections by itself, but only after QWidget has deleted the
        // children.
        disconnect(app, nullptr, this, nullptr);
    }
}

void CommandPaletteView::setReduceMotion(bool on)
{
    // Kept for faces not made yet: refresh() passes the value on when it creates one.
    reduceMotion_ = on;
    if (running_) {
        running_->setReduceMotion(on);
    }
    if (search_) {
        search_->setReduceMotion(on);
    }
    if (repository_) {
        repository_->setReduceMotion(on);
    }
}

// Brings the whole view in line with the controller's mode. It can run many times in one mode: an
// existing face is reused, and focus moves only when the current page changes.
void CommandPaletteView::refresh()
{
    const PaletteMode& mode = palette_.mode();
    QWidget* section = empty_;
    switch (mode.kind()) {
    case Kind::Search:
        if (!search_) {
            search_ = new PaletteSearchView(palette_, settings_, jobs_);
            search_->setReduceMotion(reduceMotion_);
            connect(search_, &PaletteSearchView::searchFocusChanged, this, [this](bool focused) {
                searchFocused_ = focused;
            });
            // The stack becomes the face's parent and owns it from here on; search_ only points at
            // it.
            sections_->addWidget(search_);
        }
        section = search_;
        break;
    case Kind::Running:
        if (!running_) {
            // A clock or scheduler given in the context is used, and the live one stands in for
            // whichever is missing.
            running_ = new PaletteRunningView(palette_, jobs_, context_.clock ? *context_.clock : Clock::live(),
                                              context_.scheduler ? *context_.scheduler : Scheduler::live());
            running_->setReduceMotion(reduceMotion_);
            sections_->addWidget(running_);
        }
        section = running_;
        break;
    case Kind::Improve:
        if (!improve_) {
            improve_ = new PaletteImproveView(palette_, settings_);
            connect(improve_, &PaletteImproveView::draftFocusChanged, this, [this](bool focused) {
                draftFocused_ = focused;
            });
            sections_->addWidget(improve_);
        }
        section = improve_;
        break;
    case Kind::Result:
        if (!result_) {
            result_ = new PaletteResultView(palette_, jobs_);
            sections_->addWidget(result_);
        }
        section = result_;
        break;
    case Kind::Repository:
        if (!repository_) {
            repository_ = new PaletteRepositoryView(palette_, settings_);
            repository_->setReduceMotion(reduceMotion_);
            QScrollArea* scroll = PaletteElements::scrollingBody();
            scroll->setWidget(repository_);
            // After setWidget() for the same reason as in the footer: that call turns the fill on.
            repository_->setAutoFillBackground(false);
            // Two pointers are kept: the area is the page in the stack, while repository_ is the
            // face that face() and setReduceMotion() speak to.
            repositoryScroll_ = scroll;
            sections_->addWidget(scroll);
        }
        section = repositoryScroll_;
        break;
    case Kind::Hud:
        if (hud_) {
            sections_->removeWidget(hud_);
            // Deleted later, not at once, because a refresh can be set off by the click on the old
            // row's own Restore button, which must outlive its signal.
            hud_->deleteLater();
        }
        hud_ = buildHud(*mode.hudMessage());
        sections_->addWidget(hud_);
        section = hud_;
        break;
    default:
        break;
    }
    if (mode.kind() != Kind::Hud) {
        // buildHud() sets both of these, so they are cleared here once the HUD is left and hud()
        // answers none.
        hudText_.reset();
        hudRestore_ = false;
    }
    // A section asks for no room while another is shown: the panel's height
    // is the current section's alone.
    section->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // Keys that were in the palette go where the new face names. Left to the
    // stack, they would go to its first control (the run's Cancel, whose next
    // Space stops it): they wait on the palette itself while the faces swap.
    QWidget* keys = QApplication::focusWidget();
    // True only when the page is about to change and the focus is on this view or inside it. Focus
    // elsewhere is not pulled in, and a refresh of the same page does not disturb someone typing.
    const bool keysHere = sections_->currentWidget() != section && keys && (keys == this || isAncestorOf(keys));
    if (keysHere) {
        setFocus(Qt::OtherFocusReason);
    }
    sections_->setCurrentWidget(section);
    // Asked after the swap, since the new page counts as hidden until it is current. With no
    // target, or a hidden one, the keys stay on the palette.
    if (QWidget* target = focusTarget(); keysHere && target && target->isVisibleTo(this)) {
        target->setFocus(Qt::OtherFocusReason);
    }
    rebuildFooter();
}

// Builds the row without a parent; refresh() adds it to the stack, which then owns it. It also
// records the text and the Restore offer that hud() and hudOffersRestore() report.
QWidget* CommandPaletteView::buildHud(const PaletteHUD& hud)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("paletteHud"));
    row->setAccessibleName(hud.title + QLatin1Char(' ') + hud.detail);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(18, 0, 18, 0);
    layout->setSpacing(10);
    QString symbol;
    // The neutral tone keeps this colour; the other two replace it.
    AdaptiveColor color = ScrivletTheme::Colors::amberInk;
    switch (hud.tone) {
    case PaletteHUD::Tone::Success:
        symbol = QStringLiteral("checkmark");
        color = ScrivletTheme::Colors::success;
        break;
    case PaletteHUD::Tone::Neutral:
        symbol = QStringLiteral("diamond.fill");
        break;
    case PaletteHUD::Tone::Error:
        symbol = QStringLiteral("exclamationmark.circle");
        color = ScrivletTheme::Colors::error;
        break;
    }
    layout->addWidget(new KitText(PaletteElements::symbol(symbol), Font::lpRowStrong(), color));
    layout->addWidget(new KitText(hud.title, Font::lpRowStrong(), ScrivletTheme::Colors::textPrimary));
    auto* detail = new KitText(hud.detail, Font::lpBody(), ScrivletTheme::Colors::textSecondary);
    // One line: a long detail is cut rather than wrapped.
    detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(detail, 1);
    hudText_ = std::pair(hud.title, hud.detail);
    // Read once per row. A later change of the receipt leads to a refresh, which builds a new row
    // with or without the button.
    hudRestore_ = palette_.launcher().canRestore();
    if (hudRestore_) {
        auto* restore = new PalettePlainButton(QStringLiteral("Restore clipboard"), Font::lpLabel(),
                                               ScrivletTheme::Colors::amberInk);
        restore->setObjectName(QStringLiteral("restoreClipboard"));
        connect(restore, &QAbstractButton::clicked, this, [this] { palette_.restorePreviousClipboard(); });
        layout->addWidget(restore);
    }
    row->setFixedHeight(48);
    return row;
}

// Sets the hints and status first and then lays out widgets from them, so footerHints() and
// footerStatus() agree with what is on screen.
void CommandPaletteView::rebuildFooter()
{
    const Kind kind = palette_.mode().kind();
    const bool shown = kind != Kind::Hidden && kind != Kind::Hud;
    footer_->setVisible(shown);
    hints_ = shown ? hintsFor(palette_) : std::vector<std::pair<QString, QString>>{};
    status_.clear();
    if (kind == Kind::Improve) {
        // The order decides which status wins: a recovery context that does not persist its draft
        // comes before a failed save, and that before write protection. With both a save issue and
        // write protection, the footer reads "draft not saved".
        const auto& context = palette_.recoveryContext();
        if (context && !context->persistsDraft) {
            status_ = QStringLiteral("retry retained in session");
        } else if (palette_.draftSaveIssue()) {
            status_ = QStringLiteral("draft not saved");
        } else if (settings_.isWriteProtected()) {
            status_ = QStringLiteral("draft retained in session");
        } else {
            status_ = QStringLiteral("draft retained");
        }
    }
    // takeAt() hands over the item but not its widget, so both are deleted. The stretch has no
    // widget, and deleting null does nothing.
    while (QLayoutItem* item = footerRow_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& [key, label] : hints_) {
        footerRow_->addWidget(new Hint(key, label));
    }
    // Holds the hints at the left and pushes the status to the right edge.
    footerRow_->addStretch(1);
    if (!status_.isEmpty()) {
        footerRow_->addWidget(new KitText(status_, Font::lpMeta(), ScrivletTheme::Colors::textSecondary));
    }
}

std::vector<std::pair<QString, QString>> CommandPaletteView::footerHints() const
{
    return hints_;
}

QString CommandPaletteView::footerStatus() const
{
    return status_;
}

bool CommandPaletteView::hasFooter() const
{
    // Asks whether the footer was hidden on purpose. isVisible() would also say no while the
    // palette's window is not on screen, and the height would come out short.
    return !footer_->isHidden();
}

std::optional<std::pair<QString, QString>> CommandPaletteView::hud() const
{
    return hudText_;
}

bool CommandPaletteView::hudOffersRestore() const
{
    return hudRestore_;
}

QWidget* CommandPaletteView::currentSection() const
{
    return sections_->currentWidget();
}

std::optional<double> CommandPaletteView::contentHeight(int width) const
{
    if (palette_.mode().kind() == Kind::Hidden) {
        // A hidden palette has no height to ask for, which is different from a height of 0.
        return std::nullopt;
    }
    QWidget* section = sections_->currentWidget();
    // The fit that a change asks for runs before the layouts above a widget
    // it hid or took out have heard of it; measure what is shown now.
    PaletteElements::settleLayouts(section);
    int height = sectionHeight(section, width);
    // The draft's box may stand lower than its height for want of room: the
    // palette asks for the whole of it, and grows before the box gives way.
    if (section == improve_) {
        height += improve_->editorGivenWay();
    }
    if (hasFooter()) {
        // The fixed height makes the maximum equal to 32 even before the footer is laid out. A
        // face of 300 gives 332, while the HUD's 48 stays 48 because its footer is hidden.
        height += footer_->maximumHeight();
    }
    return height;
}

std::vector<QWidget*> CommandPaletteView::messages() const
{
    std::vector<QWidget*> found;
    QWidget* section = sections_->currentWidget();
    for (QWidget* widget : section->findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        // Messages are known by object name alone, so a face that renames one of these, or adds a
        // new kind, needs the list changed with it.
        const bool message = name == u"paletteGuidance" || name == u"recovery" || name == u"searchIssue";
        // Visibility is judged relative to the section, so the answer holds even while the window
        // is not shown.
        if (message && widget->isVisibleTo(section)) {
            found.push_back(widget);
        }
    }
    return found;
}

void CommandPaletteView::revealMessages()
{
    QWidget* section = sections_->currentWidget();
    // Positions are read and scrolled to below, so pending layout changes have to be carried out
    // first.
    PaletteElements::settleLayouts(section);
    const auto body = [](QWidget* widget) -> QScrollArea* {
        // The nearest area that scrolls up and down; rows of chips scroll sideways only.
        for (QWidget* above = widget->parentWidget(); above; above = above->parentWidget()) {
            auto* area = qobject_cast<QScrollArea*>(above);
            if (area && area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) {
                return area;
            }
        }
        return nullptr;
    };
    std::vector<QWidget*> shown = messages();
    // Where they are in their body: the last first, so the first wins when
    // they do not all fit.
    std::ranges::sort(shown, [section](QWidget* a, QWidget* b) {
        // With messages at 40 and 200 the order is 200, 40, and the scroll to 40 comes last.
        return a->mapTo(section, QPoint()).y() > b->mapTo(section, QPoint()).y();
    });
    for (QWidget* message : shown) {
        // A message outside any vertically scrolling area is left where it is.
        if (QScrollArea* area = body(message)) {
            area->ensureWidgetVisible(message, 0, 8);
        }
    }
}

const PaletteFace* CommandPaletteView::face() const
{
    // A face not made yet comes back null, like the modes that have none, so callers must check.
    // refresh() asks after it has made the face.
    switch (palette_.mode().kind()) {
    case Kind::Search: return search_;
    case Kind::Improve: return improve_;
    case Kind::Running: return running_;
    case Kind::Result: return result_;
    case Kind::Repository: return repository_;
    case Kind::Hidden:
    case Kind::Hud: return nullptr;
    }
    return nullptr;
}

QWidget* CommandPaletteView::focusTarget() const
{
    const PaletteFace* shown = face();
    return shown ? shown->keysOnShow() : nullptr;
}

void CommandPaletteView::refreshEditorFocus()
{
    const auto focused = [](QWidget* view) {
        // The widget must hold the focus itself, not through a child, and its window must be
        // active. A null view counts as not focused, which covers faces not made yet.
        return view && view->window() && view->window()->isActiveWindow() && QApplication::focusWidget() == view;
    };
    searchFocused_ = focused(search_ ? search_->field() : nullptr);
    if (search_) {
        // The face is told as well as the flag, so both hold the same answer.
        search_->setSearchFocused(searchFocused_);
    }
    draftFocused_ = focused(improve_ ? improve_->editor() : nullptr);
    if (improve_) {
        improve_->setDraftFocused(draftFocused_);
    }
}

void CommandPaletteView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-pixel line is centred on its path, so the path is drawn in by half a pixel: a width of
    // 400 runs from 0.5 to 399.5, and the border fills whole pixels inside the widget.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    kit::fillRoundedRect(painter, QRectF(rect()), 12, ScrivletTheme::Colors::surface.resolve(*this));
    kit::strokeRoundedRect(painter, card, 12, ScrivletTheme::Colors::border.resolve(*this), 1);
}

} // namespace scrivlet
