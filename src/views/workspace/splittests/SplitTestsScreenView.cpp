/*
 * Draws the split test screen as a header above one content that depends on the test mode: the
 * history or its empty state, the setup card, or the judging view. Change signals from the
 * workspace, requests, tests, session, provider registry and verdict store become masks of parts,
 * and refresh() redraws those parts. A new mode replaces the whole content first, and the other
 * parts then fill it. Clicks go to SplitTestsState rather than to the widgets, so the screen
 * follows when the state reports back. Keyboard focus and the floating provider menu are handled
 * by hand, outside the layout.
 */
#include "views/workspace/splittests/SplitTestsScreenView.h"

#include "components/FocusRing.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/splittests/SplitTestsState.h"

#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/RoundedSurface.h"
#include "components/StyledButton.h"
#include "components/UserToggle.h"
#include "components/editing/DraftTextEditor.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/workspace/WorkspaceViews.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/run/RunScreenPresentation.h"
#include "stores/VerdictStore.h"
#include "views/workspace/WorkspaceSymbols.h"
#include "views/workspace/splittests/SplitTestHistoryList.h"
#include "views/workspace/splittests/SplitTestsJudgingView.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>

#include <utility>

namespace scrivlet {

namespace {

namespace SplitColors = ScrivletWorkspaceTheme::Colors;
namespace SplitFonts = ScrivletWorkspaceTheme::Fonts;
using Mode = SplitTestsState::TestMode;

// Left and right margin shared by the header, the notice and the content bands, so their edges
// line up.
constexpr int kSplitSideMargin = 24;
// The menu opens just under its slot's provider button.
constexpr int kMenuDrop = 62;

QString eyebrow(SplitSlot slot)
{
    return QStringLiteral("PROVIDER ") + slotLetter(slot);
}

// One running slot is enough: with A finished and B still running this is true, so the focus code
// keeps waiting until both have ended.
bool splitSlotRunning(const WorkspaceState& state)
{
    return state.splitTests().testOutcomeA().kind == ProviderOutcome::Kind::Running
        || state.splitTests().testOutcomeB().kind == ProviderOutcome::Kind::Running;
}

// Draws the dot and then the name. The dot is 8 wide, so with a spacing of 8 the name starts 16
// from the left edge, and a name too long for what remains ends in an ellipsis. The painter's
// font, pen and brush stay changed afterwards, so a caller sets its own before drawing more.
void paintProviderLine(QPainter& painter, const QRect& rect, const Provider& provider, int spacing,
                       Appearance appearance)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor dot = ScrivletWorkspaceTheme::providerColor(provider.colorHex).resolve(appearance);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot);
    painter.drawEllipse(QRectF(rect.left(), rect.center().y() - 3.5, 8, 8));
    painter.setFont(SplitFonts::labelLarge());
    painter.setPen(SplitColors::fg1.resolve(appearance));
    const QRect text = rect.adjusted(8 + spacing, 0, 0, 0);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(SplitFonts::labelLarge()).elidedText(provider.name, Qt::ElideRight, text.width()));
}

} // namespace

// MARK: picker and menu rows

