#include "views/settings/ProvidersSection.h"

#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/ScrivletTheme.h"
#include "components/TabOrder.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/WorkspaceViews.h"
#include "models/palette/PaletteModels.h"
#include "services/settings/ProvidersSectionState.h"
#include "services/settings/SettingsWindowState.h"
#include "stores/SettingsStore.h"
#include "views/settings/SavedAgentRow.h"
#include "views/settings/SettingsGroupCard.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

namespace scrivlet {

namespace {

using State = ProvidersSectionState;

// A header above its card; the whole group shows or hides together.
SettingsGroupCard* addGroup(const QString& title, QVBoxLayout* into, QWidget* parent, QWidget** group = nullptr)
{
    auto* holder = new QWidget(parent);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* header = new KitText(title, Font::lpRowStrong(), ScrivletTheme::Colors::textSecondary, holder);
    header->setAccessibleName(title);
    column->addWidget(header);
    auto* card = new SettingsGroupCard(holder);
    column->addWidget(card);
    into->addWidget(holder);
    if (group)
        *group = holder;
    return card;
}

QPushButton* button(const QString& title, QWidget* parent)
{
    auto* made = new QPushButton(plainTitle(title), parent);
    made->setAutoDefault(false);
    return made;
}

// Plain text the user can select and copy.
PlainLabelOptions selectableLine()
{
    return {.font = Font::lpLabel(), .selection = PlainSelection::byMouseAndKeyboard, .wordWrap = true};
}

KitText* note(const QString& text, AdaptiveColor color, QWidget* parent)
{
    auto* made = new KitText(text, Font::lpLabel(), color, parent);
    made->setWordWrap(true);
    return made;
}

void showText(QLabel* label, const std::optional<QString>& text)
{
    label->setVisible(text.has_value());
    label->setText(text.value_or(QString()));
}

// One discovery result: its label, then version, executable and setup outcome
// when it has them.
QWidget* discoveryEntry(const State::DiscoveryEntry& entry, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setAccessibleName(entry.label);
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(2);
    // Whole, on as many lines as it needs: the card has room below it.
    auto* label = new KitText(entry.label, Font::lpBody(), ScrivletTheme::Colors::textPrimary, widget);
    label->setWordWrap(true);
    column->addWidget(label);
    if (entry.version)
        column->addWidget(note(*entry.version, ScrivletTheme::Colors::textPrimary, widget));
    if (entry.executablePath) {
        QLabel* path = plainLabel({}, selectableLine(), widget);
        path->setText(*entry.executablePath);
        column->addWidget(path);
    }
    if (entry.setupOutcome)
        column->addWidget(note(*entry.setupOutcome, ScrivletTheme::Colors::textPrimary, widget));
    return widget;
}

} // namespace

ProvidersSection::ProvidersSection(SettingsWindowState& window, QWidget* parent)
    : QWidget(parent), state_(new ProvidersSectionState(window, this))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    // The area is no stop of its own: Tab goes straight to the section's controls.
    scroll_->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll_);
    auto* form = new QWidget(scroll_);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 6, 8);
    column->setSpacing(18);
    scroll_->setWidget(form);
    form->setAutoFillBackground(false);  // the content column's surface shows through

    // ---- Agent setup ----
    SettingsGroupCard* setup = addGroup(QStringLiteral("Agent setup"), column, form);
    connect_ = button(QStringLiteral("Connect Agents\u2026"), setup);
    setup->column()->addWidget(connect_, 0, Qt::AlignLeft);

    discoveryArea_ = new QWidget(setup);
    auto* discovery = new QVBoxLayout(discoveryArea_);
    discovery->setContentsMargins(0, 0, 0, 0);
    discovery->setSpacing(8);
    auto* rescanLine = new QHBoxLayout;
    rescanLine->setSpacing(8);
    rescan_ = button(State::kRescan, discoveryArea_);
    cancel_ = button(QStringLiteral("Cancel"), discoveryArea_);
    rescanLine->addWidget(rescan_, 0, Qt::AlignVCenter);
    rescanLine->addWidget(cancel_, 0, Qt::AlignVCenter);
    rescanLine->addStretch(1);
    discovery->addLayout(rescanLine);
    rescanNote_ = note(State::kRescanNote, ScrivletTheme::Colors::textSecondary, discoveryArea_);
    discovery->addWidget(rescanNote_);
    entryColumn_ = new QVBoxLayout;
    entryColumn_->setSpacing(6);
    discovery->addLayout(entryColumn_);
    issue_ = plainLabel({}, selectableLine(), discoveryArea_);
    discovery->addWidget(issue_);
    setup->column()->addWidget(discoveryArea_);

    // The recovery and what to do about it, brought into view as one box.
    recoveryBox_ = new QWidget(setup);
    auto* recovery = new QVBoxLayout(recoveryBox_);
    recovery->setContentsMargins(0, 0, 0, 0);
    recovery->setSpacing(setup->column()->spacing());
    recoveryMessage_ = plainLabel({}, selectableLine(), recoveryBox_);
    recovery->addWidget(recoveryMessage_);
    recoveryGuidance_ = note(QString(), ScrivletTheme::Colors::textPrimary, recoveryBox_);
    recovery->addWidget(recoveryGuidance_);
    setup->column()->addWidget(recoveryBox_);
    feedback_ = plainLabel({}, selectableLine(), setup);
    setup->column()->addWidget(feedback_);

    // ---- Saved agents ----
    SettingsGroupCard* saved = addGroup(QStringLiteral("Saved agents"), column, form);
    emptyList_ = new KitText(State::kNoSavedAgents, Font::lpBody(), ScrivletTheme::Colors::textPrimary, saved);
    emptyList_->setWordWrap(true);
    saved->column()->addWidget(emptyList_);
    rowColumn_ = new QVBoxLayout;
    rowColumn_->setSpacing(0);
    saved->column()->addLayout(rowColumn_);
    addTarget_ = button(QStringLiteral("Add model target\u2026"), saved);
    saved->column()->addWidget(addTarget_, 0, Qt::AlignLeft);

    // ---- Workspace providers ----
    SettingsGroupCard* workspace = addGroup(QStringLiteral("Workspace providers"), column, form, &workspaceGroup_);
    workspace->column()->addWidget(note(State::kWorkspaceNote, ScrivletTheme::Colors::textSecondary, workspace));
    workspace_ = button(QStringLiteral("Open Workspace Providers"), workspace);
    workspace->column()->addWidget(workspace_, 0, Qt::AlignLeft);
    column->addStretch(1);

    connect(connect_, &QPushButton::clicked, state_, &ProvidersSectionState::connectAgents);
    connect(rescan_, &QPushButton::clicked, state_, &ProvidersSectionState::rescan);
    connect(cancel_, &QPushButton::clicked, state_, &ProvidersSectionState::cancelAgentWork);
    connect(addTarget_, &QPushButton::clicked, state_, &ProvidersSectionState::addModelTarget);
    connect(workspace_, &QPushButton::clicked, state_, &ProvidersSectionState::openWorkspaceProviders);
    connect(state_, &ProvidersSectionState::changed, this, &ProvidersSection::refresh);
    // Rows and discoveries are built as the settings change: Tab still goes
    // down the section as it is drawn, and shows each control it reaches.
    keepTabOrderByLayout(*this);
    keepFocusInView(*this, 16);
    // A row removed, or a control it hides, leaves the keys on the nearest
    // control that changes nothing, never on the next row's check box.
    new FocusKeeper(*this, {}, FocusKeeper::Reach::Area);
    // Off while the scan runs: the keys wait rather than pass on to Cancel
    // beside it, whose next Space stops the scan, and come back once it ends.
    startsWork(*rescan_);
    refresh();
    if (PaletteSettingsNavigation* navigation = state_->window().navigation()) {
        // Asked for before this section was made, or while it is: the box
        // stays whole in view as rows, lines and the window settle.
        const auto reveal = [this, navigation] {
            if (navigation->takeAgentRecoveryReveal())
                holdInView(*recoveryBox_, 16);
        };
        connect(navigation, &PaletteSettingsNavigation::agentRecoveryShown, this, reveal);
        reveal();
    }
}

