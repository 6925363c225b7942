#include "views/setup/AgentSetupView.h"

#include "components/DialogPlacement.h"
#include "components/KitText.h"
#include "components/NameCheckBox.h"
#include "components/PlainKeys.h"
#include "components/PlainMessageBox.h"
#include "components/PlainText.h"
#include "components/RoundedSurface.h"
#include "components/ScrollIntoView.h"
#include "components/ScrivletTheme.h"
#include "components/SelectableText.h"
#include "components/TabOrder.h"
#include "components/UserToggle.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "models/common/PlatformWording.h"
#include "services/setup/AgentSetupCoordinator.h"
#include "services/settings/AgentSetupSheetModel.h"

#include <QBoxLayout>
#include <algorithm>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionFocusRect>

namespace scrivlet {

namespace {

namespace Model = AgentSetupSheetModel;

constexpr int kSheetWidth = 640;
constexpr int kPanelWidth = 560;
// The rows' list: the least it keeps on a short screen (a row whole), and
// the most it takes. The list gives up its height before the title and the
// buttons go out of view.
constexpr int kSetupRowsLeast = 80;
constexpr int kSetupRowsMost = 320;

// Text styles of the sheet, in the kit's design points.
QFont title2() { return Font::system(17, true); }
QFont title3() { return Font::system(15, true); }
QFont callout() { return Font::system(12); }
QFont caption() { return Font::system(10); }
QFont monoCaption() { return Font::system(10, false, true); }

const QString kCheckMark = QStringLiteral("\u2714 ");

// A plain-text label the user can select and copy. Selected with the pointer
// only: a keyboard-selectable label is a Tab stop that shows nothing.
PlainLabelOptions selectableByMouse(const QFont& font)
{
    return {.font = font, .selection = PlainSelection::byMouse, .wordWrap = true};
}

// Such a label in a kit colour, which follows the window's look as it changes.
SelectableText* setupLine(const QFont& font, AdaptiveColor color, QWidget* parent)
{
    auto* line = new SelectableText(QString(), font, color, parent);
    makePlainLabel(*line, selectableByMouse(font));
    return line;
}

void showSetupLine(SelectableText* label, const std::optional<Model::Line>& line)
{
    label->setVisible(line.has_value());
    if (!line)
        return;
    label->setText(line->success ? kCheckMark + line->text : line->text);
    label->setColor(line->success     ? ScrivletTheme::Colors::success
                    : line->secondary ? ScrivletTheme::Colors::textSecondary
                                      : ScrivletTheme::Colors::textPrimary);
}

// Each time `panel` shows, once laid out: as tall as its whole text in
// `area` and the rest of it, and on a screen too short for that inside the
// screen's free area, frame included, with the text scrolling.
class FitsTextOnShow final : public QObject {
public:
    FitsTextOnShow(QWidget& panel, QScrollArea& area) : QObject(&panel), panel_(panel), area_(area)
    {
        // Before the placement filters installed earlier, which place it by its size.
        panel.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* column = qobject_cast<QBoxLayout*>(panel_.layout());
        if (watched == &panel_ && event->type() == QEvent::Show && area_.widget() && column) {
            // What the column holds besides the area, and the text at the
            // width the area has in it.
            const QMargins margins = column->contentsMargins();
            int height = margins.top() + margins.bottom();
            for (int index = 0; index < column->count(); ++index) {
                QLayoutItem* item = column->itemAt(index);
                if (item->widget() != &area_ && !item->isEmpty()) {
                    height += item->sizeHint().height() + column->spacing();
                }
            }
            // Measured beside the scroll bar: a bar shown while the panel
            // was shorter stays unless the text fits beside it too.
            const int width = panel_.width() - margins.left() - margins.right() -
                              area_.verticalScrollBar()->sizeHint().width();
            panel_.setFixedHeight(height + area_.widget()->heightForWidth(width));
            keepOnScreen(panel_);
        }
        return false;
    }

private:
    QWidget& panel_;
    QScrollArea& area_;
};

// A text link, underlined in the link colour, that takes the keyboard focus
// like a button and shows it with the kit's ring.
class LinkButton final : public QPushButton {
public:
    LinkButton(const QString& title, const QFont& font, QWidget* parent) : QPushButton(title, parent)
    {
        setFont(font);
        setCursor(Qt::PointingHandCursor);
        setAutoDefault(false);
        // It opens a browser at once: the keys come to it only by Tab or a click.
        markConsequential(*this);
    }

