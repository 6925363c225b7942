// The compose stage: the prompt on the left; the instruction, the one-run
// nudge, the chosen targets, agent setup, the notes and Run All beside it.
#include "components/FocusRing.h"
#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/PopUpPicker.h"
#include "components/SelectableText.h"
#include "components/StyledButton.h"
#include "views/compare/CompareView.h"
#include "views/compare/CompareViewParts.h"
#include "components/editing/SessionTextView.h"
#include "models/compare/CompareText.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/compare/CompareWindowController.h"
#include "services/editing/DraftTextEditorCoordinator.h"
#include "stores/SettingsStore.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace scrivlet::compareview {

namespace Colors = ScrivletTheme::Colors;

namespace {

const QString kEffectsNotice = QStringLiteral(
    "Uses the selected CLI\u2019s configured tools and native headless permissions. May change files or call "
    "integrations. Cancellation does not undo changes.");

// A target without an execution counts as not running there. refresh uses this to decide whether
// the effects notice is shown.
bool runsOnRuntime(const ImprovementTarget& target)
{
    const auto& execution = target.configuration.execution;
    return execution && execution->backend == ImprovementExecutionSettings::Backend::Quirn;
}

// An editor bound to one draft field, in a rounded input box with its
// placeholder over the top-leading corner while the field is empty.
struct BoundEditor {
    RoundedSurface* box = nullptr;
    QWidget* container = nullptr;
    KitText* placeholder = nullptr;
    // Empty until bind runs, and replaced with each new draft. The tracked pointer turns null if
    // the session is destroyed elsewhere.
    QPointer<DraftTextEditorCoordinator> session;
    QPointer<FocusRing> ring;
};

// The draft lives in the controller and this widget only shows it. Controls write to the
// controller, whose signals lead to scheduleRefresh, and one refresh then redraws everything from
// the controller's state. Most controls are built once; the editors are made again for each draft,
// the chips at each refresh and the run button when its title changes.
class ComposeStage final : public QWidget {
public:
    ComposeStage(CompareWindowController& controller, const Clock& clock) : controller_(controller), clock_(clock)
    {
        setObjectName(QStringLiteral("compareComposeStage"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(promptColumn(), 1);
        row->addWidget(divider(Qt::Vertical, this));
        sidebar_ = new RoundedSurface(this);
        sidebar_->setObjectName(QStringLiteral("compareSidebar"));
        sidebar_->setFill(Colors::sidebar);
        buildSidebar();
        row->addWidget(sidebar_);

        // Both editor boxes must exist by now, since makeEditors fills the containers made by
        // promptColumn and buildSidebar. Only this first call puts the focus in the prompt.
        makeEditors(true);
        const auto refreshLater = [this] { scheduleRefresh(); };
        // A changed editor identifier stands for a new draft, so both editors are replaced instead
        // of updated.
        connect(&controller_, &CompareWindowController::editorIDChanged, this, [this] { makeEditors(false); });
        connect(&controller_, &CompareWindowController::sourceChanged, this, [this] {
            // Passes on text that was set in the controller by something other than this editor.
            if (source_.session) {
                source_.session->update(controller_.source());
            }
            scheduleRefresh();
        });
        connect(&controller_, &CompareWindowController::nudgeChanged, this, [this] {
            if (nudge_.session) {
                nudge_.session->update(controller_.nudge());
            }
            scheduleRefresh();
        });
        // One loop can connect these signals because they share a signature.
        for (const auto signal :
             {&CompareWindowController::instructionIDChanged, &CompareWindowController::targetSelectionChanged,
              &CompareWindowController::availableTargetsChanged}) {
            connect(&controller_, signal, this, refreshLater);
        }
        connect(&controller_.jobs(), &ImprovementJobCoordinator::groupChanged, this, refreshLater);
        connect(&controller_.jobs(), &ImprovementJobCoordinator::cleanupUnconfirmedChanged, this, refreshLater);
        connect(&controller_.settingsStore(), &SettingsStore::settingsChanged, this,
                [refreshLater](AppSettings::Fields changed) {
                    // A change that touches nothing but the palette session fields shows nowhere
                    // on this stage. One that touches them together with another field still
                    // redraws.
                    if (!changed.without(AppSettings::paletteSessionFields()).isEmpty()) {
                        refreshLater();
                    }
                });
        // Run at once and not queued: it creates the run button, so the stage is complete when the
        // constructor returns.
        refresh();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // The sidebar's width follows the whole stage's width, and the prompt column, the only
        // stretching item in the row, takes the rest.
        sidebar_->setFixedWidth(static_cast<int>(CompareText::sidebarWidth(event->size().width())));
        QWidget::resizeEvent(event);
    }

    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        // Such an event can arrive before buildSidebar has made the menu button, hence the null
        // test.
        if (event->type() == QEvent::PaletteChange && addMenu_) {
            tintAddMenu();
        }
    }

    // Watches the two editor boxes, where editorBox installs it, to wrap their placeholders again
    // on a resize. The event is passed on, so the box still handles it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            for (const BoundEditor* editor : {&source_, &nudge_}) {
                // While a box is being built, its editor is not yet stored in source_ or nudge_,
                // so an early resize matches neither.
                if (watched == editor->box) {
                    fitPlaceholder(*editor);
                }
            }
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    // The add menu in the link colour of the window's look, taken again each
    // time that look changes.
    void tintAddMenu()
    {
        // Starts from the button's current palette, so only the text colour is replaced.
        QPalette ink = addMenu_->palette();
        ink.setColor(QPalette::ButtonText, Colors::amberInk.resolve(*this));
        addMenu_->setPalette(ink);
    }

