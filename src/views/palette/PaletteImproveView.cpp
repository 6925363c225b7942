/*
 * Builds the palette's Improve editor and keeps it in step with the controller: a header, a
 * scrolling body with the draft, the controls and the agent row, and a strip of notes below the
 * body. The draft, the nudge and the instruction choice are read from the controller. An edit or a
 * click calls it, and its signals lead back to the refresh methods, which read it and write the
 * widgets. Height is settled in fitEditor, which shrinks the draft's box when the body's viewport
 * is short, while ControlsLayout decides by width between one row of controls and two.
 */
#include "views/palette/PaletteImproveView.h"

#include "components/ButtonStyles.h"
#include "components/FocusRing.h"
#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/PopUpPicker.h"
#include "components/RoundedSurface.h"
#include "components/ScrivletTheme.h"
#include "components/StyledButton.h"
#include "components/editing/PaletteNativeEditor.h"
#include "models/common/PlatformWording.h"
#include "models/palette/PaletteSectionText.h"
#include "services/palette/CommandPaletteController.h"
#include "stores/SettingsStore.h"
#include "views/palette/AgentPicker.h"
#include "views/palette/PaletteRowText.h"
#include "views/palette/PaletteViewElements.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>
#include <vector>

namespace scrivlet {

namespace {

constexpr int kControlSpacing = 8;
constexpr int kPickerMaximumWidth = 190;
constexpr int kAgentPickerMaximumWidth = 260;
// Decides between one row and two: when the nudge cannot have this much beside the others, the
// picker moves to its own row. In two rows the nudge may still end up narrower than this.
constexpr int kNudgeMinimumWidth = 160;

// The instruction picker, the nudge field and Improve: in one row (picker at
// its own width, the nudge field taking the rest, at least 160 points) when
// that fits the width, otherwise the picker on a row of its own above the
// other two.
class ControlsLayout final : public QLayout {
public:
    // Room above and below for the focus rings around the controls.
    explicit ControlsLayout(QWidget* parent) : QLayout(parent)
    {
        setContentsMargins(0, PaletteElements::kFocusRingRoom, 0, PaletteElements::kFocusRingRoom);
    }
    ~ControlsLayout() override
    {
        // QLayout leaves its items to the subclass to delete. takeAt gives null once the list is
        // empty, which ends the loop. The widgets belong to their parent widget and are not
        // deleted here.
        while (QLayoutItem* item = takeAt(0)) {
            delete item;
        }
    }

    // The order of adding gives the roles: first the picker, then the nudge box, then the button.
    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override
    {
        return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
    }
    QLayoutItem* takeAt(int index) override
    {
        // Null for an index out of range is how callers that empty a layout find its end.
        if (index < 0 || index >= count()) {
            return nullptr;
        }
        QLayoutItem* item = items_[static_cast<std::size_t>(index)];
        items_.erase(items_.begin() + index);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        if (!complete()) {
            return 0;
        }
        // With a picker 24 high, a nudge box 32 and a button 30, and the ring margins aside, one
        // row takes 32 and two rows take 24 + 8 + 32 = 64.
        const int row = std::max(nudge()->sizeHint().height(), button()->sizeHint().height());
        const int rings = contentsMargins().top() + contentsMargins().bottom();
        // The side margins are zero, so this width is the same one that setGeometry tests after
        // removing the margins. With side margins the two could choose differently near the
        // threshold, and the height would not match the rows.
        if (fitsOneRow(width)) {
            return rings + std::max(row, picker()->sizeHint().height());
        }
        return rings + picker()->sizeHint().height() + kControlSpacing + row;
    }
    QSize sizeHint() const override
    {
        if (!complete()) {
            return {};
        }
        // Exactly the least width that fitsOneRow accepts, so the hint asks for one row. With a
        // picker of 150 and a button of 100 it is 150 + 8 + 160 + 8 + 100 = 426; at 425 the
        // controls take two rows.
        const int width = pickerWidth() + kControlSpacing + kNudgeMinimumWidth + kControlSpacing
            + button()->sizeHint().width();
        return QSize(width, heightForWidth(width));
    }
    // The one-row height: the height at a given width comes from heightForWidth,
    // and a scroll area must not reserve the two-row height at every width.
    QSize minimumSize() const override
    {
        if (!complete()) {
            return {};
        }
        // The narrowest two-row form: the picker alone, or the button with its spacing and 40
        // points left for the nudge, whichever is wider.
        const int width = std::max(pickerWidth(), button()->sizeHint().width() + kControlSpacing + 40);
        return QSize(width, heightForWidth(sizeHint().width()));
    }