    QSize sizeHint() const override
    {
        return fontMetrics().size(Qt::TextShowMnemonic, text()) + QSize(2 * kInset, 2 * kInset);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QFont underlined = font();
        underlined.setUnderline(true);
        painter.setFont(underlined);
        painter.setPen(isEnabled() ? ScrivletTheme::Colors::amberInk.resolve(*this)
                                   : palette().color(QPalette::Disabled, QPalette::ButtonText));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
        if (hasFocus()) {
            QStyleOptionFocusRect ring;
            ring.initFrom(this);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &ring, &painter, this);
        }
    }

private:
    static constexpr int kInset = 4;
};

} // namespace

AgentSetupView::AgentSetupView(AgentSetupCoordinator& coordinator, std::function<void()> onClose,
                               std::function<void(const QUrl&)> openURL, QWidget* parent)
    : QWidget(parent), coordinator_(&coordinator), onClose_(std::move(onClose)), openURL_(std::move(openURL))
{
    if (!openURL_)
        openURL_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    setWindowTitle(QStringLiteral("Set Up Agents"));
    // Narrower only on a screen that has no more room, rather than scroll sideways there.
    setMaximumWidth(kSheetWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    header_ = new KitText(QString(), title2(), ScrivletTheme::Colors::textPrimary, this);
    column->addWidget(header_);
    auto* intro = new KitText(
        platformWording(u"Scrivlet includes Quirn, which sends your prompt to a coding agent installed on this Mac. "
                        u"Discover checks availability and compatibility. It does not send a prompt or check "
                        u"sign-in."),
        Font::lpBody(), ScrivletTheme::Colors::textSecondary, this);
    intro->setWordWrap(true);
    column->addWidget(intro);

    auto* scroll = new KeysFollowingScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFocusPolicy(Qt::NoFocus);  // Tab goes to the rows' controls
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumHeight(kSetupRowsLeast);
    scroll->setMaximumHeight(kSetupRowsMost);
    rowList_ = scroll;
    auto* list = new QWidget(scroll);
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(14);
    for (AgentFamily family : AgentFamilies::allCases) {
        RowWidgets row{};
        row.family = family;
        row.frame = new RoundedSurface(ScrivletTheme::Colors::agentRowFill, 8, list);
        // What the keys read while they wait on the row.
        row.frame->setAccessibleName(AgentFamilies::name(family) + QStringLiteral(" agent"));
        auto* rowColumn = new QVBoxLayout(row.frame);
        rowColumn->setContentsMargins(12, 12, 12, 12);
        rowColumn->setSpacing(5);
        auto* headerLine = new QHBoxLayout;
        row.toggle = new NameCheckBox(AgentFamilies::name(family), row.frame);
        row.testConnection = new QPushButton(QStringLiteral("Test Connection"), row.frame);
        row.recheckGrant = new QPushButton(QStringLiteral("Recheck Grant"), row.frame);
        row.installation = new LinkButton(QStringLiteral("Installation && Sign-In"), caption(), row.frame);
        headerLine->addWidget(row.toggle);
        headerLine->addStretch(1);
        headerLine->addWidget(row.testConnection);
        headerLine->addWidget(row.recheckGrant);
        headerLine->addWidget(row.installation);
        rowColumn->addLayout(headerLine);
        row.unavailableReason = new KitText(QString(), callout(), ScrivletTheme::Colors::textSecondary, row.frame);
        row.unavailableReason->setWordWrap(true);
        rowColumn->addWidget(row.unavailableReason);
        row.status = setupLine(callout(), ScrivletTheme::Colors::textPrimary, row.frame);
        row.status->setTextInteractionFlags(Qt::NoTextInteraction);
        rowColumn->addWidget(row.status);
        row.version = new KitText(QString(), caption(), ScrivletTheme::Colors::textSecondary, row.frame);
        rowColumn->addWidget(row.version);
        row.executable = setupLine(monoCaption(), ScrivletTheme::Colors::textSecondary, row.frame);
        rowColumn->addWidget(row.executable);
        row.outcome = setupLine(caption(), ScrivletTheme::Colors::textPrimary, row.frame);
        rowColumn->addWidget(row.outcome);
        row.connection = setupLine(caption(), ScrivletTheme::Colors::textPrimary, row.frame);
        rowColumn->addWidget(row.connection);
        listColumn->addWidget(row.frame);

        const QString familyID = AgentFamilies::id(family);
        onUserToggle(*row.toggle, [this, familyID](bool on) {
            if (!coordinator_)
                return;
            QSet<QString> selected = coordinator_->selectedFamilyIDs();
            if (on)
                selected.insert(familyID);
            else
                selected.remove(familyID);
            coordinator_->setSelectedFamilyIDs(std::move(selected));
        });
        connect(row.testConnection, &QPushButton::clicked, this, [this, family] {
            if (!coordinator_)
                return;
            const Model::Row model = Model::row(*coordinator_, family);
            if (!model.testTarget)
                return;
            testTarget_ = model.testTarget;  // nothing is sent before the confirmation
            refresh();
        });
        connect(row.recheckGrant, &QPushButton::clicked, this, [this, familyID] {
            if (coordinator_)
                coordinator_->reconcileGrant(familyID);
        });
        connect(row.installation, &QPushButton::clicked, this,
                [this, family] { openURL_(Model::installationURL(family)); });
        rows_.push_back(row);
    }
    listColumn->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll);

    issue_ = setupLine(callout(), ScrivletTheme::Colors::error, this);
    column->addWidget(issue_);
    auto* note = new KitText(QStringLiteral("Sign-in, native project trust and permissions stay with each agent. Grok "
                                            "may need native trust for the named Improve folder. Scrivlet does not "
                                            "sign in or change native trust for you."),
                             caption(), ScrivletTheme::Colors::textSecondary, this);
    note->setWordWrap(true);
    column->addWidget(note);

    auto* bar = new QHBoxLayout;
    // A spinning arc: a filled bar reads as a disabled button.
    progress_ = new NeonSpinner(ScrivletTheme::Colors::amberInk, this);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    discover_ = new QPushButton(QStringLiteral("Discover Agents"), this);
    connect_ = new QPushButton(QStringLiteral("Connect Selected Agents"), this);
    skip_ = new QPushButton(QStringLiteral("Skip for Now"), this);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    for (QPushButton* button : {cancel_, discover_, connect_, skip_, close_})
        button->setAutoDefault(false);
    // The window opens with the keys on its first step, never on a row's link.
    setFirstControl(*this, *discover_);
    bar->addWidget(progress_);
    bar->addWidget(cancel_);
    bar->addWidget(discover_);
    bar->addWidget(connect_);
    bar->addStretch(1);
    bar->addWidget(skip_);
    bar->addWidget(close_);
    column->addLayout(bar);
    auto* draftNote = new KitText(
        QStringLiteral("Your draft stays in Scrivlet. Returning never submits it automatically."), caption(),
        ScrivletTheme::Colors::textSecondary, this);
    column->addWidget(draftNote);

    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (coordinator_)
            coordinator_->cancel();
    });
    connect(discover_, &QPushButton::clicked, this, [this] {
        if (coordinator_)
            coordinator_->discoverAgents();
    });
    connect(connect_, &QPushButton::clicked, this, [this] {
        if (coordinator_)
            coordinator_->prepareConnectionConsent();  // the panel follows pendingConsent
    });
    connect(skip_, &QPushButton::clicked, this, [this] {
        if (coordinator_ && coordinator_->skip() && onClose_)
            onClose_();
    });
    connect(close_, &QPushButton::clicked, this, [this] {
        if (coordinator_)
            coordinator_->dismiss();
        if (onClose_)
            onClose_();
    });

    const auto redraw = [this] { refresh(); };
    connect(&coordinator, &AgentSetupCoordinator::phaseChanged, this, redraw);
    connect(&coordinator, &AgentSetupCoordinator::discoveriesChanged, this, redraw);
    connect(&coordinator, &AgentSetupCoordinator::selectedFamilyIDsChanged, this, redraw);
    connect(&coordinator, &AgentSetupCoordinator::outcomesChanged, this, redraw);
    connect(&coordinator, &AgentSetupCoordinator::connectionStatusesChanged, this, redraw);
    connect(&coordinator, &AgentSetupCoordinator::issueChanged, this, redraw);
    connect(&coordinator, &AgentSetupCoordinator::completedChanged, this, redraw);
    connect(&coordinator, &AgentSetupCoordinator::cleanupBlockedChanged, this, redraw);
    connect(&coordinator, &AgentSetupCoordinator::pendingConsentChanged, this, redraw);
    connect(&coordinator, &AgentSetupCoordinator::recordsChanged, this, redraw);
    // A row's control that takes the keys below the list's fold (a screen
    // reader's focus, the keys given back) is scrolled into view, as Tab's is.
    keepFocusInView(*this, 16);
    refresh();
}