SplitProviderPicker::SplitProviderPicker(SplitTestsPresentation::PickerLabel label, QString slotName,
                                         QWidget* parent)
    : QAbstractButton(parent), label_(std::move(label)), slotName_(std::move(slotName))
{
    // A button drawn by hand has no text of its own for assistive tools, so the name joins the
    // slot and the chosen label. setLabel() has to build it in the same way.
    setAccessibleName(slotName_ + QStringLiteral(": ") + label_.text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    rizidezaFocusRing(this, 8);
}

// refreshSetup() calls this on each pass, so an equal label returns early and costs neither a
// repaint nor a new accessible name.
void SplitProviderPicker::setLabel(const SplitTestsPresentation::PickerLabel& label)
{
    if (label == label_) {
        return;
    }
    label_ = label;
    setAccessibleName(slotName_ + QStringLiteral(": ") + label_.text);
    update();
}

// The 18 is the 9 of padding above and below the text that paintEvent() takes off. The width of
// 200 is a starting wish, since the size policy lets the picker grow sideways while its height
// stays fixed.
QSize SplitProviderPicker::sizeHint() const
{
    return QSize(200, QFontMetrics(SplitFonts::labelLarge()).height() + 18);
}

// Paints from label_ alone. At a width of 200 the content is 176 wide after the side padding, and
// the line keeps 162 once the chevron's 10 and a gap of 4 are taken off, so a long name is cut
// short before it reaches the chevron.
void SplitProviderPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const Appearance appearance = ScrivletTheme::appearanceOf(*this);
    painter.setRenderHint(QPainter::Antialiasing);
    kit::fillRoundedRect(painter, rect(), 8, SplitColors::depth.resolve(appearance));
    kit::strokeRoundedRect(painter, rect(), 8, SplitColors::fg4.resolve(appearance), 1.0);
    const QRect content = rect().adjusted(12, 9, -12, -9);
    const int chevron = 10;
    const QRect line = content.adjusted(0, 0, -(chevron + 4), 0);
    if (label_.provider) {
        paintProviderLine(painter, line, *label_.provider, 8, appearance);
    } else {
        // No agent to name: the reason, without an agent's dot.
        painter.setFont(SplitFonts::labelLarge());
        painter.setPen(SplitColors::fg2.resolve(appearance));
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetrics(SplitFonts::labelLarge()).elidedText(label_.text, Qt::ElideRight, line.width()));
    }
    drawWorkspaceSymbol(painter, QStringLiteral("chevron.down"),
                        QRectF(content.right() - chevron, content.center().y() - chevron / 2.0, chevron, chevron),
                        SplitColors::fg2.resolve(appearance), 1.6);
}

// MARK: screen

SplitTestsScreenView::SplitTestsScreenView(SplitTestsState& tests, WorkspaceState& state, QWidget* parent)
    : QWidget(parent), tests_(tests), state_(state)
{
    // Builds the frame that outlives every mode change: header row, notice band and content slot.
    // The subscriptions come next and the first drawing last, because that drawing fills the
    // widgets made here.
    setObjectName(QStringLiteral("splitTestsScreen"));
    auto* screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 28);
    screen->setSpacing(0);

    auto* headerBand = new QWidget;
    headerRow_ = new QHBoxLayout(headerBand);
    headerRow_->setContentsMargins(kSplitSideMargin, 20, kSplitSideMargin, 8);
    headerRow_->setSpacing(12);
    header_ = new WorkspaceScreenHeader(
        QStringLiteral("Split Tests"),
        QStringLiteral("Informal comparisons in fixed A/B slots, with optional hidden provider labels."));
    header_->setObjectName(QStringLiteral("splitTestsTitle"));
    // The focus rests there after a start.
    header_->holdsKeys();
    // In a narrow window the subtitle wraps beside "New split test" rather
    // than widening the screen past the window.
    header_->setTextWraps();
    headerRow_->addWidget(header_, 1, Qt::AlignBottom);
    screen->addWidget(headerBand);

    checkNotice_ = new KitText(QString(), SplitFonts::caption(), SplitColors::fg2);
    checkNotice_->setObjectName(QStringLiteral("splitTestsCheckNotice"));
    checkNotice_->setWordWrap(true);
    auto* noticeBand = new QWidget;
    auto* noticeLayout = new QVBoxLayout(noticeBand);
    noticeLayout->setContentsMargins(kSplitSideMargin, 10, kSplitSideMargin, 0);
    noticeLayout->addWidget(checkNotice_);
    screen->addWidget(noticeBand);

    auto* contentHolder = new QWidget;
    contentSlot_ = new QVBoxLayout(contentHolder);
    contentSlot_->setContentsMargins(0, 0, 0, 0);
    contentSlot_->setSpacing(0);
    screen->addWidget(contentHolder);
    // The stretch takes the spare height, so a short content stays under the header instead of
    // spreading down the screen.
    screen->addStretch(1);

    // Each source names the field that changed, and its function turns that field into the parts
    // to redraw. A mask of 0 redraws nothing, so a field added to one of these states stays
    // invisible here until its function maps it.
    redraw_.follow(state_, &WorkspaceState::changed, &SplitTestsScreenView::partsFor);
    redraw_.follow(state_.requests(), &WorkspaceRequestEngine::changed, &SplitTestsScreenView::requestPartsFor);
    redraw_.follow(tests_, &SplitTestsState::changed, &SplitTestsScreenView::testPartsFor);
    // A text waiting to replace the session holds the screen's actions.
    redraw_.follow(state_.sessionState(), &SessionState::changed, [](SessionState::Field field) {
        return field == SessionState::Field::PendingSessionOpen ? unsigned(Header | Setup | Judging) : 0U;
    });
    ProviderRegistry& registry = state_.registry();
    // Provider status can alter the notice, the picker labels, the menu rows and what may be
    // started, so all three registry signals ask for the same parts. The history list is left out.
    const auto registryChanged = [this] { redraw_.schedule(Header | Setup | Menu | Judging); };
    connect(&registry, &ProviderRegistry::statusesChanged, this, registryChanged);
    connect(&registry, &ProviderRegistry::isScanningChanged, this, registryChanged);
    connect(&registry, &ProviderRegistry::hasScannedChanged, this, registryChanged);
    connect(&state_.verdictStore(), &VerdictStore::verdictsChanged, this, [this] {
        // The first verdict turns the empty state into the list.
        if (tests_.testMode() == Mode::List && (emptyState_ != nullptr) == !tests_.testHistory().empty()) {
            // The comparison catches both directions. With the empty state shown and one test in
            // the history, true equals true and the content is rebuilt; with the list shown and
            // the history emptied, false equals false and it is rebuilt too. Otherwise the right
            // widget already stands there and new rows are enough.
            redraw_.schedule(Content);
        } else {
            redraw_.schedule(List);
        }
    });

    // shownMode_ is still empty at this point, which differs from any mode, so this first pass
    // builds the content as well as drawing it.
    redraw_.refreshNow(Everything);
}

