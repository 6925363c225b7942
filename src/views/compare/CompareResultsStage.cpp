// The results stage: one column per attempt of the current group, or per
// response of a History entry, with its status, output, timing and actions;
// the group's instruction and commands above, the settled count below.
#include "components/DeferredRefresh.h"
#include "components/FocusRing.h"
#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/PopUpPicker.h"
#include "components/ScrollIntoView.h"
#include "components/SelectableText.h"
#include "components/StyledButton.h"
#include "components/TabOrder.h"
#include "components/workspace/FocusKeeper.h"
#include "views/compare/CompareView.h"
#include "views/compare/CompareViewParts.h"
#include "foundation/Clock.h"
#include "models/compare/CompareText.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/compare/CompareWindowController.h"
#include "stores/SettingsStore.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace scrivlet::compareview {

namespace Colors = ScrivletTheme::Colors;

namespace {

using Column = CompareWindowController::Column;
using PhaseKind = ImprovementAttemptPhase::Kind;

AdaptiveColor statusColor(const ImprovementAttemptPhase& phase)
{
    switch (phase.kind()) {
    case PhaseKind::Running:
        return Colors::amber;
    case PhaseKind::Complete:
        return Colors::success;
    case PhaseKind::Incomplete:
    case PhaseKind::Failed:
        return Colors::error;
    case PhaseKind::Queued:
    case PhaseKind::Cancelled:
        break;
    }
    return Colors::textSecondary;
}

// The least height of a column's content: a few lines of an answer.
constexpr int kColumnContentMinimumHeight = 96;

// A column's content, scrolling where it is taller than the column. Named,
// it is a stop with its ring, for the keys that scroll a long answer; without
// a name it is none, and the controls it holds are the stops.
QScrollArea* verticalScroll(QWidget* content, QWidget* parent, const QString& name = {})
{
    auto* scroll = new QScrollArea(parent);
    // It takes the height the column has: a long answer asking for more would
    // make every column taller than the window, its actions below the fold.
    QSizePolicy policy = scroll->sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Ignored);
    scroll->setSizePolicy(policy);
    scroll->setMinimumHeight(kColumnContentMinimumHeight);
    if (name.isEmpty()) {
        scroll->setFocusPolicy(Qt::NoFocus);
    } else {
        scroll->setAccessibleName(name);
        rizidezaFocusRing(scroll, 4);
    }
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    return scroll;
}

// Whether the program may give `control` the keys in the columns: its next
// press changes nothing saved. A column's title chooses the result the
// palette keeps, and its picker the configuration of a rerun.
bool takesKeysUnasked(const QWidget& control)
{
    return keysMayRestOn(control) && control.objectName() != QStringLiteral("compareColumnTitle") &&
           !qobject_cast<const QComboBox*>(&control);
}

class ResultsStage final : public QWidget {
public:
    ResultsStage(CompareWindowController& controller, const CompareViewEnvironment& environment)
        : controller_(controller), environment_(environment)
    {
        setObjectName(QStringLiteral("compareResultsStage"));
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);