AgentSetupView::~AgentSetupView()
{
    if (testConfirmation_)
        testConfirmation_->disconnect(this);
    if (consentPanel_)
        consentPanel_->disconnect(this);
}

QSize AgentSetupView::sizeHint() const
{
    const int height = heightForWidth(kSheetWidth);
    return {kSheetWidth, height >= 0 ? height : QWidget::sizeHint().height()};
}

const AgentSetupView::RowWidgets& AgentSetupView::row(AgentFamily family) const
{
    return *std::find_if(rows_.begin(), rows_.end(), [family](const RowWidgets& row) { return row.family == family; });
}

QDialog* AgentSetupView::consentPanel() const
{
    return consentPanel_;
}

QMessageBox* AgentSetupView::testConfirmation() const
{
    return testConfirmation_;
}

void AgentSetupView::refresh()
{
    if (!coordinator_)
        return;
    const Model::Sheet sheet = Model::sheet(*coordinator_);
    const Model::ActionBar& bar = sheet.actionBar;
    header_->setText(bar.header);
    for (RowWidgets& row : rows_) {
        const auto model = std::ranges::find(sheet.rows, row.family, &Model::Row::family);
        refreshRow(row, *model);
    }

    const std::optional<QString> issue = coordinator_->issue() ? coordinator_->issue() : sheet.notice;
    issue_->setVisible(issue.has_value());
    issue_->setText(issue.value_or(QString()));

    // Hidden with the keys, the button would pass them along the row to
    // "Close"; they wait on the panel and come back to it after (to "Close"
    // when it comes back turned off).
    if (bar.busy && discover_->hasFocus()) {
        keysWaitFor(*this, *discover_, close_);
    }
    progress_->setVisible(bar.busy);
    cancel_->setVisible(bar.busy);
    discover_->setVisible(!bar.busy);
    connect_->setVisible(!bar.busy);
    discover_->setText(bar.discoverTitle);
    discover_->setEnabled(bar.discoverEnabled);
    connect_->setEnabled(bar.connectEnabled);
    skip_->setVisible(bar.offersSkip);
    skip_->setEnabled(bar.skipEnabled);
    close_->setText(bar.closeTitle);

    syncConsentPanel();
    syncTestConfirmation();
}