SplitTestsScreenView::~SplitTestsScreenView() = default;

// Empty while no menu is open.
QList<ProviderPickerRow*> SplitTestsScreenView::menuRows() const
{
    return menu_.menu() ? menu_.menu()->rows() : QList<ProviderPickerRow*>();
}

// Maps a workspace field to parts. Header and Setup appear together where a field may change
// whether a test can start, because refreshHeader() asks again for the new test button and
// refreshSetup() for the run button.
unsigned SplitTestsScreenView::partsFor(WorkspaceState::Field field)
{
    using Field = WorkspaceState::Field;
    switch (field) {
    case Field::Session:
    case Field::SessionInputIssue: return Setup | Judging;
    case Field::IsTerminating: return Header | Setup | Judging;
    default: return 0;
    }
}

unsigned SplitTestsScreenView::requestPartsFor(WorkspaceRequestEngine::Field field)
{
    using RequestField = WorkspaceRequestEngine::Field;
    switch (field) {
    case RequestField::PendingRevisionReplacement: return Header | Setup | Judging;
    case RequestField::DecisionSubmissionIDs: return Judging;
    case RequestField::CancellingImprovements: return 0;
    }
    return 0;
}

unsigned SplitTestsScreenView::testPartsFor(SplitTestsState::Field field)
{
    using TestField = SplitTestsState::Field;
    // There is no default case, so a compiler that checks enum switches can point at a new field
    // that was not given its parts. The return after the switch covers a value outside the enum.
    switch (field) {
    // Every part looks at the mode first: a new mode brings a new content.
    case TestField::TestMode: return Everything;
    // Menu is included because an open menu marks the current provider, and that mark moves with
    // the choice.
    case TestField::TestAID:
    case TestField::TestBID: return Setup | Menu | Judging;
    case TestField::BlindTests: return Setup;
    case TestField::TestOutcomeA:
    case TestField::TestOutcomeB: return Header | Setup | Judging;
    case TestField::TestVerdictSlot:
    case TestField::TestSubmissionID:
    case TestField::TestProviderAID:
    case TestField::TestProviderBID:
    case TestField::TestWasBlind: return Judging;
    case TestField::TestTask: return 0;
    }
    return 0;
}

// The mode is compared whatever the mask holds, so a redraw asked for by another field cannot draw
// parts into the content of an old mode. rebuildContent() records the new mode before the
// remaining parts are drawn, which keeps that second pass from rebuilding again.
void SplitTestsScreenView::refresh(unsigned parts)
{
    if ((parts & Content) || shownMode_ != tests_.testMode()) {
        rebuildContent();
        // The new content is drawn by the other parts, each for what it follows.
        redraw_.refreshNow(Everything & ~Content);
        return;
    }
    if (parts & Header) {
        refreshHeader();
    }
    if (parts & List) {
        refreshList();
    }
    if (parts & Setup) {
        refreshSetup();
    }
    if (parts & Menu) {
        refreshMenu();
    }
    if (parts & Judging) {
        refreshJudging();
    }
}