    bool fitsOneRow(int width) const
    {
        return complete() && pickerWidth() + kControlSpacing + kNudgeMinimumWidth + kControlSpacing
                                     + button()->sizeHint().width()
            <= width;
    }

    void setGeometry(const QRect& whole) override
    {
        QLayout::setGeometry(whole);
        if (!complete()) {
            return;
        }
        const QRect rect = whole.marginsRemoved(contentsMargins());
        const QSize pickerSize(pickerWidth(), picker()->sizeHint().height());
        const QSize buttonSize = button()->sizeHint();
        const int nudgeHeight = nudge()->sizeHint().height();
        if (fitsOneRow(rect.width())) {
            const int height = rect.height();
            const auto centred = [&](int x, QSize size) {
                return QRect(QPoint(x, rect.top() + (height - size.height()) / 2), size);
            };
            picker()->setGeometry(centred(rect.left(), pickerSize));
            // QRect::right() is left + width - 1, hence the + 1. With a picker of 150, a button of
            // 100 and a width of 426 from x = 0, the button starts at 326 and the nudge at 158,
            // which leaves the nudge 326 - 8 - 158 = 160.
            const int buttonLeft = rect.right() + 1 - buttonSize.width();
            button()->setGeometry(centred(buttonLeft, buttonSize));
            const int nudgeLeft = rect.left() + pickerSize.width() + kControlSpacing;
            nudge()->setGeometry(
                centred(nudgeLeft, QSize(buttonLeft - kControlSpacing - nudgeLeft, nudgeHeight)));
            return;
        }
        picker()->setGeometry(QRect(rect.topLeft(), pickerSize));
        const int rowTop = rect.top() + pickerSize.height() + kControlSpacing;
        const int rowHeight = std::max(nudgeHeight, buttonSize.height());
        const int buttonLeft = rect.right() + 1 - buttonSize.width();
        button()->setGeometry(
            QRect(QPoint(buttonLeft, rowTop + (rowHeight - buttonSize.height()) / 2), buttonSize));
        // The floor at zero matters only in this form: a very narrow rectangle could make the
        // width negative, while one row has already been found to hold the nudge's minimum.
        nudge()->setGeometry(QRect(rect.left(), rowTop + (rowHeight - nudgeHeight) / 2,
                                   std::max(0, buttonLeft - kControlSpacing - rect.left()), nudgeHeight));
    }

private:
    // The accessors below index without a check, so their callers test this first. It is false
    // while the constructor is still adding the controls.
    bool complete() const { return items_.size() == 3; }
    QLayoutItem* picker() const { return items_[0]; }
    QLayoutItem* nudge() const { return items_[1]; }
    QLayoutItem* button() const { return items_[2]; }
    // The cap applies before the row test, so a long instruction name cannot claim more than 190
    // points of the row.
    int pickerWidth() const { return std::min(kPickerMaximumWidth, picker()->sizeHint().width()); }