    // Controls change the state they show: redraw once the change is over,
    // never inside the control's own signal.
    void scheduleRefresh()
    {
        // Several changes in one turn share a redraw: if the source, the selection and a job all
        // change before control returns to the event loop, three calls queue one refresh.
        if (refreshPending_) {
            return;
        }
        refreshPending_ = true;
        // With this stage as the context object, Qt drops the queued call if the stage is
        // destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the redraw, so that a change raised during it can queue another
                // one.
                refreshPending_ = false;
                refresh();
            },
            Qt::QueuedConnection);
    }

    // Builds the left side and fills count_ and source_. The count starts empty and gets its text
    // from refresh.
    QWidget* promptColumn()
    {
        auto* column = new QWidget(this);
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(8);
        auto* header = new QHBoxLayout();
        header->addWidget(eyebrow(QStringLiteral("Prompt"), column));
        header->addStretch(1);
        count_ = text(QString(), Font::lpMeta(), Colors::textSecondary, column);
        count_->setObjectName(QStringLiteral("compareCharacterCount"));
        header->addWidget(count_);
        layout->addLayout(header);

        // The placeholder starts 4 pixels further in than the editor's container: 12 against 8
        // here, 11 against 7 for the nudge.
        source_ = editorBox(column, Colors::border, 8, QStringLiteral("Paste or type the prompt"), Font::lpBody(), 12);
        layout->addWidget(source_.box, 1);
        return column;
    }

    // Makes the box, the container for the text view and the placeholder. The session and the
    // focus ring are left empty until bind adds them.
    BoundEditor editorBox(QWidget* parent, AdaptiveColor outline, int inset, const QString& placeholder,
                          const QFont& placeholderFont, int placeholderInset)
    {
        BoundEditor editor;
        editor.box = new RoundedSurface(parent);
        editor.box->setFill(Colors::input);
        editor.box->setOutline(outline);
        editor.box->setRadius(6);
        auto* layout = new QVBoxLayout(editor.box);
        layout->setContentsMargins(inset, inset, inset, inset);
        editor.container = new QWidget(editor.box);
        layout->addWidget(editor.container);
        editor.placeholder = text(placeholder, placeholderFont, Colors::textSecondary, editor.box);
        // The label lies over the editor, so clicks on it must reach the text view underneath.
        editor.placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Not in a layout: it wraps at the box's width as the box resizes
        // (fitPlaceholder), rather than being cut by the box's edge.
        editor.placeholder->setWordWrap(true);
        editor.placeholder->move(placeholderInset, placeholderInset);
        // A first size only; the box's next resize event sets the wrapped one.
        editor.placeholder->resize(editor.placeholder->sizeHint());
        editor.box->installEventFilter(this);
        return editor;
    }

    // The placeholder as wide as the box less its inset on either side, as
    // tall as its lines at that width.
    static void fitPlaceholder(const BoundEditor& editor)
    {
        // The label's x is its inset, taken off on both sides: a box 300 wide with the label at 12
        // leaves 276. A box narrower than both insets gives 0 and not a negative width.
        const int width = std::max(0, editor.box->width() - 2 * editor.placeholder->x());
        editor.placeholder->resize(width, editor.placeholder->heightForWidth(width));
    }

    // Builds the side column in two parts: a scrolling list of controls and notes, and below it an
    // action area outside the scrolling, so the job and run buttons stay in view when the list is
    // long.
    void buildSidebar()
    {
        auto* column = new QVBoxLayout(sidebar_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        auto* scroll = new QScrollArea(sidebar_);
        // Its controls take the focus, not the scrolling column itself.
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->setFrameShape(QFrame::NoFrame);
        // The content takes the width of the viewport. With the horizontal bar switched off as
        // well, long notes wrap and do not run off to the side.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Keeps the viewport from painting a background of its own over the sidebar's fill.
        scroll->viewport()->setAutoFillBackground(false);
        // Made without a parent, since the scroll area takes ownership in setWidget.
        auto* items = new QWidget();
        items->setAutoFillBackground(false);
        auto* list = new QVBoxLayout(items);
        list->setContentsMargins(16, 16, 16, 16);
        list->setSpacing(12);

        list->addWidget(eyebrow(QStringLiteral("How to change it"), items));
        instruction_ = new PopUpPicker(items);
        instruction_->setObjectName(QStringLiteral("compareInstruction"));
        instruction_->setFont(Font::lpLabel());
        instruction_->setAccessibleName(QStringLiteral("Compare instruction"));
        // Qt sends activated only when the user picks an entry, so filling the picker in
        // refreshInstructions never writes back to the controller.
        connect(instruction_, &QComboBox::activated, this, [this](int index) {
            controller_.setInstructionID(Uuid::parse(instruction_->itemData(index).toString()));
        });
        list->addWidget(instruction_);

        nudge_ = editorBox(items, Colors::borderFocus, 7, QStringLiteral("Describe a change for this run only\u2026"),
                           Font::lpLabel(), 11);
        // The nudge has a fixed height, while the prompt's box stretches with the window.
        nudge_.box->setFixedHeight(88);
        list->addWidget(nudge_.box);

        auto* targetsHeader = new QHBoxLayout();
        targetsHeader->addWidget(eyebrow(QStringLiteral("Compare across"), items));
        targetsHeader->addStretch(1);
        runs_ = text(QString(), Font::lpMeta(), Colors::textSecondary, items);
        runs_->setObjectName(QStringLiteral("compareRunCount"));
        targetsHeader->addWidget(runs_);
        list->addLayout(targetsHeader);

        chips_ = new QWidget(items);
        chips_->setObjectName(QStringLiteral("compareChips"));
        auto* chipList = new QVBoxLayout(chips_);
        chipList->setContentsMargins(0, 0, 0, 0);
        chipList->setSpacing(6);
        list->addWidget(chips_);

        addMenu_ = new QToolButton(items);
        addMenu_->setObjectName(QStringLiteral("compareAddTarget"));
        addMenu_->setText(QStringLiteral("+ model"));
        addMenu_->setFont(Font::lpChip());
        addMenu_->setAutoRaise(true);
        addMenu_->setPopupMode(QToolButton::InstantPopup);
        addMenu_->setAccessibleName(QStringLiteral("Add a configured comparison target"));
        rizidezaFocusRing(addMenu_, 4);
        tintAddMenu();
        auto* menu = new QMenu(addMenu_);
        // Filled each time it opens, so the entries and their marks are current without refresh
        // having to look after the menu.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillAddMenu(*menu); });
        addMenu_->setMenu(menu);
        list->addWidget(addMenu_, 0, Qt::AlignLeft);

        auto* setup = plainButton(QStringLiteral("Set Up Agents"), Colors::textPrimary, Font::lpLabel(), items);
        setup_ = setup;
        // Goes through the controller; refresh shows this button only while the controller offers
        // agent setup.
        connect(setup, &QAbstractButton::clicked, this, [this] { controller_.openRecovery(std::nullopt); });
        list->addWidget(setup, 0, Qt::AlignLeft);

        // Labels, so the scrolling column gives wrapped notes their full height.
        auto* sequence = new SelectableText(
            QStringLiteral("Targets sharing a project run in sequence. Settings changes apply to future attempts."),
            Font::lpLabel(), Colors::textSecondary, items);
        sequence->setWordWrap(true);
        sequence->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        list->addWidget(sequence);
        effects_ = new SelectableText(kEffectsNotice, Font::lpLabel(), Colors::textSecondary, items);
        effects_->setWordWrap(true);
        effects_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        effects_->setObjectName(QStringLiteral("compareEffectsNotice"));
        list->addWidget(effects_);
        // Takes up the spare height, so the items stay together at the top of a tall window.
        list->addStretch(1);
        scroll->setWidget(items);
        column->addWidget(scroll, 1);

        auto* actions = new QVBoxLayout();
        actions->setContentsMargins(16, 16, 16, 16);
        actions->setSpacing(8);
        currentJob_ = borderedButton(QStringLiteral("View current job"), sidebar_);
        connect(currentJob_, &QAbstractButton::clicked, this, [this] { controller_.showCurrentJob(); });
        actions->addWidget(currentJob_);
        // Kept because the run button does not exist yet: refresh adds it to this layout and later
        // swaps it there.
        actions_ = actions;
        column->addLayout(actions);
    }

    // Gives the current draft a pair of fresh editors. Each gets its text from the controller and
    // writes back through its setter. Called once during construction and again whenever the
    // editor identifier changes.
    void makeEditors(bool focusPrompt)
    {
        // Part of both sessions' object names, so the names differ from one draft to the next.
        const QString id = controller_.editorID().upperText();
        SessionTextView* prompt = bind(source_, controller_.source(), QStringLiteral("compare-source-") + id,
                                       [this](const QString& value) { controller_.setSource(value); });
        SessionTextView* nudge = bind(nudge_, controller_.nudge(), QStringLiteral("compare-nudge-") + id,
                                      [this](const QString& value) { controller_.setNudge(value); });
        promptView_ = prompt;
        nudgeView_ = nudge;
        prompt->setAccessibleName(QStringLiteral("Compare prompt"));
        prompt->setAccessibleDescription(
            QStringLiteral("Paste or type the prompt. Command Return runs the selected targets."));
        nudge->setAccessibleName(QStringLiteral("Change for this run only"));
        nudge->setAccessibleDescription(
            QStringLiteral("Optional additional guidance. It does not change the saved instruction."));
        if (focusPrompt) {
            QPointer<SessionTextView> view(prompt);
            // Queued because the constructor asks for this while the stage is still being built
            // and has no parent window yet.
            QMetaObject::invokeMethod(
                prompt,
                [view] {
                    if (view) {
                        view->setFocus(Qt::OtherFocusReason);
                    }
                },
                Qt::QueuedConnection);
        }
        // On the first call the run button is still missing; refresh sets the order again once it
        // exists.
        applyTabOrder();
    }

    // Tab follows reading order: the prompt, then the side column top to
    // bottom. Editors, chips and the run button are replaced as the draft
    // changes, so the order is set again after each change.
    void applyTabOrder()
    {
        QList<QWidget*> order{promptView_, instruction_, nudgeView_};
        for (const QPointer<QWidget>& remove : chipButtons_) {
            order.append(remove);
        }
        order << addMenu_ << setup_ << currentJob_ << run_;
        // Drops widgets that do not exist yet or were destroyed, since setTabOrder needs two real
        // widgets.
        order.removeAll(nullptr);
        // Links neighbours in pairs: without chips there are seven widgets and so six calls.
        // Hidden ones stay in the chain, and Qt passes over them when Tab is pressed.
        for (qsizetype index = 1; index < order.size(); ++index) {
            setTabOrder(order[index - 1], order[index]);
        }
    }

    // A new session for a new draft: its undo history starts empty.
    SessionTextView* bind(BoundEditor& editor, const QString& value, const QString& inputID,
                          std::function<void(const QString&)> write)
    {
        // The stage is the session's parent, so the last one goes with the stage; earlier ones are
        // removed below.
        auto* session = new DraftTextEditorCoordinator(value, std::nullopt, std::move(write), {}, clock_, this);
        session->setObjectName(inputID);
        SessionTextView* view = SessionTextView::attach(editor.container, session);
        // The box hands the keys to its editor and shows its ring; a ring
        // follows the editor it was made with, so a new editor gets a new one.
        editor.box->setFocusProxy(view);
        // Null on the first call, where delete does nothing.
        delete editor.ring;
        editor.ring = rizidezaFocusRing(editor.box, 6);
        if (editor.session) {
            // Deleted later and not at once, so a call still running inside the old session can
            // finish.
            editor.session->deleteLater();
        }
        editor.session = session;
        // Keeps the hint above the container that now holds the new text view.
        editor.placeholder->raise();
        return view;
    }

    void fillAddMenu(QMenu& menu)
    {
        // Also deletes the actions the menu owns, and with them their connections, so a reopened
        // menu does not toggle a target twice.
        menu.clear();
        for (const ImprovementTarget& target : controller_.availableTargets()) {
            const bool chosen = controller_.targetSelection().ids().contains(target.id);
            // Chosen targets stay in the menu with a check mark, and the same entry removes them
            // again, because both cases call toggleTarget.
            QAction* action = menu.addAction(plainTitle((chosen ? QStringLiteral("\u2713 ") : QStringLiteral("+ ")) +
                                                        CompareText::targetEntry(target)));
            // Copied, because the target belongs to the loop and is gone when the action is
            // triggered.
            const Uuid id = target.id;
            connect(action, &QAction::triggered, this, [this, id] { controller_.toggleTarget(id); });
        }
        menu.addSeparator();
        connect(menu.addAction(QStringLiteral("Refresh choices")), &QAction::triggered, this,
                [this] { controller_.refreshTargets(false); });
        connect(menu.addAction(QStringLiteral("Configure in Providers\u2026")), &QAction::triggered, this,
                [this] { controller_.openSettings(PaletteSettingsSection::Providers); });
    }

    // Throws away all chips and builds one for each selected target, in the controller's order.
    // chipButtons_ is filled along the way for the tab order.
    void refreshChips()
    {
        auto* list = static_cast<QVBoxLayout*>(chips_->layout());
        // takeAt hands over the layout item but leaves the widget a child of chips_, so the two
        // are disposed of separately.
        while (QLayoutItem* item = list->takeAt(0)) {
            // Hidden right away: deleteLater alone would leave the old chip on screen beside the
            // new ones until the event loop removes it.
            item->widget()->hide();
            item->widget()->deleteLater();
            delete item;
        }
        chipButtons_.clear();
        for (const ImprovementTarget& target : controller_.selectedTargets()) {
            auto* chip = new RoundedSurface(chips_);
            chip->setObjectName(QStringLiteral("compareChip"));
            chip->setFill(Colors::input);
            chip->setOutline(Colors::borderFocus);
            chip->setRadius(5);
            auto* row = new QHBoxLayout(chip);
            row->setContentsMargins(8, 6, 8, 6);
            row->setSpacing(6);
            row->addWidget(text(QStringLiteral("\u25CF"), Font::system(5), Colors::amber, chip));
            auto* names = new QVBoxLayout();
            names->setSpacing(2);
            names->addWidget(text(target.name, Font::lpChip(), Colors::textPrimary, chip));
            // A target named after its model shows that text once and not on two lines.
            if (target.modelLabel() != target.name) {
                names->addWidget(text(target.modelLabel(), Font::lpMeta(), Colors::textSecondary, chip));
            }
            row->addLayout(names, 1);
            auto* remove = plainButton(QStringLiteral("\u2715"), Colors::textSecondary, Font::lpChip(), chip);
            remove->setAccessibleName(QStringLiteral("Remove ") + target.name + QStringLiteral(" from comparison"));
            const Uuid id = target.id;
            connect(remove, &QAbstractButton::clicked, this, [this, id] { controller_.toggleTarget(id); });
            row->addWidget(remove);
            // The list holds tracked pointers, so a button destroyed with its chip turns null
            // instead of dangling.
            chipButtons_.append(remove);
            list->addWidget(chip);
        }
    }

    void refreshInstructions()
    {
        // Clearing, adding and selecting all change the current index, and the blocker keeps the
        // picker from reporting those steps as changes.
        const QSignalBlocker blocker(instruction_);
        instruction_->clear();
        instruction_->addItem(QStringLiteral("Choose an instruction"), QString());
        for (const ImprovementInstruction& instruction : controller_.settingsStore().settings().instructions) {
            // The data uses the same upper-case text that findData searches for below; a different
            // form in one place would stop the chosen entry from being found.
            instruction_->addItem(instruction.name, instruction.id.upperText());
        }
        const std::optional<Uuid>& chosen = controller_.instructionID();
        const int index = chosen ? instruction_->findData(chosen->upperText()) : 0;
        // Entry 0 is the invitation to choose, so the second instruction sits at index 2. If the
        // chosen one is no longer in the list, findData gives -1 and the picker falls back to 0.
        instruction_->setCurrentIndex(std::max(index, 0));
    }

    // Brings every changing part in line with the controller. It can run at any time after
    // construction, since it depends on current state and not on which signal asked for it.
    void refresh()
    {
        count_->setText(CompareText::characterCount(controller_.source()));
        source_.placeholder->setVisible(controller_.source().isEmpty());
        nudge_.placeholder->setVisible(controller_.nudge().isEmpty());
        refreshInstructions();
        const qsizetype chosen = controller_.targetSelection().ids().size();
        runs_->setText(CompareText::runCount(chosen));
        refreshChips();
        bool runtime = false;
        for (const ImprovementTarget& target : controller_.selectedTargets()) {
            // One selected target on that backend is enough to show the notice for the whole run.
            runtime = runtime || runsOnRuntime(target);
        }
        effects_->setVisible(runtime);
        setup_->setVisible(controller_.offersAgentSetup());
        currentJob_->setVisible(controller_.jobs().isRunning());
        // The title contains the run count, which makes comparing titles enough to notice a new
        // count.
        const QString title =
            CompareText::runTitle(chosen) + QStringLiteral("    ") + CompareText::keyHint(u"\u2318\u21A9");
        if (!run_ || run_->title() != title) {
            // A button's title is fixed: a new count gets a new button.
            auto* run = amberButton(title, sidebar_);
            run->setObjectName(QStringLiteral("compareRunButton"));
            run->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            run->setAccessibleDescription(QStringLiteral(
                "Explicitly submits the displayed source, instruction, nudge and selected configurations."));
            connect(run, &QAbstractButton::clicked, this, [this] { controller_.submit(); });
            if (run_) {
                // replaceWidget keeps the button's place in the layout and returns the old layout
                // item, which the caller then owns. The old button itself is not deleted by it.
                delete actions_->replaceWidget(run_, run);
                run_->hide();
                run_->deleteLater();
            } else {
                actions_->addWidget(run);
            }
            run_ = run;
        }
        // Set on each refresh, outside the branch above, because whether the draft can be
        // submitted may change while the title stays the same.
        run_->setEnabled(controller_.canSubmit());
        // Needed here because the chips, and perhaps the run button, have just been replaced.
        applyTabOrder();
    }

    CompareWindowController& controller_;
    const Clock& clock_;
    RoundedSurface* sidebar_ = nullptr;
    KitText* count_ = nullptr;
    BoundEditor source_;
    BoundEditor nudge_;
    QComboBox* instruction_ = nullptr;
    KitText* runs_ = nullptr;
    QWidget* chips_ = nullptr;
    QToolButton* addMenu_ = nullptr;
    SelectableText* effects_ = nullptr;
    StyledButton* currentJob_ = nullptr;
    StyledButton* run_ = nullptr;
    QVBoxLayout* actions_ = nullptr;
    // Tracked, since a text view can be destroyed when the next draft brings a new one.
    QPointer<QWidget> promptView_;
    QPointer<QWidget> nudgeView_;
    QWidget* setup_ = nullptr;
    QList<QPointer<QWidget>> chipButtons_;
    // True from the first request until the queued redraw starts.
    bool refreshPending_ = false;
};

} // namespace

// Returns the stage without a parent, so the caller has to place or own it. The stage keeps
// references to the controller and the clock: the clock pointer must not be null, and both must
// outlive the widget.
QWidget* composeStage(CompareWindowController& controller, const CompareViewEnvironment& environment)
{
    return new ComposeStage(controller, *environment.clock);
}

} // namespace scrivlet::compareview