void SplitTestsScreenView::refreshHeader()
{
    const std::optional<QString> notice = state_.providerCheckNotice();
    // The band around the notice is hidden rather than the text alone, so its top margin of 10
    // goes away too.
    checkNotice_->parentWidget()->setVisible(notice.has_value());
    if (notice) {
        checkNotice_->setText(*notice);
    }
    if (newTest_) {
        // Asked again on each header pass, which also gives a newly made button its first enabled
        // state.
        newTest_->setEnabled(!SplitTestsPresentation::newTestDisabled(state_));
    }
}

// Replaces the content and resets all that pointed into it. The refresh methods read a null
// pointer as a sign that their part is not on screen, so a widget pointer added to any content has
// to be cleared here as well, or it would dangle once the old content is deleted.
void SplitTestsScreenView::rebuildContent()
{
    // The first build does not count as a change of mode, and neither does a rebuild within one
    // mode, such as the empty state giving way to the list. In those cases the menu flags are left
    // as they are.
    const bool modeChanged = shownMode_.has_value() && shownMode_ != tests_.testMode();
    shownMode_ = tests_.testMode();
    if (modeChanged) {
        menuAOpen_ = false;
        menuBOpen_ = false;
    }
    if (content_) {
        // The old content may hold the button whose click brought us here.
        content_->hide();
        contentSlot_->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = nullptr;
    emptyState_ = nullptr;
    history_ = nullptr;
    setupCard_ = nullptr;
    judging_ = nullptr;
    pickerA_ = pickerB_ = nullptr;
    columnA_ = columnB_ = nullptr;
    blindToggle_ = nullptr;
    editor_ = nullptr;
    revisionLabel_ = placeholder_ = editIssue_ = nullptr;
    cancel_ = run_ = nullptr;

    // "New split test" stands in every mode but the setup.
    const bool showsNewTest = *shownMode_ != Mode::Setup;
    if (showsNewTest && !newTest_) {
        newTest_ = new StyledButton(QStringLiteral("New split test"), std::make_unique<NeonButtonStyle>());
        newTest_->setObjectName(QStringLiteral("splitTestsNewTest"));
        setPlainToolTip(*newTest_, QStringLiteral("Choose providers for a new test; Run Split Test starts the requests."));
        connect(newTest_, &QAbstractButton::clicked, this, [this] { tests_.beginTestSetup(); });
        headerRow_->addWidget(newTest_, 0, Qt::AlignBottom);
    } else if (!showsNewTest && newTest_) {
        // Hidden at once and deleted later, for the same reason as the old content: this button's
        // own click starts the setup that removes it.
        newTest_->hide();
        headerRow_->removeWidget(newTest_);
        newTest_->deleteLater();
        newTest_ = nullptr;
    }

    switch (*shownMode_) {
    case Mode::List: content_ = buildList(); break;
    case Mode::Setup: content_ = buildSetupCard(); break;
    case Mode::Judging:
        // The view gets this screen's startTest() rather than the state's, so a test started again
        // from a banner moves the focus just as the run button does.
        judging_ = new SplitTestsJudgingView(state_, [this] { startTest(); });
        content_ = judging_;
        break;
    }
    contentSlot_->addWidget(content_);
    // Queued because the new content is still undrawn here. Picker labels, enabled states and the
    // banner buttons that firstAction() looks for are set by the refresh that follows, and the
    // focus has to be chosen after that.
    QMetaObject::invokeMethod(this, [this] { focusShownControl(); }, Qt::QueuedConnection);
}

// Makes either the empty state or the history list and leaves the other pointer null. The verdict
// handler compares that choice with the history to decide between new rows and a rebuild, and
// refreshList() does nothing while the empty state stands.
QWidget* SplitTestsScreenView::buildList()
{
    if (tests_.testHistory().empty()) {
        emptyState_ = new WorkspaceEmptyState(
            QStringLiteral("No split tests yet"),
            QStringLiteral("Compare outputs in fixed A/B slots, optionally hiding provider labels until your verdict."),
            QStringLiteral("Run your first test"), [this] { tests_.beginTestSetup(); });
        emptyState_->setMaximumWidth(760);
        auto* band = new QWidget;
        auto* layout = new QHBoxLayout(band);
        layout->setContentsMargins(kSplitSideMargin, 12, kSplitSideMargin, 0);
        layout->addStretch(1);
        layout->addWidget(emptyState_, 760);
        layout->addStretch(1);
        return band;
    }
    history_ = new SplitTestHistoryList(state_.clock());
    return workspaceScreenBand(history_, 12, 760, kSplitSideMargin);
}

void SplitTestsScreenView::refreshList()
{
    if (history_) {
        history_->setRows(SplitTestsPresentation::historyRows(state_));
    }
}

// Builds the card once per visit to the setup; refreshSetup() then updates it in place, so the
// editor and the focus survive ordinary changes of state.
QWidget* SplitTestsScreenView::buildSetupCard()
{
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("splitTestsSetup"));
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(18, 18, 18, 18);
    stack->setSpacing(0);

    auto* pickers = new QHBoxLayout;
    pickers->setSpacing(12);
    columnA_ = buildPickerColumn(SplitSlot::A);
    pickers->addWidget(columnA_, 1, Qt::AlignTop);
    auto* versus = new KitText(QStringLiteral("vs"), SplitFonts::codeMedium(), SplitColors::fg3);
    auto* versusBox = new QVBoxLayout;
    versusBox->setContentsMargins(0, 18, 0, 0);
    versusBox->addWidget(versus);
    versusBox->addStretch(1);
    pickers->addLayout(versusBox);
    columnB_ = buildPickerColumn(SplitSlot::B);
    pickers->addWidget(columnB_, 1, Qt::AlignTop);
    stack->addLayout(pickers);

    stack->addSpacing(16);
    auto* blindRow = new QHBoxLayout;
    blindRow->setSpacing(10);
    blindToggle_ = new NeonToggle(tests_.blindTests());
    blindToggle_->setObjectName(QStringLiteral("splitTestsBlindToggle"));
    blindToggle_->setAccessibleName(QStringLiteral("Hide provider labels until you decide"));
    onUserToggle(*blindToggle_, [this](bool on) { tests_.setBlindTests(on); });
    blindRow->addWidget(blindToggle_, 0, Qt::AlignVCenter);
    blindRow->addWidget(new KitText(QStringLiteral("Hide provider labels until you decide"), SplitFonts::bodyMedium(),
                                    SplitColors::fg1),
                        0, Qt::AlignVCenter);
    blindRow->addStretch(1);
    stack->addLayout(blindRow);

    stack->addSpacing(6);
    stack->addWidget(new KitText(QStringLiteral("A and B keep the provider order shown above."), SplitFonts::caption(),
                                 SplitColors::fg3));

    stack->addSpacing(14);
    stack->addWidget(buildPromptEditor());

    stack->addSpacing(14);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    cancel_ = new StyledButton(QStringLiteral("Cancel"), std::make_unique<GhostButtonStyle>());
    cancel_->setObjectName(QStringLiteral("splitTestsCancel"));
    connect(cancel_, &QAbstractButton::clicked, this, [this] { tests_.cancelTestSetup(); });
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    run_ = new StyledButton(QStringLiteral("Run Split Test"), std::make_unique<NeonButtonStyle>());
    run_->setObjectName(QStringLiteral("splitTestsRun"));
    setPlainToolTip(*run_, QStringLiteral("Execute the current revision once in each selected A/B slot."));
    connect(run_, &QAbstractButton::clicked, this, [this] { startTest(); });
    buttons->addWidget(run_);
    stack->addLayout(buttons);

    // The inner body serves as the mark that the setup is on screen. The band returned below is
    // what becomes content_ and is later removed.
    setupCard_ = body;
    GlassCard* card = glassCard(body, SplitColors::glassBorder, 6);
    return workspaceScreenBand(card, 12, 640, kSplitSideMargin);
}