void AgentSetupView::changeEvent(QEvent* event)
{
    // A tool may have been updated on disk while the window was away: the
    // rows look at the files again when it comes back to the front.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        refresh();
    }
    QWidget::changeEvent(event);
}

void AgentSetupView::showEvent(QShowEvent* event)
{
    refresh();
    // Each showing starts from the list's whole height, on whatever screen it is now.
    rowList_->setMaximumHeight(kSetupRowsMost);
    if (parentWidget()) {
        parentWidget()->installEventFilter(this);
    }
    QWidget::showEvent(event);
    // A window first shown on a short screen was sized before this watched its view.
    fitRows();
}

bool AgentSetupView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        fitRows();
    }
    return QWidget::eventFilter(watched, event);
}

void AgentSetupView::resizeEvent(QResizeEvent* event)
{
    // The list back at its whole height makes the view taller in an area
    // that kept its size.
    QWidget::resizeEvent(event);
    fitRows();
}

void AgentSetupView::fitRows()
{
    QWidget* view = parentWidget();
    if (!view || !qobject_cast<QScrollArea*>(view->parentWidget())) {
        return;
    }
    const int over = heightForWidth(width()) - view->height();
    if (over <= 0) {
        return;
    }
    const int shown = std::min(rowList_->sizeHint().height(), rowList_->maximumHeight());
    const int rows = std::max(kSetupRowsLeast, shown - over);
    if (rows < rowList_->maximumHeight()) {
        rowList_->setMaximumHeight(rows);
    }
}