    std::vector<QLayoutItem*> items_;
};

// The connection ends with `context`, so an action that captures the view does not run after the
// view is gone. The button has no parent until it is added to a layout that sits on a widget.
QAbstractButton* plainButton(const QString& title, QObject* context, std::function<void()> action)
{
    auto* button = new PalettePlainButton(title, Font::lpLabel(), ScrivletTheme::Colors::textPrimary);
    QObject::connect(button, &QAbstractButton::clicked, context, [action = std::move(action)] { action(); });
    return button;
}

} // namespace

PaletteImproveView::PaletteImproveView(CommandPaletteController& palette, SettingsStore& settings, QWidget* parent)
    : QWidget(parent), palette_(palette), settings_(settings)
{
    setObjectName(QStringLiteral("paletteImprove"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QHBoxLayout* headerLayout = PaletteElements::headerRow(layout, 12);
    headerLayout->addWidget(PaletteElements::glyph());
    headerLayout->addWidget(PaletteElements::badge(QStringLiteral("IMPROVE"), true));
    word_ = new KitText(QString(), Font::lpLabel(), ScrivletTheme::Colors::textSecondary);
    headerLayout->addWidget(word_);
    headerLayout->addStretch(1);
    length_ = new KitText(QString(), Font::lpMeta(), ScrivletTheme::Colors::textSecondary);
    length_->setObjectName(QStringLiteral("draftLength"));
    headerLayout->addWidget(length_);

    QScrollArea* scroll = PaletteElements::scrollingBody();
    body_ = scroll;
    auto* content = new QWidget;
    auto* body = new QVBoxLayout(content);
    // The draft's focus ring reaches this far above its box.
    body->setContentsMargins(18, PaletteElements::kFocusRingRoom, 18, 12);
    body->setSpacing(10);

    // The draft: its session's view, 10 points inside an always-outlined box.
    auto* outlined = new RoundedSurface(ScrivletTheme::Colors::input, 6);
    outlined->setOutline(ScrivletTheme::Colors::borderFocus);
    editorBox_ = outlined;
    editorBox_->setObjectName(QStringLiteral("draftEditorBox"));
    // Only a starting height: fitEditor later sets the box anywhere from one line of text up to
    // the controller's editor height.
    editorBox_->setFixedHeight(qRound(palette_.editorHeight()));
    auto* boxLayout = new QVBoxLayout(editorBox_);
    boxLayout->setContentsMargins(10, 10, 10, 10);
    auto* editorHolder = new QWidget;
    boxLayout->addWidget(editorHolder);
    // The editor reports its focus through the callback, and setDraftFocused turns that into the
    // ring on the box and the view's own signal.
    editor_ = PaletteNativeEditor::attach(editorHolder, palette_.draftEditor(),
                                          [this](bool focused) { setDraftFocused(focused); });
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ring_ = rizidezaFocusRing(editorBox_, 6);
    ring_->setFocused(false);
    body->addWidget(editorBox_);

    controls_ = new QWidget;
    controls_->setObjectName(QStringLiteral("improveControls"));
    auto* controlsLayout = new ControlsLayout(controls_);
    instructions_ = new PopUpPicker;
    instructions_->setObjectName(QStringLiteral("instructionPicker"));
    setPlainToolTip(*instructions_, QString());
    instructions_->setAccessibleName(QStringLiteral("Improvement instruction"));
    instructions_->setFont(Font::lpLabel());
    // The size hint follows the longest entry and ControlsLayout reads that hint, so a changed
    // list of instructions can change the number of rows.
    instructions_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    instructions_->setMaximumWidth(kPickerMaximumWidth);
    // In reading order after the draft: Tab reaches it, the arrow keys choose.
    instructions_->setFocusPolicy(Qt::StrongFocus);
    connect(instructions_, &QComboBox::activated, this, [this](int index) {
        // An empty choice selects nothing.
        if (const auto id = Uuid::parse(instructions_->itemData(index).toString())) {
            palette_.selectInstruction(*id);
        }
        // Puts the picker back on the controller's choice if the pick did not take effect there.
        // QComboBox sends activated for the user's choice and not for setCurrentIndex, so this
        // does not call itself again.
        refreshInstructions();
    });
    controlsLayout->addWidget(instructions_);

    auto* nudgeBox = new RoundedSurface(ScrivletTheme::Colors::input, 6);
    nudgeBox->setObjectName(QStringLiteral("nudgeBox"));
    auto* nudgeLayout = new QHBoxLayout(nudgeBox);
    nudgeLayout->setContentsMargins(7, 7, 7, 7);
    nudge_ = new QLineEdit;
    nudge_->setObjectName(QStringLiteral("nudgeField"));
    nudge_->setFrame(false);
    nudge_->setFont(Font::lpBody());
    nudge_->setPlaceholderText(QStringLiteral("Nudge for this run only\u2026"));
    nudge_->setAccessibleName(QStringLiteral("Nudge for this run only"));
    setPlainToolTip(*nudge_, QStringLiteral(
        "Add optional guidance for this run, such as \u2018Keep it concise\u2019 or \u2018Use bullet points.\u2019 "
        "This is added to the selected instruction without changing your saved instruction."));
    // The whole text goes to the controller; a refused edit shows its text again.
    connect(nudge_, &QLineEdit::textEdited, this, [this](const QString& text) {
        palette_.setNudge(text);
        // QLineEdit sends textEdited for typing but not for setText, so writing the controller's
        // text back does not come round to setNudge again.
        refreshNudge();
    });
    nudgeLayout->addWidget(nudge_);
    controlsLayout->addWidget(nudgeBox);
    // The field has no frame of its own: its box shows the focus.
    nudgeBox->setFocusProxy(nudge_);
    rizidezaFocusRing(nudgeBox, 6);

    improve_ = new StyledButton(linuxKeyGlyphs(u"Improve \u2318\u23CE"), std::make_unique<AmberButtonStyle>());
    improve_->setObjectName(QStringLiteral("improve"));
    connect(improve_, &QAbstractButton::clicked, this, [this] { palette_.submit(); });
    controlsLayout->addWidget(improve_);
    body->addWidget(controls_);

    agentRow_ = new QWidget;
    agentRow_->setObjectName(QStringLiteral("agentRow"));
    auto* agentLayout = new QHBoxLayout(agentRow_);
    agentLayout->setContentsMargins(0, 0, 0, 0);
    // A point under the usual spacing: on the narrowest panel the row still
    // fits with the room the picker leaves for its focus ring.
    agentLayout->setSpacing(5);
    agentPicker_ = AgentPicker::forImprove(palette_, settings_);
    agentPicker_->setMaximumWidth(kAgentPickerMaximumWidth);
    agentLayout->addWidget(agentPicker_);
    agentLayout->addStretch(1);
    QAbstractButton* compare =
        plainButton(linuxKeyGlyphs(u"Compare\u2026 \u2325\u23CE"), this, [this] { palette_.openCompare(); });
    compare->setObjectName(QStringLiteral("compare"));
    agentLayout->addWidget(compare);
    QAbstractButton* workspace = plainButton(QStringLiteral("Workspace"), this, [this] { palette_.openWorkspace(); });
    workspace->setObjectName(QStringLiteral("workspace"));
    agentLayout->addWidget(workspace);
    body->addWidget(agentRow_);
    // Spare height gathers under the agent row instead of spreading between the rows above.
    body->addStretch(1);
    scroll->setWidget(content);
    // Has to follow setWidget, which turns the background fill on. Before it, this call would be
    // undone and the content would paint over the card.
    content->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    // Whatever the palette's height leaves the body, the draft's box takes
    // or gives up first.
    scroll->viewport()->installEventFilter(this);

    // The guidance and the recovery action stay under the body, in view
    // however short the screen makes it, with the draft at the body's top.
    notesBox_ = new QWidget;
    notesBox_->setObjectName(QStringLiteral("improveNotes"));
    notes_ = new QVBoxLayout(notesBox_);
    notes_->setContentsMargins(18, 0, 18, 12);
    notes_->setSpacing(10);
    layout->addWidget(notesBox_);

    connect(&palette_, &CommandPaletteController::draftChanged, this, &PaletteImproveView::refreshDraft);
    connect(&palette_, &CommandPaletteController::nudgeChanged, this, &PaletteImproveView::refreshNudge);
    connect(&palette_, &CommandPaletteController::maximumHeightChanged, this, &PaletteImproveView::refreshDraft);
    for (auto signal : {&CommandPaletteController::selectedInstructionIDChanged,
                        &CommandPaletteController::recoveryContextChanged}) {
        connect(&palette_, signal, this, &PaletteImproveView::refreshInstructions);
    }
    // The header's word depends on the recovery context as much as the picker's captured entry
    // does, so this signal drives both refreshes.
    connect(&palette_, &CommandPaletteController::recoveryContextChanged, this, &PaletteImproveView::refreshDraft);
    for (auto signal : {&CommandPaletteController::guidanceChanged, &CommandPaletteController::recoveryChanged,
                        &CommandPaletteController::draftSaveIssueChanged}) {
        connect(&palette_, signal, this, &PaletteImproveView::refreshNotes);
    }
    connect(&settings_, &SettingsStore::settingsChanged, this, &PaletteImproveView::refreshInstructions);
    // Signals tell only of later changes, so the present state is read once here, after the
    // widgets that the refresh methods touch have been made.
    refresh();
}

void PaletteImproveView::refresh()
{
    refreshDraft();
    refreshInstructions();
    refreshNudge();
    refreshNotes();
    applyInk();
}

void PaletteImproveView::refreshDraft()
{
    word_->setText(palette_.recoveryContext() ? QStringLiteral("retry") : QStringLiteral("draft"));
    length_->setText(PaletteSectionText::draftLength(palette_.draft()));
    improve_->setEnabled(PaletteSectionText::canImprove(palette_.draft()));
    // Refits on each call, because a change of the palette's maximum height arrives through this
    // method too.
    fitEditor();
}

void PaletteImproveView::fitEditor()
{
    // At most the height the palette's maximum gives the draft; less where
    // the body has no room for it beside the controls, so that the controls
    // stay in view and the draft's text scrolls instead.
    const int natural = qRound(palette_.editorHeight());
    // It keeps one line of the draft in view.
    const QMargins box = editorBox_->layout()->contentsMargins();
    // One line of text and what surrounds it: the box's margins, then the document's margin,
    // rounded up, and the editor's frame, both counted twice for top and bottom.
    const int oneLine = box.top() + box.bottom() + editor_->fontMetrics().lineSpacing()
        + 2 * (qCeil(editor_->document()->documentMargin()) + editor_->frameWidth());
    // What the body needs apart from the draft's box. Content 340 high with the box at 180 gives
    // 160, so a viewport of 300 leaves the box 140. The next pass finds 300 - 140 = 160 again, so
    // the height settles instead of drifting.
    const int rest = PaletteElements::laidOutHeight(body_->widget(), body_->viewport()->width())
        - editorBox_->minimumHeight();
    // std::clamp requires its lower bound not to exceed the upper, so the one-line floor is itself
    // capped at the natural height. When even one line does not fit beside the rest, the box stays
    // at that floor and the body scrolls.
    const int height = std::clamp(body_->viewport()->height() - rest, std::min(oneLine, natural), natural);
    if (editorBox_->minimumHeight() != height || editorBox_->maximumHeight() != height) {
        editorBox_->setFixedHeight(height);
    }
}

int PaletteImproveView::editorGivenWay() const
{
    // How far the box stands below its natural height: 40 when that is 180 and the box is at 140.
    // The natural height is read now but the box was set by the last fit, so a limit lowered in
    // between could give a negative number; zero replaces it.
    return std::max(0, qRound(palette_.editorHeight()) - editorBox_->minimumHeight());
}

bool PaletteImproveView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == body_->viewport() && event->type() == QEvent::Resize) {
        fitEditor();
    }
    // The event is only observed. Passing it on to the base lets the viewport handle its resize as
    // usual.
    return QWidget::eventFilter(watched, event);
}

void PaletteImproveView::refreshInstructions()
{
    struct Item {
        QString text;
        QString tag;
        // The text counts as well as the tag, so a renamed instruction with the same id still
        // rebuilds the list.
        bool operator==(const Item&) const = default;
    };
    std::vector<Item> items;
    if (const auto captured = palette_.recoveryInstructionChoice()) {
        items.push_back({QStringLiteral("Captured \u00B7 ") + captured->instruction.name, captured->id.lowerText()});
    }
    for (const ImprovementInstruction& instruction : settings_.settings().instructions) {
        items.push_back({instruction.name, instruction.id.lowerText()});
    }
    std::vector<Item> shown;
    for (int i = 0; i < instructions_->count(); ++i) {
        shown.push_back({instructions_->itemText(i), instructions_->itemData(i).toString()});
    }
    // Most refreshes change only the choice, and then the entries are left alone. A rebuild is
    // done with signals blocked, since clear() and the first addItem move the current index by
    // themselves.
    if (shown != items) {
        const QSignalBlocker quiet(instructions_);
        instructions_->clear();
        for (const Item& item : items) {
            instructions_->addItem(item.text, item.tag);
        }
        // New names can change the picker's size hint, and with it whether the three controls fit
        // one row.
        controls_->layout()->invalidate();
    }
    const auto chosen = palette_.instructionChoiceID();
    // Both sides use lowerText, so the strings match exactly. findData returns the first match, so
    // the captured entry, placed first, wins over a saved instruction with the same tag. With no
    // choice, or one not in the list, -1 leaves the picker blank.
    const int index = chosen ? instructions_->findData(chosen->lowerText()) : -1;
    const QSignalBlocker quiet(instructions_);
    instructions_->setCurrentIndex(index);
}

void PaletteImproveView::refreshNudge()
{
    // setText moves the cursor to the end and clears the undo history, so it runs only when the
    // texts differ. Otherwise each accepted keystroke in the middle of the nudge would throw the
    // cursor to the end.
    if (nudge_->text() != palette_.nudge()) {
        nudge_->setText(palette_.nudge());
    }
}

void PaletteImproveView::refreshNotes()
{
    while (QLayoutItem* item = notes_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // deleteLater waits for the event loop, so the old note is hidden at once to keep it
            // from showing beside the new ones. Immediate deletion could destroy the recovery
            // button inside its own click, if openRecovery leads to a refresh.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    guidance_ = palette_.guidance().value_or(QString());
    // The old button is already due for deletion, so the pointer is cleared before recoveryButton
    // can hand it out.
    recovery_ = nullptr;
    saveIssue_ = palette_.draftSaveIssue().value_or(QString());
    if (!saveIssue_.isEmpty()) {
        notes_->addWidget(PaletteElements::guidanceText(saveIssue_));
    }
    if (!guidance_.isEmpty()) {
        notes_->addWidget(PaletteElements::guidanceText(guidance_));
    }
    if (const auto& recovery = palette_.recovery()) {
        const QString title = PaletteRows::agentLink(recovery).first;
        // The button keeps its own copy of the recovery, so a press opens the one its title was
        // made from, whatever the controller holds by then.
        recovery_ = plainButton(title, this, [this, shown = *recovery] { palette_.openRecovery(shown); });
        recovery_->setObjectName(QStringLiteral("recovery"));
        recovery_->setAccessibleName(title);
        notes_->addWidget(recovery_, 0, Qt::AlignHCenter);
    }
    // An empty box would still take up its bottom margin. Showing or hiding it changes the
    // viewport's height, which reaches fitEditor through the event filter.
    notesBox_->setVisible(notes_->count() > 0);
}

void PaletteImproveView::setDraftFocused(bool focused)
{
    // Repeated reports of the same state stop here, so draftFocusChanged is sent only on a real
    // change.
    if (draftFocused_ == focused) {
        return;
    }
    draftFocused_ = focused;
    ring_->setFocused(focused);
    Q_EMIT draftFocusChanged(focused);
}

QString PaletteImproveView::headerWord() const
{
    return word_->text();
}

QString PaletteImproveView::lengthText() const
{
    return length_->text();
}

bool PaletteImproveView::controlsInOneRow() const
{
    // The cast relies on the constructor giving controls_ a ControlsLayout; another layout class
    // there would make it invalid. The answer is for the current width.
    return static_cast<const ControlsLayout*>(controls_->layout())->fitsOneRow(controls_->width());
}

QString PaletteImproveView::guidance() const
{
    return guidance_;
}

QString PaletteImproveView::draftSaveIssue() const
{
    return saveIssue_;
}

// Null when there is no recovery to offer. Each refreshNotes replaces the button, so callers
// should ask again rather than keep the pointer.
QAbstractButton* PaletteImproveView::recoveryButton() const
{
    return recovery_;
}

void PaletteImproveView::applyInk()
{
    // The editor takes the card's text colour in the window's appearance.
    QPalette colours = editor_->palette();
    // resolve gives a fixed colour for the present appearance, so it has to be asked again
    // whenever the appearance changes.
    colours.setColor(QPalette::Text, ScrivletTheme::Colors::textPrimary.resolve(*this));
    editor_->setPalette(colours);
    colours = nudge_->palette();
    colours.setColor(QPalette::Text, ScrivletTheme::Colors::textPrimary.resolve(*this));
    colours.setColor(QPalette::PlaceholderText, ScrivletTheme::Colors::textSecondary.resolve(*this));
    // Lets the surface of the nudge's box show through the field.
    colours.setColor(QPalette::Base, Qt::transparent);
    nudge_->setPalette(colours);
}

void PaletteImproveView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // This sets the palettes of the two fields and not the view's own, so it does not bring
        // the same event back here.
        applyInk();
    }
}

} // namespace scrivlet