// Stores the picker itself but leaves the column to the caller, which keeps it in columnA_ or
// columnB_. Both are needed: the menu is shown for the picker, while its place and width come from
// the column.
QWidget* SplitTestsScreenView::buildPickerColumn(SplitSlot slot)
{
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("splitTestsPicker") + slotLetter(slot));
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* title = new KitText(eyebrow(slot), SplitFonts::labelSmall(), SplitColors::fg3);
    title->setKerning(0.66);
    stack->addWidget(title);
    auto* picker = new SplitProviderPicker(SplitTestsPresentation::pickerLabel(state_, slot),
                                           QStringLiteral("Provider ") + slotLetter(slot));
    connect(picker, &QAbstractButton::clicked, this, [this, slot] { toggleMenu(slot); });
    stack->addWidget(picker);
    // The menu hangs from the column wherever the layout puts it.
    column->installEventFilter(this);
    (slot == SplitSlot::A ? pickerA_ : pickerB_) = picker;
    return column;
}

// The editor is attached to the session's revision editor, which is why startTest() passes no
// prompt along. The label, placeholder and issue line start without their state, and
// refreshSetup() supplies it.
QWidget* SplitTestsScreenView::buildPromptEditor()
{
    auto* holder = new QWidget;
    auto* stack = new QVBoxLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    revisionLabel_ = new KitText(QString(), SplitFonts::labelMedium(), SplitColors::fg2);
    revisionLabel_->setObjectName(QStringLiteral("splitTestsRevision"));
    stack->addWidget(revisionLabel_);

    auto* box = new RoundedSurface;
    box->setObjectName(QStringLiteral("splitTestsPromptBox"));
    box->setFill(SplitColors::depth);
    box->setOutline(SplitColors::fg4);
    box->setRadius(6);
    box->setFixedHeight(96);
    auto* inset = new QVBoxLayout(box);
    inset->setContentsMargins(8, 8, 8, 8);
    auto* container = new QWidget(box);
    inset->addWidget(container);
    editor_ = DraftTextEditor::attach(container, state_.sessionState().revisionEditor());
    editor_->setColors(ScrivletWorkspaceTheme::editorColors);
    editor_->setObjectName(QStringLiteral("splitTestsPrompt"));
    editor_->showLeaveKeysHint();
    box->setFocusProxy(editor_);
    rizidezaFocusRing(box, 6);
    placeholder_ = new KitText(QStringLiteral("Type or paste a prompt to compare\u2026"), SplitFonts::bodyMedium(),
                               SplitColors::fg3, box);
    placeholder_->setObjectName(QStringLiteral("splitTestsPlaceholder"));
    // The hint lies over the editor, so it lets the mouse through; otherwise a click on the words
    // would not reach the text beneath.
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The box's layout holds just the editor's container, so the hint is placed, sized and raised
    // by hand.
    placeholder_->move(13, 12);
    placeholder_->resize(placeholder_->sizeHint());
    placeholder_->raise();
    stack->addWidget(box);

    editIssue_ = new KitText(QString(), SplitFonts::caption(), SplitColors::warning);
    editIssue_->setObjectName(QStringLiteral("splitTestsEditIssue"));
    editIssue_->setWordWrap(true);
    editIssue_->setAccessibleName(QStringLiteral("Prompt edit rejected"));
    stack->addWidget(editIssue_);
    return holder;
}