void AgentSetupView::keyPressEvent(QKeyEvent* event)
{
    // Return presses the button that has the keys, as in a dialog; Space already does.
    QAbstractButton* button = focusedPushButton(*window());
    if (isPlainReturn(*event) && button && isAncestorOf(button)) {
        button->click();
        return;
    }
    // Escape closes the window, as "Close" does, wherever the keys are in it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AgentSetupView::refreshRow(RowWidgets& row, const Model::Row& model)
{
    showChecked(*row.toggle, model.toggleOn);
    row.toggle->setEnabled(model.toggleEnabled);
    row.testConnection->setVisible(model.testTarget.has_value());
    row.testConnection->setEnabled(model.testEnabled);
    row.recheckGrant->setVisible(model.showsRecheck);
    row.recheckGrant->setEnabled(model.recheckEnabled);
    row.unavailableReason->setVisible(model.unavailableReason.has_value());
    row.unavailableReason->setText(model.unavailableReason.value_or(QString()));
    showSetupLine(row.status, model.status);
    row.version->setVisible(model.version.has_value());
    row.version->setText(model.version.value_or(QString()));
    row.executable->setVisible(model.executablePath.has_value());
    row.executable->setText(model.executablePath.value_or(QString()));
    showSetupLine(row.outcome, model.outcome);
    showSetupLine(row.connection, model.connection);
}

void AgentSetupView::closeConsentPanel()
{
    if (QDialog* panel = consentPanel_) {
        consentPanel_ = nullptr;
        panel->disconnect(this);
        panel->close();
        panel->deleteLater();
    }
    consentID_.reset();
    consentConnect_ = nullptr;
    consentCancel_ = nullptr;
}

void AgentSetupView::syncConsentPanel()
{
    const std::optional<AgentSetupConsent>& pending = coordinator_->pendingConsent();
    if (!pending) {
        closeConsentPanel();
        return;
    }
    if (consentPanel_ && consentID_ == pending->id)
        return;
    closeConsentPanel();

    const AgentSetupConsent consent = *pending;  // the very consent on screen is the one connected
    auto* panel = new QDialog(this);
    panel->setWindowTitle(QStringLiteral("Connect these agents?"));
    centreOnOwnerWhenShown(*panel);
    panel->setModal(true);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    // What is asked scrolls above the buttons when the screen is too short
    // for all of it.
    auto* scroll = new QScrollArea(panel);
    scroll->setObjectName(QStringLiteral("consentScroll"));
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* page = new QWidget(scroll);
    auto* text = new QVBoxLayout(page);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(column->spacing());
    text->addWidget(new KitText(QStringLiteral("Connect these agents?"), title3(), ScrivletTheme::Colors::textPrimary,
                                page));
    for (const AgentSetupConsent::Selection& selection : consent.selections) {
        QLabel* line = plainLabel({}, selectableByMouse(callout()), page);
        line->setText(AgentFamilies::name(selection.discovery.family) + QLatin1Char('\n') +
                      (selection.discovery.executable ? selection.discovery.executable->executable.path : QString()));
        text->addWidget(line);
    }
    text->addWidget(new KitText(QStringLiteral("Managed Improve folder"), Font::headline(),
                                ScrivletTheme::Colors::textPrimary, page));
    QLabel* folder = plainLabel({}, selectableByMouse(monoCaption()), page);
    folder->setText(consent.folder());
    text->addWidget(folder);
    auto* effects = new KitText(QStringLiteral("Uses the selected CLI\u2019s configured tools and native headless "
                                               "permissions. May change files or call integrations. Cancellation "
                                               "does not undo changes."),
                                Font::lpBody(), ScrivletTheme::Colors::textPrimary, page);
    effects->setWordWrap(true);
    text->addWidget(effects);
    auto* explanation = new KitText(
        QStringLiteral("Connect creates only Scrivlet\u2019s private agent configuration and grants this folder to "
                       "the selected agents. Native sign-in and project trust are separate. No prompt is sent. Each "
                       "agent is saved independently; successful connections remain if another fails."),
        callout(), ScrivletTheme::Colors::textSecondary, page);
    explanation->setWordWrap(true);
    text->addWidget(explanation);
    scroll->setWidget(page);
    page->setAutoFillBackground(false);
    // As tall as its lines at the width it has, not as its wrapped lines
    // would be at their narrowest.
    text->setSizeConstraint(QLayout::SetNoConstraint);
    page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    column->addWidget(scroll, 1);
    auto* buttons = new QHBoxLayout;
    consentCancel_ = new QPushButton(QStringLiteral("Cancel"), panel);
    consentConnect_ = new QPushButton(QStringLiteral("Connect These Agents"), panel);
    // Return presses the button that has the keys, drawn as the default
    // one: connecting takes a Tab or a click, never a stray Return.
    consentCancel_->setAutoDefault(true);
    consentConnect_->setAutoDefault(true);
    buttons->addWidget(consentCancel_);
    buttons->addStretch(1);
    buttons->addWidget(consentConnect_);
    column->addLayout(buttons);
    panel->setFixedWidth(kPanelWidth);
    new FitsTextOnShow(*panel, *scroll);

    // Asked only by "Connect Selected Agents": answered, however it was
    // pressed, the keys go back there (while the connection runs they wait
    // on the sheet), never on to "Return to Scrivlet" or a row's link.
    connect(consentCancel_, &QPushButton::clicked, panel, &QDialog::reject);
    connect(consentConnect_, &QPushButton::clicked, this, [this, consent] {
        answerGivingKeysBack(connect_, *this, [this, &consent] {
            if (coordinator_)
                coordinator_->connect(consent);  // clears pendingConsent, which closes the panel
        });
    });
    // Cancel, Escape and the window's close button all decline.
    connect(panel, &QDialog::rejected, this, [this] {
        answerGivingKeysBack(connect_, *this, [this] {
            if (coordinator_)
                coordinator_->declineConnection();
        });
    });
    consentPanel_ = panel;
    consentID_ = consent.id;
    panel->open();
    consentCancel_->setFocus(Qt::OtherFocusReason);
}

void AgentSetupView::syncTestConfirmation()
{
    if (!testTarget_ || testConfirmation_)
        return;
    QMessageBox* box = makePlainMessageBox(
        this, QMessageBox::Question, QStringLiteral("Test this connection?"),
        QStringLiteral("This sends one bounded request and may use your account. The agent retains its configured tools "
                       "and native permissions, so native effects are possible. Cancellation does not undo effects. "
                       "Test output is not copied or saved to prompt history and produces no result notification."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* test = box->addButton(QStringLiteral("Test Connection"), QMessageBox::AcceptRole);
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    // Asked by a row's "Test Connection", which has the keys back after either
    // answer; while the test runs they wait on its row, not on the link beside it.
    const QPointer<QWidget> asker = window()->focusWidget();
    const auto rowOfAsker = std::ranges::find_if(rows_, [&](const RowWidgets& row) {
        return asker && row.frame->isAncestorOf(asker);
    });
    QWidget* frame = rowOfAsker != rows_.end() ? rowOfAsker->frame : nullptr;
    connect(box, &QMessageBox::finished, this, [this, box, test, asker, frame] {
        const std::optional<Uuid> target = std::exchange(testTarget_, std::nullopt);
        testConfirmation_ = nullptr;
        const auto answer = [&] {
            if (box->clickedButton() == test && target && coordinator_)
                coordinator_->testConnection(*target);
            refresh();
        };
        if (frame)
            answerGivingKeysBack(asker, *frame, answer);
        else
            answer();
    });
    testConfirmation_ = box;
    box->open();
}

} // namespace scrivlet