        const auto later = [this] { scheduleRebuild(); };
        for (const auto signal :
             {&CompareWindowController::historicalStubChanged, &CompareWindowController::historicalResponsesChanged,
              &CompareWindowController::rerunChoicesChanged, &CompareWindowController::availableTargetsChanged,
              &CompareWindowController::guidanceChanged}) {
            connect(&controller_, signal, this, later);
        }
        connect(&controller_.jobs(), &ImprovementJobCoordinator::groupChanged, this, later);
        connect(&controller_.jobs(), &ImprovementJobCoordinator::cleanupUnconfirmedChanged, this, later);
        // A control that had the keys and is built anew has them again, in its column.
        keeper_ = new FocusKeeper(*this, [this] { return keysTarget(); });
        // Keys the stage hands out follow its rule as the columns settle and
        // are built anew; once the user moves them, they are theirs.
        keeper_->followFallback([this] { keysToColumn_.reset(); });
        rebuild();
    }

    ~ResultsStage() override { ticker_.cancel(); }

    // Gives the keys to the control the stage hands them to (keysTarget),
    // leaving every view where it is; while results are still to come and
    // none is offered, they wait on the stage.
    void giveKeys() { keeper_->giveFallbackKeys(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The columns share the visible area: set again whenever it changes size,
        // including the first layout of a rebuilt area and a window shown again.
        if (scroll_ && watched == viewport_ && event->type() == QEvent::Resize) {
            applyWidths();
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    void scheduleRebuild() { rebuildLater_.schedule(); }

    // The one place that says where the stage hands the keys out, read by
    // its keeper (its fallback, followed): as the results show or come in,
    // as the window shows again, as the columns settle or are built anew.
    // After a column's own action
    // (Rerun, Cancel), and until the user moves them, in that column
    // (keysInColumn); else the control the columns' first view offers
    // (keysAtTop); while results are still to come, none (they wait on the
    // stage); else the stage's first control that decides nothing.
    QWidget* keysTarget()
    {
        // The columns take their heights first.
        settlePostedLayouts();
        if (QWidget* inColumn = keysInColumn()) {
            return inColumn;
        }
        if (QWidget* top = keysAtTop()) {
            return top;
        }
        if (controller_.jobs().isRunning() && !controller_.isHistorical()) {
            return nullptr;
        }
        return firstTabStop(*this);
    }

    // Where the keys rest after the action of the column they follow: its
    // Copy once it has an output, as in the first view; its title while it
    // has none (running, cancelled, failed), which then selects nothing.
    // None when neither is there, or its Copy lies outside the first view.
    QWidget* keysInColumn()
    {
        if (!keysToColumn_) {
            return nullptr;
        }
        const QList<Column> columns = controller_.columns();
        for (qsizetype index = 0; index < columns.size() && index < qsizetype(columnWidgets_.size()); ++index) {
            if (columns.at(index).targetID != *keysToColumn_) {
                continue;
            }
            QWidget& column = *columnWidgets_[std::size_t(index)];
            if (!columns.at(index).output()) {
                auto* title = column.findChild<QWidget*>(QStringLiteral("compareColumnTitle"));
                return title && title->isVisibleTo(this) ? title : nullptr;
            }
            auto* copy = column.findChild<QWidget*>(QStringLiteral("compareCopyButton"));
            return inFirstView(copy) ? copy : nullptr;
        }
        return nullptr;
    }

    // The control inside the columns' first view (scrolled to their top)
    // whose next press changes nothing saved: the first output's Copy where
    // that view shows it, else the first such control it shows, reading
    // down each column; none when it shows none. Keys given there move no
    // view: every column's model and status stay in sight.
    QWidget* keysAtTop()
    {
        if (inFirstView(firstCopy_)) {
            return firstCopy_;
        }
        if (!scroll_ || !scroll_->widget()) {
            return nullptr;
        }
        for (QWidget* stop : tabStopsInLayoutOrder(*scroll_->widget())) {
            if (stop != scroll_->widget() && inFirstView(stop)) {
                return stop;
            }
        }
        return nullptr;
    }

    // Whether `control` may take the keys unasked and lies whole, with room
    // for its ring, inside the columns' first view.
    bool inFirstView(QWidget* control)
    {
        if (!scroll_ || !scroll_->widget() || !control || !control->isVisibleTo(this) || !control->isEnabled() ||
            !takesKeysUnasked(*control)) {
            return false;
        }
        QWidget& strip = *scroll_->widget();
        const QRect view(scroll_->horizontalScrollBar()->value(), 0, viewport_->width(), viewport_->height());
        const QRect place(control->mapTo(&strip, QPoint()), control->size());
        // With room for its ring: the keys' follower leaves the view as it is.
        return view.contains(place.adjusted(0, -FocusRing::kRoom, 0, FocusRing::kRoom));
    }

    // A column's own action (Rerun, Cancel), however pressed, was taken:
    // the keys follow it into that column as it is built anew.
    void followColumn(const Uuid& targetID)
    {
        QWidget* focused = window()->focusWidget();
        if (focused && focused != this && !isAncestorOf(focused)) {
            // Outside the stage (in a sheet, an alert): not the stage's to move.
            return;
        }
        keysToColumn_ = targetID;
        keeper_->followKeys();
    }

    void rebuild()
    {
        const int scrolled = scroll_ ? scroll_->horizontalScrollBar()->value() : 0;
        firstCopy_ = nullptr;
        scroll_ = nullptr;
        viewport_ = nullptr;
        while (QLayoutItem* item = layout_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        columnWidgets_.clear();
        elapsed_.clear();
        // Keys that were on a control of the stage are nowhere now. Handed
        // out by the stage, or following a column's action, they go where
        // its rule points once the new controls show (its keeper follows
        // them): their control may stand elsewhere, out of view, and
        // following it there would hide every column's heading.
        QWidget* focused = window()->focusWidget();
        const bool keysWait = !focused || focused == this;

        const QList<Column> columns = controller_.columns();
        layout_->addWidget(toolbar());
        layout_->addWidget(divider(Qt::Horizontal, this));
        if (columns.isEmpty()) {
            layout_->addWidget(emptyState(), 1);
        } else {
            layout_->addWidget(columnsArea(columns), 1);
        }
        layout_->addWidget(divider(Qt::Horizontal, this));
        layout_->addWidget(footer(columns));
        applyWidths();
        if (scroll_) {
            scroll_->horizontalScrollBar()->setValue(scrolled);
        }
        if (keysWait) {
            // Results come in while the keys are nowhere or wait on the stage:
            // once the new controls show, which the layout does next.
            // The keeper gives them (to keysTarget) unless it is still
            // answering for a control of the columns that went.
            QMetaObject::invokeMethod(this, [this] { keeper_->giveIdleKeys(); }, Qt::QueuedConnection);
        }
        if (elapsed_.empty()) {
            ticker_.cancel();
        } else if (!ticker_.isPending()) {
            scheduleTick();
        }
    }

    QWidget* toolbar()
    {
        auto* bar = new QWidget(this);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(16, 9, 16, 9);
        row->setSpacing(10);
        auto* names = new QVBoxLayout();
        names->setSpacing(2);
        names->addWidget(text(controller_.displayedInstruction(), Font::lpLabel(), Colors::textSecondary, bar));
        if (const auto nudge = controller_.displayedNudge(); nudge && !nudge->isEmpty()) {
            QString line = *nudge;
            line.replace(QLatin1Char('\n'), QLatin1Char(' '));
            auto* shown = text(QStringLiteral("+ ") + line, Font::lpLabel(), Colors::textSecondary, bar);
            setPlainToolTip(*shown, *nudge);
            names->addWidget(shown);
        }
        row->addLayout(names);
        row->addStretch(1);
        if (controller_.jobs().isRunning() && !controller_.isHistorical()) {
            auto* cancel = borderedButton(QStringLiteral("Cancel remaining"), bar);
            connect(cancel, &QAbstractButton::clicked, this, [this] { controller_.cancel(); });
            markConsequential(*cancel);
            row->addWidget(cancel);
        }
        auto* edit = borderedButton(QStringLiteral("Edit & rerun"), bar);
        connect(edit, &QAbstractButton::clicked, this, [this] { controller_.edit(); });
        row->addWidget(edit);
        auto* diff = borderedButton(CompareText::keyHint(u"Diff \u2318D"), bar);
        diff->setObjectName(QStringLiteral("compareDiffButton"));
        diff->setEnabled(controller_.completeOutputs().size() >= 2);
        connect(diff, &QAbstractButton::clicked, this, [this] { controller_.openDiff(); });
        row->addWidget(diff);
        return bar;
    }

    QWidget* emptyState()
    {
        auto* empty = new QWidget(this);
        empty->setObjectName(QStringLiteral("compareEmptyResults"));
        auto* column = new QVBoxLayout(empty);
        column->setSpacing(10);
        column->addStretch(1);
        column->addWidget(text(QStringLiteral("\u25EB"), Font::system(28), Colors::textSecondary, empty), 0,
                          Qt::AlignHCenter);
        column->addWidget(
            text(QStringLiteral("No retained comparison results."), Font::lpRow(), Colors::textSecondary, empty), 0,
            Qt::AlignHCenter);
        auto* compose = borderedButton(QStringLiteral("Compose a prompt"), empty);
        connect(compose, &QAbstractButton::clicked, this, [this] { controller_.edit(); });
        column->addWidget(compose, 0, Qt::AlignHCenter);
        column->addStretch(1);
        return empty;
    }

    QWidget* columnsArea(const QList<Column>& columns)
    {
        scroll_ = new QScrollArea(this);
        // The columns' controls are the stops; the strip follows them.
        scroll_->setFocusPolicy(Qt::NoFocus);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setWidgetResizable(true);
        // Columns too tall for a small window scroll, so no action is out of reach.
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll_->viewport()->setAutoFillBackground(false);
        viewport_ = scroll_->viewport();
        viewport_->installEventFilter(this);
        auto* strip = new QWidget();
        strip->setAutoFillBackground(false);
        auto* row = new QHBoxLayout(strip);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        const std::optional<Uuid> kept = controller_.keptResultID();
        for (qsizetype index = 0; index < columns.size(); ++index) {
            QWidget* column = resultColumn(columns.at(index), index, kept, strip);
            columnWidgets_.push_back(column);
            row->addWidget(column);
            if (index + 1 < columns.size()) {
                row->addWidget(divider(Qt::Vertical, strip));
            }
        }
        row->addStretch(1);
        scroll_->setWidget(strip);
        return scroll_;
    }

    void applyWidths()
    {
        if (!scroll_ || columnWidgets_.empty()) {
            return;
        }
        const double width = CompareText::columnWidth(scroll_->viewport()->width(),
                                                      static_cast<qsizetype>(columnWidgets_.size()));
        for (QWidget* column : columnWidgets_) {
            column->setFixedWidth(static_cast<int>(width) - 1);
        }
    }

    QWidget* resultColumn(const Column& column, qsizetype index, const std::optional<Uuid>& kept, QWidget* parent)
    {
        const std::optional<PaletteRetainedOutput> output = column.output();
        const bool isKept = output && kept == output->id;
        auto* box = new RoundedSurface(parent);
        box->setObjectName(QStringLiteral("compareColumn"));
        // A control of the column that goes (a Rerun started) leaves the keys in the column.
        markKeysGroup(*box);
        box->setFill(isKept ? Colors::selectionWash : Colors::surface);
        auto* stack = new QVBoxLayout(box);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);

        auto* header = new QWidget(box);
        auto* rows = new QVBoxLayout(header);
        rows->setContentsMargins(14, 10, 14, 10);
        rows->setSpacing(6);
        auto* first = new QHBoxLayout();
        first->setSpacing(7);
        first->addWidget(text(QStringLiteral("\u25CF"), Font::system(6), statusColor(column.phase), header));
        QFont chip = Font::lpChip();
        chip.setWeight(QFont::DemiBold);
        auto* model = plainButton(column.modelLabel(), Colors::textPrimary, chip, header);
        model->setObjectName(QStringLiteral("compareColumnTitle"));
        setPlainToolTip(*model, column.modelLabel());
        connect(model, &QAbstractButton::clicked, this, [this, column] { controller_.select(column); });
        first->addWidget(model);
        first->addStretch(1);
        if (isKept) {
            auto* badge = new RoundedSurface(header);
            badge->setObjectName(QStringLiteral("compareKeptBadge"));
            badge->setFill(Colors::amber);
            badge->setRadius(4);
            auto* badgeRow = new QHBoxLayout(badge);
            badgeRow->setContentsMargins(5, 3, 5, 3);
            auto* label = text(QStringLiteral("KEPT"), Font::lpEyebrow(), Colors::textInverse, badge);
            label->setKerning(0.3);
            badgeRow->addWidget(label);
            first->addWidget(badge);
        }
        rows->addLayout(first);
        auto* second = new QHBoxLayout();
        second->addWidget(text(column.phase.label(), Font::lpMeta(), Colors::textSecondary, header));
        second->addStretch(1);
        if (output) {
            second->addWidget(text(CompareText::metrics(*output), Font::lpMeta(), Colors::textSecondary, header));
        }
        rows->addLayout(second);
        if (output && output->metadata) {
            auto* line = text(CompareText::attribution(*output->metadata), Font::lpMeta(), Colors::textSecondary,
                              header);
            line->setWordWrap(true);
            rows->addWidget(line);
        }
        stack->addWidget(header);
        stack->addWidget(divider(Qt::Horizontal, box));
        stack->addWidget(columnContent(column, box), 1);
        stack->addWidget(divider(Qt::Horizontal, box));
        stack->addWidget(actions(column, index, isKept, box));
        return box;
    }

    QWidget* stateMessage(const QString& title, const QString& detail, QWidget* parent)
    {
        auto* pane = new QWidget(parent);
        auto* column = new QVBoxLayout(pane);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(10);
        column->addStretch(1);
        QFont row = Font::lpRow();
        row.setWeight(QFont::Medium);
        column->addWidget(text(title, row, Colors::textSecondary, pane), 0, Qt::AlignHCenter);
        auto* lines = text(detail, Font::lpLabel(), Colors::textSecondary, pane);
        lines->setWordWrap(true);
        lines->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        column->addWidget(lines);
        column->addStretch(1);
        return pane;
    }

    QWidget* columnContent(const Column& column, QWidget* parent)
    {
        switch (column.phase.kind()) {
        case PhaseKind::Running: {
            auto* pane = new QWidget(parent);
            auto* stack = new QVBoxLayout(pane);
            stack->setSpacing(10);
            stack->addStretch(1);
            stack->addWidget(text(QStringLiteral("\u25CC"), Font::lpLabel(), Colors::textSecondary, pane), 0,
                             Qt::AlignHCenter);
            stack->addWidget(text(QStringLiteral("Running this configured target"), Font::lpLabel(),
                                  Colors::textSecondary, pane),
                             0, Qt::AlignHCenter);
            const Date now = environment_.clock->now();
            const Date started = column.phase.startedAt().value_or(now);
            auto* elapsed = text(CompareText::elapsed(started, now), Font::lpMeta(),
                                 Colors::textSecondary, pane);
            elapsed->setObjectName(QStringLiteral("compareElapsed"));
            elapsed_.push_back({elapsed, started});
            stack->addWidget(elapsed, 0, Qt::AlignHCenter);
            stack->addStretch(1);
            return pane;
        }
        case PhaseKind::Queued:
        case PhaseKind::Cancelled: {
            const auto [title, detail] = CompareText::stateMessage(column.phase.kind());
            return stateMessage(title, detail, parent);
        }
        case PhaseKind::Failed: {
            auto* box = new RoundedSurface();
            box->setFill(Colors::errorBg);
            box->setOutline(Colors::errorLine);
            auto* stack = new QVBoxLayout(box);
            stack->setContentsMargins(14, 14, 14, 14);
            stack->setSpacing(10);
            stack->addWidget(text(QStringLiteral("\u2715 Failed"), Font::lpLabel(), Colors::error, box));
            auto* message = new SelectableText(column.phase.failureMessage().value_or(QString()), Font::lpLabel(),
                                               Colors::textPrimary, box);
            message->setWordWrap(true);
            message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            stack->addWidget(message);
            // Without a keeper that can run, no provider setting brings a tool back.
            if (controller_.offersProviders()) {
                auto* providers = borderedButton(QStringLiteral("Open Providers\u2026"), box);
                connect(providers, &QAbstractButton::clicked, this,
                        [this] { controller_.openSettings(PaletteSettingsSection::Providers); });
                stack->addWidget(providers, 0, Qt::AlignLeft);
            }
            stack->addStretch(1);
            return verticalScroll(box, parent);
        }
        case PhaseKind::Complete:
        case PhaseKind::Incomplete:
            break;
        }
        const PaletteRetainedOutput output = *column.output();
        auto* content = new QWidget();
        auto* stack = new QVBoxLayout(content);
        stack->setContentsMargins(14, 11, 14, 11);
        stack->setSpacing(10);
        if (const auto warning = CompareText::outputWarning(output)) {
            auto* box = new RoundedSurface(content);
            box->setObjectName(QStringLiteral("compareOutputWarning"));
            box->setFill(Colors::errorBg);
            box->setOutline(Colors::errorLine);
            box->setRadius(4);
            auto* line = new QHBoxLayout(box);
            line->setContentsMargins(8, 8, 8, 8);
            line->addWidget(text(QStringLiteral("\u26A0 ") + *warning, Font::lpLabel(), Colors::error, box));
            stack->addWidget(box);
        }
        auto* body = new SelectableText(output.text.isEmpty() ? QStringLiteral("No output was retained.") : output.text,
                                        Font::lpBody(), Colors::textPrimary, content);
        body->setWordWrap(true);
        body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        body->setObjectName(QStringLiteral("compareOutputText"));
        stack->addWidget(body);
        stack->addStretch(1);
        return verticalScroll(content, parent, QStringLiteral("Output of ") + column.name);
    }

    QWidget* actions(const Column& column, qsizetype index, bool isKept, QWidget* parent)
    {
        auto* area = new QWidget(parent);
        auto* stack = new QVBoxLayout(area);
        stack->setContentsMargins(14, 9, 14, 9);
        stack->setSpacing(7);
        const bool settled = !column.phase.isActive();
        const bool live = !controller_.isHistorical();
        const bool idle = !controller_.jobs().isRunning() && !controller_.jobs().cleanupUnconfirmed();
        const std::optional<PaletteRetainedOutput> output = column.output();

        if (column.recovery) {
            auto* recovery = borderedButton(CompareText::recoveryActionLabel(*column.recovery), area);
            const ImprovementRecovery value = *column.recovery;
            connect(recovery, &QAbstractButton::clicked, this, [this, value] { controller_.openRecovery(value); });
            stack->addWidget(recovery);
        }
        if (live && settled) {
            auto* choice = new PopUpPicker(area);
            choice->setObjectName(QStringLiteral("compareRerunChoice"));
            choice->setFont(Font::lpChip());
            choice->setAccessibleName(QStringLiteral("Rerun configuration for ") + column.name);
            choice->addItem(QStringLiteral("Choose current configuration"), QString());
            for (const ImprovementTarget& target : controller_.availableTargets()) {
                choice->addItem(CompareText::targetEntry(target), target.id.upperText());
            }
            const std::optional<Uuid> current = controller_.rerunChoice(column);
            choice->setCurrentIndex(current ? std::max(choice->findData(current->upperText()), 0) : 0);
            choice->setEnabled(idle);
            const Uuid targetID = column.targetID;
            connect(choice, &QComboBox::activated, this, [this, choice, targetID](int picked) {
                controller_.setRerunChoice(targetID, Uuid::parse(choice->itemData(picked).toString()));
            });
            stack->addWidget(choice);
        }

        auto* keepRow = new QHBoxLayout();
        keepRow->setSpacing(7);
        auto* keep = borderedButton(CompareText::keepTitle(isKept, index), area);
        keep->setObjectName(QStringLiteral("compareKeepButton"));
        keep->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        keep->setEnabled(column.canKeep());
        connect(keep, &QAbstractButton::clicked, this, [this, output, isKept] {
            if (output) {
                controller_.copy(*output, !isKept);
            }
        });
        markConsequential(*keep);
        keepRow->addWidget(keep, 1);
        if (live && !settled) {
            auto* cancel = borderedButton(QStringLiteral("Cancel"), area);
            connect(cancel, &QAbstractButton::clicked, this, [this, column] {
                // Its column is built anew without it: the keys stay in that
                // column, never on to another column's Copy.
                followColumn(column.targetID);
                controller_.cancelTarget(column);
            });
            markConsequential(*cancel);
            keepRow->addWidget(cancel);
        }
        if (live && settled) {
            auto* rerun = borderedButton(QStringLiteral("Rerun"), area);
            rerun->setObjectName(QStringLiteral("compareRerunButton"));
            rerun->setEnabled(idle && controller_.rerunChoice(column).has_value());
            connect(rerun, &QAbstractButton::clicked, this, [this, column] {
                controller_.rerun(column);
                // Its column is built anew running, then with the new output:
                // the keys follow it there, to its Copy once it has settled.
                // Refused: nothing is built anew, and the keys stay put.
                if (controller_.jobs().isRunning()) {
                    followColumn(column.targetID);
                }
            });
            markConsequential(*rerun);
            keepRow->addWidget(rerun);
        }
        stack->addLayout(keepRow);

        if (output && !output->text.isEmpty()) {
            auto* last = new QHBoxLayout();
            auto* copy = plainButton(CompareText::copyTitle(*output), Colors::textSecondary, Font::lpLabel(), area);
            copy->setObjectName(QStringLiteral("compareCopyButton"));
            if (!firstCopy_) {
                firstCopy_ = copy;
            }
            connect(copy, &QAbstractButton::clicked, this, [this, output] { controller_.copy(*output, false); });
            last->addWidget(copy);
            last->addStretch(1);
            if (controller_.offersSave()) {
                auto* save = plainButton(QStringLiteral("Save as Prompt\u2026"), Colors::textSecondary,
                                         Font::lpLabel(), area);
                connect(save, &QAbstractButton::clicked, this, [this, column] { controller_.save(column); });
                last->addWidget(save);
            }
            stack->addLayout(last);
        }
        return area;
    }

    QWidget* footer(const QList<Column>& columns)
    {
        auto* bar = new RoundedSurface(this);
        bar->setFill(Colors::sidebar);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(16, 9, 16, 9);
        row->setSpacing(12);
        qsizetype settled = 0;
        for (const Column& column : columns) {
            settled += column.phase.isActive() ? 0 : 1;
        }
        auto* count = text(CompareText::settled(settled, columns.size()), Font::lpMeta(), Colors::textSecondary, bar);
        count->setObjectName(QStringLiteral("compareSettledCount"));
        row->addWidget(count);
        row->addStretch(1);
        row->addWidget(text(CompareText::keyHint(u"\u23181\u20133 keep & copy \u00B7 \u2318D diff two \u00B7 \u238B compose"),
                            Font::lpMeta(), Colors::textSecondary, bar));
        return bar;
    }

    // Once a second while an attempt runs.
    void scheduleTick()
    {
        ticker_ = environment_.scheduler->schedule(std::chrono::seconds(1), [self = QPointer<ResultsStage>(this)] {
            if (self) {
                self->tick();
            }
        });
    }

    void tick()
    {
        const Date now = environment_.clock->now();
        for (const auto& [label, started] : elapsed_) {
            label->setText(CompareText::elapsed(started, now));
        }
        if (!elapsed_.empty()) {
            scheduleTick();
        }
    }

    CompareWindowController& controller_;
    CompareViewEnvironment environment_;
    QVBoxLayout* layout_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* viewport_ = nullptr;
    std::vector<QWidget*> columnWidgets_;
    FocusKeeper* keeper_ = nullptr;
    QPointer<QWidget> firstCopy_;
    // The column whose action (Rerun, Cancel) the keys follow, until the user moves them.
    std::optional<Uuid> keysToColumn_;
    std::vector<std::pair<KitText*, Date>> elapsed_;
    Scheduler::Handle ticker_;
    DeferredRefresh rebuildLater_{*this, [this] { rebuild(); }};
};

} // namespace

QWidget* resultsStage(CompareWindowController& controller, const CompareViewEnvironment& environment)
{
    return new ResultsStage(controller, environment);
}

bool giveResultsKeys(QWidget& stage)
{
    auto* results = dynamic_cast<ResultsStage*>(&stage);
    if (results) {
        results->giveKeys();
    }
    return results != nullptr;
}

} // namespace scrivlet::compareview