// setupCard_ stands for all the setup's widgets, since they are created and cleared together. The
// prompt's text is not written here; the editor keeps it, and only the hint depends on whether it
// is empty.
void SplitTestsScreenView::refreshSetup()
{
    if (!setupCard_) {
        return;
    }
    pickerA_->setLabel(SplitTestsPresentation::pickerLabel(state_, SplitSlot::A));
    pickerB_->setLabel(SplitTestsPresentation::pickerLabel(state_, SplitSlot::B));
    showChecked(*blindToggle_, tests_.blindTests());
    revisionLabel_->setText(SplitTestsPresentation::revisionLabel(state_.editRevision()));
    // Blanks hide it too: only an empty prompt shows the hint.
    placeholder_->setVisible(state_.prompt().isEmpty());
    const std::optional<SessionInputIssue>& issue = state_.sessionInputIssue();
    editIssue_->setVisible(issue.has_value());
    if (issue) {
        editIssue_->setText(RunScreenPresentation::editRejectionNotice(*issue));
        // The accessible name is fixed, so the reason for the rejection is repeated as the
        // description for assistive tools.
        editIssue_->setAccessibleDescription(editIssue_->text());
    }
    run_->setEnabled(!SplitTestsPresentation::runDisabled(state_));
}

// At most one flag is true afterwards. With A's menu open, a click on B closes A and opens B, and
// a second click on B leaves both closed. refreshMenu() and placeMenu() rely on this when they
// test A's flag first.
void SplitTestsScreenView::toggleMenu(SplitSlot slot)
{
    if (slot == SplitSlot::A) {
        menuAOpen_ = !menuAOpen_;
        menuBOpen_ = false;
    } else {
        menuBOpen_ = !menuBOpen_;
        menuAOpen_ = false;
    }
    redraw_.schedule(Menu);
}