ProvidersSection::~ProvidersSection() = default;

QList<SavedAgentRow*> ProvidersSection::rows() const
{
    QList<SavedAgentRow*> ordered;
    for (int index = 0; index < rowColumn_->count(); ++index) {
        if (auto* row = qobject_cast<SavedAgentRow*>(rowColumn_->itemAt(index)->widget()))
            ordered.append(row);
    }
    return ordered;
}

void ProvidersSection::refresh()
{
    // The discovery area and the rows read the same targets.
    const SettingsStore::TargetReading reading(state_->window().settingsStore());
    const State::AgentSetup setup = state_->agentSetup();
    discoveryArea_->setVisible(setup.hasCoordinator);
    rescan_->setText(setup.rescanTitle);
    rescan_->setEnabled(setup.rescanEnabled);
    connect_->setEnabled(setup.connectEnabled);
    cancel_->setVisible(setup.showsCancel);
    showText(issue_, setup.issue);
    recoveryBox_->setVisible(setup.recoveryMessage.has_value());
    showText(recoveryMessage_, setup.recoveryMessage);
    recoveryGuidance_->setVisible(setup.recoveryGuidance.has_value());
    recoveryGuidance_->setText(setup.recoveryGuidance.value_or(QString()));
    showText(feedback_, setup.feedback);

    refreshDiscoveries(setup.discoveries);
    refreshRows();
    workspaceGroup_->setVisible(state_->showsWorkspaceProviders());
}

void ProvidersSection::refreshDiscoveries(const QList<ProvidersSectionState::DiscoveryEntry>& discoveries)
{
    // Rebuilt only when the results changed, so a selection in them survives.
    if (discoveries == shownDiscoveries_)
        return;
    shownDiscoveries_ = discoveries;
    for (QWidget* entry : std::as_const(entries_)) {
        entryColumn_->removeWidget(entry);
        entry->hide();
        entry->deleteLater();
    }
    entries_.clear();
    for (const State::DiscoveryEntry& entry : discoveries) {
        QWidget* widget = discoveryEntry(entry, discoveryArea_);
        entryColumn_->addWidget(widget);
        entries_.append(widget);
    }
}

void ProvidersSection::refreshRows()
{
    const QList<State::SavedAgentRow> wanted = state_->savedAgents();
    emptyList_->setVisible(wanted.isEmpty());
    addTarget_->setEnabled(state_->canAddModelTarget());

    QHash<Uuid, SavedAgentRow*> kept;
    for (const State::SavedAgentRow& value : wanted) {
        SavedAgentRow* row = rows_.take(value.id);
        if (row)
            row->setRow(value);
        else
            row = new SavedAgentRow(*state_, value, rowColumn_->parentWidget());
        kept.insert(value.id, row);
    }
    // A row may be going away from inside its own button's click.
    for (SavedAgentRow* gone : std::as_const(rows_)) {
        rowColumn_->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    rows_ = std::move(kept);
    for (qsizetype index = 0; index < wanted.size(); ++index) {
        SavedAgentRow* row = rows_.value(wanted.at(index).id);
        if (rowColumn_->indexOf(row) != index) {
            rowColumn_->removeWidget(row);
            rowColumn_->insertWidget(int(index), row);
        }
        row->setShowsDivider(index > 0);
        row->show();
    }
}

} // namespace scrivlet
