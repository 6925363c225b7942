/*
 * Shows the instructions as a toolbar above a list and leaves the actions to a SettingsWindowState
 * it holds by reference. Button clicks and row choices call that state; its changed signal brings
 * control back to refresh, which rebuilds the rows from the settings store and sets which buttons
 * are enabled. While the rows are rebuilt, refreshing_ keeps the list's own signals from being
 * taken for the user's choice. The delete alert follows the state's pending id: it opens when one
 * is set, closes when it is cleared, and hands its answer back as confirmDelete or cancelDelete.
 */
#include "views/settings/InstructionsSection.h"

#include "components/FocusRing.h"
#include "components/KitText.h"
#include "components/PlainMessageBox.h"
#include "components/PlainText.h"
#include "components/ScrivletTheme.h"
#include "services/settings/SettingsWindowState.h"
#include "stores/SettingsStore.h"

#include <QBoxLayout>
#include <QFrame>
#include <QListWidget>
#include <QEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace scrivlet {

namespace {

// The "Default" badge on the selection wash.
class DefaultBadge final : public QWidget {
public:
    explicit DefaultBadge(QWidget* parent) : QWidget(parent)
    {
        const QFontMetricsF metrics(Font::lpEyebrow());
        // Six pixels on each side of the word and one above and below, rounded up so that no
        // fraction is clipped: an advance of 41.3 gives 53.3, so 54. The font must stay the one
        // paintEvent draws with.
        setFixedSize(int(std::ceil(metrics.horizontalAdvance(QStringLiteral("Default")) + 12)),
                     int(std::ceil(metrics.height() + 2)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ScrivletTheme::Colors::selectionWash.resolve(*this));
        painter.drawRoundedRect(QRectF(rect()), 4, 4);
        painter.setPen(ScrivletTheme::Colors::textPrimary.resolve(*this));
        painter.setFont(Font::lpEyebrow());
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Default"));
    }
};

// The row comes back without a parent, so the caller has to give it an owner. The width serves
// only to measure how tall the wrapped text will be.
QWidget* makeRow(const ImprovementInstruction& instruction, bool isDefault, int width)
{
    auto* row = new QWidget;
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(2);
    auto* firstLine = new QHBoxLayout;
    firstLine->setSpacing(6);
    QFont nameFont = Font::lpRow();
    nameFont.setWeight(isDefault ? QFont::DemiBold : QFont::Normal);
    auto* name = new KitText(instruction.name, nameFont, ScrivletTheme::Colors::textPrimary, row);
    name->setElideMode(Qt::ElideRight);
    firstLine->addWidget(name);
    if (isDefault)
        firstLine->addWidget(new DefaultBadge(row), 0, Qt::AlignVCenter);
    // Takes the spare width, so the badge stays beside the name instead of drifting to the right
    // edge.
    firstLine->addStretch(1);
    column->addLayout(firstLine);
    // At most three lines of the text, the last ending in "…" where it runs on.
    auto* text = new KitText(instruction.instructionText, Font::lpLabel(), ScrivletTheme::Colors::textSecondary, row);
    text->setWordWrap(true);
    text->setMaximumLineCount(3);
    // The 16 is the row's left and right margins of 8 each: a list 400 wide measures the text at
    // 384. The floor of 200 covers a list not yet laid out, where a tiny width would give a wrong
    // height.
    text->setFixedHeight(text->heightForWidth(std::max(width - 16, 200)));
    column->addWidget(text);
    // Clicks pass through to the list beneath, which selects the row.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    return row;
}

// The glyph says nothing to a screen reader, so the spoken name is passed apart from the tooltip.
QPushButton* toolButton(const QString& glyph, const QString& help, const QString& accessible, QWidget* parent)
{
    auto* button = new QPushButton(plainTitle(glyph), parent);
    setPlainToolTip(*button, help);
    button->setAccessibleName(accessible);
    button->setAutoDefault(false);
    button->setFixedWidth(32);
    return button;
}

} // namespace

InstructionsSection::InstructionsSection(SettingsWindowState& state, QWidget* parent)
    : QWidget(parent), state_(state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* toolbar = new QHBoxLayout;
    add_ = toolButton(QStringLiteral("+"), QStringLiteral("Add instruction"), QStringLiteral("Add instruction"), this);
    edit_ = toolButton(QStringLiteral("\u270E"), QStringLiteral("Edit instruction"),
                       QStringLiteral("Edit selected instruction"), this);
    duplicate_ = toolButton(QStringLiteral("\u2750"), QStringLiteral("Duplicate instruction"),
                            QStringLiteral("Duplicate selected instruction"), this);
    delete_ = toolButton(QStringLiteral("\u2212"), QStringLiteral("Delete instruction"),
                         QStringLiteral("Delete selected instruction"), this);
    default_ = new QPushButton(QStringLiteral("Set as Default"), this);
    default_->setAutoDefault(false);
    for (QPushButton* button : {add_, edit_, duplicate_, delete_})
        toolbar->addWidget(button);
    toolbar->addStretch(1);
    toolbar->addWidget(default_);
    column->addLayout(toolbar);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    column->addWidget(divider);
    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->viewport()->setAutoFillBackground(false);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setResizeMode(QListView::Adjust);
    // What a screen reader says as the keys come to the list.
    list_->setAccessibleName(QStringLiteral("Instructions"));
    // A stop of its own, for the arrow keys that choose an instruction.
    rizidezaFocusRing(list_, 6);
    column->addWidget(list_, 1);
    showSelectionWash();

    connect(add_, &QPushButton::clicked, this, [this] { state_.addInstruction(); });
    connect(edit_, &QPushButton::clicked, this, [this] { state_.editSelected(); });
    connect(duplicate_, &QPushButton::clicked, this, [this] { state_.duplicateSelected(); });
    connect(delete_, &QPushButton::clicked, this, [this] { state_.requestDeleteSelected(); });
    connect(default_, &QPushButton::clicked, this, [this] { state_.setAsDefault(); });
    // Rows are added in the store's order, so a row number is also an index into the instructions.
    // The bounds test covers -1, which the list reports when no row is current.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (refreshing_)
            return;
        const auto& instructions = state_.settingsStore().settings().instructions;
        if (row >= 0 && row < instructions.size())
            state_.setSelectedID(instructions.at(row).id);
    });
    connect(&state_, &SettingsWindowState::changed, this, &InstructionsSection::refresh);
    // The signal tells only of later changes, so the first fill is done by hand, once the buttons
    // and list that refresh touches exist.
    refresh();
}