void SplitTestsScreenView::choose(SplitSlot slot, const QString& providerID)
{
    slot == SplitSlot::A ? tests_.setTestAID(providerID) : tests_.setTestBID(providerID);
    menuAOpen_ = false;
    menuBOpen_ = false;
    // Scheduled here as well as through the state's change signal, so the menu closes even if the
    // user picks the provider that was already chosen.
    redraw_.schedule(Menu);
}

// Brings the menu in line with the two flags. An open menu is built anew each time rather than
// updated, so its rows and its mark for the current provider match the state at that moment.
void SplitTestsScreenView::refreshMenu()
{
    if (!setupCard_ || (!menuAOpen_ && !menuBOpen_)) {
        menu_.close();
        return;
    }
    const SplitSlot slot = menuAOpen_ ? SplitSlot::A : SplitSlot::B;
    std::vector<ProviderPickerEntry> entries;
    for (const SplitTestsPresentation::MenuRow& row : SplitTestsPresentation::menuRows(state_, slot)) {
        ProviderPickerEntry entry;
        entry.providerID = row.provider.id;
        entry.name = row.provider.name;
        entry.dotHex = row.provider.colorHex;
        entry.isSelected = row.isCurrent;
        entries.push_back(std::move(entry));
    }
    auto* menu = new ProviderPickerMenu(ProviderPickerStyle::Select, std::move(entries), this);
    menu->setObjectName(QStringLiteral("splitTestsMenu") + slotLetter(slot));
    connect(menu, &ProviderPickerMenu::chosen, this,
            [this, slot](const ProviderPickerEntry& entry) { choose(slot, *entry.providerID); });
    // Nothing to pick: a disabled row says why, never an empty box.
    if (const std::optional<QString> empty = SplitTestsPresentation::emptyMenuText(state_, slot)) {
        menu->addNote(*empty);
    }
    // The order matters: placeMenu() fetches the menu from menu_, so it has nothing to place until
    // show() has taken it.
    menu_.show(*menu, *picker(slot));
    placeMenu();
}

// The menu is a child of the screen and not of the column, so the column's corner is translated
// into the screen's coordinates. A column at 42, 150 with a width of 276 gives a menu at 42, 212
// with the same width. The width is fixed before the height is asked for, because wrapped text
// needs its width to know its lines.
void SplitTestsScreenView::placeMenu()
{
    QWidget* menu = menu_.menu();
    if (!menu) {
        return;
    }
    QWidget* column = menuAOpen_ ? columnA_ : columnB_;
    if (!column) {
        return;
    }
    const QPoint top = column->mapTo(this, QPoint(0, 0));
    // As wide as its slot; a wrapped note takes the lines it needs at that width.
    menu->setFixedWidth(column->width());
    const int height = menu->hasHeightForWidth() ? menu->heightForWidth(column->width()) : menu->sizeHint().height();
    menu->setGeometry(top.x(), top.y() + kMenuDrop, column->width(), height);
}

void SplitTestsScreenView::refreshJudging()
{
    // A test the user starts comes into view below the title that takes the
    // keys, and so does its end while its outputs are in view.
    const bool running = splitSlotRunning(state_);
    // Stored before the early return, so the value is kept up in the list and setup too. When a
    // start then brings in the judging view, the change from idle to running is noticed on its
    // first refresh.
    const std::optional<bool> before = std::exchange(shownRunning_, running);
    if (!judging_) {
        return;
    }
    // Measured before the refresh, which can change the view's layout. A start is revealed either
    // way, but an end is revealed only if some of the outputs were visible, so a user who scrolled
    // away is not pulled back.
    const bool inView = !judging_->visibleRegion().isEmpty();
    judging_->refresh();
    if (before && running != *before && (running || inView)) {
        revealStartedRequest(*header_, *judging_);
    }
    // The title held the keys while the outputs were coming: once they are
    // in, the first thing to do with them that decides nothing takes them.
    if (window()->focusWidget() == header_ && !splitSlotRunning(state_)) {
        focusShownControl();
    }
}

// Serves both the run button and the judging view's start action. The submission shown before is
// compared with the one shown after, because a call that starts nothing leaves the same id, or
// none, and the focus then must not move.
void SplitTestsScreenView::startTest()
{
    const auto submissionID = [this]() -> std::optional<Uuid> {
        const std::optional<SessionSubmission> shown = state_.requests().visibleSubmission(SessionAction::SplitTests);
        return shown ? std::optional(shown->id) : std::nullopt;
    };
    const std::optional<Uuid> before = submissionID();
    tests_.startTest();
    const std::optional<Uuid> after = submissionID();
    if (state_.screen() == WorkspaceScreen::Tests && tests_.testMode() == Mode::Judging && after && after != before
        && !state_.isTerminating() && !state_.sessionState().pendingSessionOpen() && !state_.requests().pendingRevisionReplacement()
        && focusMayMove()) {
        // The title is part of the frame, so it can take the focus before the scheduled redraw has
        // swapped the setup for the judging view. refreshJudging() later looks for the focus here.
        header_->setFocus(Qt::OtherFocusReason);
    }
}

// Refuses while a modal widget is up or the active window is a sheet or dialog, so typing there is
// not interrupted. With no active window the answer is yes, since no other window of this
// application is being typed in.
bool SplitTestsScreenView::focusMayMove()
{
    if (QApplication::activeModalWidget() != nullptr) {
        return false;
    }
    QWidget* key = QApplication::activeWindow();
    return key == nullptr || (key->windowType() != Qt::Sheet && qobject_cast<QDialog*>(key) == nullptr);
}

// Picks the control for the current mode, and does nothing if another screen is shown or a dialog
// has the keys. It runs queued after a rebuild, so it reads the mode from the state again instead
// of relying on the one that was built.
void SplitTestsScreenView::focusShownControl()
{
    if (state_.screen() != WorkspaceScreen::Tests || !focusMayMove()) {
        return;
    }
    if (tests_.testMode() == Mode::Setup) {
        // The setup opens on its first choice, slot A's agent, not on Cancel.
        if (pickerA_ && !state_.isTerminating() && !state_.sessionState().pendingSessionOpen() && !state_.requests().pendingRevisionReplacement()
            && !splitSlotRunning(state_)) {
            pickerA_->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    if (tests_.testMode() == Mode::Judging) {
        // While the outputs come, the keys rest on the title the start gave them to.
        if (splitSlotRunning(state_)) {
            return;
        }
        if (QWidget* action = judging_ ? judging_->firstAction() : nullptr) {
            // A verdict is the user's to reach: the keys stay on the title above the outputs.
            if (!isConsequential(*action)) {
                action->setFocus(Qt::OtherFocusReason);
            } else if (!window()->focusWidget() || window()->focusWidget() == this) {
                header_->setFocus(Qt::OtherFocusReason);
            }
            return;
        }
    }
    // Reached in the list, and in judging when there is no first action to offer. A disabled
    // button is passed over and the focus stays where it was.
    if (newTest_ && !SplitTestsPresentation::newTestDisabled(state_)) {
        newTest_->setFocus(Qt::OtherFocusReason);
    }
}

// No layout manages the menu, so it has to be placed again whenever the screen changes size.
void SplitTestsScreenView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeMenu();
}

// Keeps an open menu under its column when the layout moves or resizes it. The event is passed on,
// not consumed, and without an open menu the queued placement returns at once. Columns of a
// replaced setup no longer match the two pointers and are ignored.
bool SplitTestsScreenView::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == columnA_ || watched == columnB_)
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        // Moves of the column's ancestors come here too, once the layout has settled.
        QMetaObject::invokeMethod(this, [this] { placeMenu(); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace scrivlet