void InstructionsSection::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        showSelectionWash();
}

// The selected row lies on the accent wash, as in the sidebar: its rows keep
// their own text colours, which a full accent fill would drown.
void InstructionsSection::showSelectionWash()
{
    const QColor wash = ScrivletTheme::blended(ScrivletTheme::Colors::selectedRow.resolve(*this),
                                               ScrivletTheme::Colors::surface.resolve(*this));
    QPalette colours = list_->palette();
    // Comparing the Active group is enough, as both groups are set together below.
    if (colours.color(QPalette::Active, QPalette::Highlight) == wash)
        return;
    // Inactive is set too, so the selected row keeps its colour when the window loses focus.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        colours.setColor(group, QPalette::Highlight, wash);
    list_->setPalette(colours);
}

// Null while no alert is open.
QMessageBox* InstructionsSection::deleteConfirmation() const
{
    return deleteConfirmation_;
}

void InstructionsSection::refresh()
{
    // Clearing and refilling the list moves its current row; without this flag those passing moves
    // would be written to the state as the selection.
    refreshing_ = true;
    const auto& instructions = state_.settingsStore().settings().instructions;
    list_->clear();
    // Stays -1 when the selected id matches no instruction, which leaves no row current.
    int selectedRow = -1;
    for (int index = 0; index < instructions.size(); ++index) {
        const ImprovementInstruction& instruction = instructions.at(index);
        auto* item = new QListWidgetItem(list_);
        // The item has no text of its own, as the row widget draws it, so the name is given here
        // for screen readers.
        item->setData(Qt::AccessibleTextRole, instruction.name);
        QWidget* row = makeRow(instruction, state_.isDefaultInstruction(instruction.id), list_->viewport()->width());
        // No width of its own: the row takes the list's, and its texts elide or wrap to it.
        item->setSizeHint(QSize(0, row->sizeHint().height()));
        // The list takes ownership of the row, and the clear at the next refresh deletes it.
        list_->setItemWidget(item, row);
        if (state_.selectedID() == instruction.id)
            selectedRow = index;
    }
    list_->setCurrentRow(selectedRow);
    refreshing_ = false;

    edit_->setEnabled(state_.canEditSelected());
    duplicate_->setEnabled(state_.canEditSelected());
    delete_->setEnabled(state_.canDeleteSelected());
    default_->setEnabled(state_.canSetSelectedAsDefault());
    syncDeleteConfirmation();
}

// Runs at the end of each refresh, so it must bear repeating: an alert already open for a pending
// delete is left as it is.
void InstructionsSection::syncDeleteConfirmation()
{
    const std::optional<Uuid>& pending = state_.pendingDelete();
    if (!pending) {
        if (QMessageBox* box = deleteConfirmation_) {
            // Forgotten and disconnected before closing, because closing emits finished, and that
            // handler would answer a request the state has already dropped.
            deleteConfirmation_ = nullptr;
            box->disconnect(this);
            box->close();
        }
        return;
    }
    if (deleteConfirmation_)
        return;
    QString name;
    for (const auto& instruction : state_.settingsStore().settings().instructions) {
        if (instruction.id == *pending)
            name = instruction.name;
    }
    QMessageBox* box =
        makePlainMessageBox(this, QMessageBox::Warning, QStringLiteral("Delete this instruction?"),
                            QStringLiteral("\u201C%1\u201D will be removed from your instructions.").arg(name));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Return and Escape both land on Cancel, so deleting takes a deliberate press of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        // Cleared before the state is told: its changed signal may run refresh at once, which
        // would otherwise find this finished alert and take it for an open one.
        deleteConfirmation_ = nullptr;
        // Any ending other than the Delete button, Escape included, counts as cancelling.
        if (box->clickedButton() == remove)
            state_.confirmDelete();
        else
            state_.cancelDelete();
    });
    deleteConfirmation_ = box;
    // Returns at once without waiting; the answer arrives through the finished handler above.
    box->open();
}

} // namespace scrivlet
