/*
 * Builds one saved agent's row and keeps it matching a row value. The constructor lays out the
 * widgets once with no data in them, wires the actions, then fills everything through setRow,
 * which is also the way later values come in. User actions go to the section state with the
 * identifier of the row held at that moment. The two switches are then read back from the state,
 * so a toggle ends on what the state reports. Colours are resolved when painting, except the
 * Remove label, which is tinted again on a palette change.
 */
#include "views/settings/SavedAgentRow.h"

#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/ScrivletTheme.h"
#include "components/UserToggle.h"
#include "components/workspace/FocusKeeper.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QPainter>
#include <QPushButton>

#include <cmath>

namespace scrivlet {

namespace {

// A marker beside the name, on the selection wash.
class MarkerChip final : public QWidget {
public:
    MarkerChip(const QString& text, QWidget* parent) : QWidget(parent), text_(text)
    {
        // The chip has a fixed size measured once from its text: 6 pixels of room left and right,
        // 2 above and below. Rounding up keeps a fraction from being cut off, so an advance of
        // 41.3 gives 53.3 and a width of 54.
        const QFontMetricsF metrics(Font::lpChip());
        setFixedSize(int(std::ceil(metrics.horizontalAdvance(text_) + 12)), int(std::ceil(metrics.height() + 4)));
        // The text is painted rather than held by a child label, so assistive tools need it as the
        // name.
        setAccessibleName(text_);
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
        painter.setFont(Font::lpChip());
        painter.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QString text_;
};

QPushButton* rowButton(const QString& title, QWidget* parent)
{
    auto* made = new QPushButton(plainTitle(title), parent);
    // An auto-default button in a dialog can be pressed by Enter from another control; the row's
    // actions have to be pressed themselves.
    made->setAutoDefault(false);
    return made;
}

KitText* label(AdaptiveColor color, QWidget* parent, bool wraps = true)
{
    auto* text = new KitText(QString(), Font::lpLabel(), color, parent);
    text->setWordWrap(wraps);
    return text;
}

// No value hides the text and empties it, so an old message is not left behind in the hidden
// widget. A value that is present but empty still counts as shown.
void showRowText(KitText* text, const std::optional<QString>& value)
{
    text->setVisible(value.has_value());
    text->setText(value.value_or(QString()));
}

} // namespace

// The state is held by reference and used by every action, so it must outlive the row.
SavedAgentRow::SavedAgentRow(ProvidersSectionState& state, const ProvidersSectionState::SavedAgentRow& row,
                             QWidget* parent)
    : QWidget(parent), state_(state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(5);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    name_ = new KitText(QString(), Font::lpRowStrong(), ScrivletTheme::Colors::textPrimary, this);
    defaultMarker_ = new MarkerChip(QStringLiteral("Default"), this);
    selectedMarker_ = new MarkerChip(QStringLiteral("Selected for Improve"), this);
    name_->setElideMode(Qt::ElideRight);
    header->addWidget(name_, 0, Qt::AlignVCenter);
    header->addWidget(defaultMarker_, 0, Qt::AlignVCenter);
    header->addWidget(selectedMarker_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    column->addLayout(header);

    // The model stays on one line and is cut with an ellipsis; the labels made below without the
    // last argument wrap instead.
    model_ = label(ScrivletTheme::Colors::textPrimary, this, false);
    model_->setElideMode(Qt::ElideRight);
    column->addWidget(model_);
    unavailable_ = label(ScrivletTheme::Colors::textSecondary, this);
    column->addWidget(unavailable_);

    // The switches share a parent widget so that setRow can enable or disable both with one call;
    // the connection line and the action line are grouped for the same kind of reason.
    switchLine_ = new QWidget(this);
    auto* switches = new QHBoxLayout(switchLine_);
    switches->setContentsMargins(0, 0, 0, 0);
    switches->setSpacing(16);
    enabled_ = new QCheckBox(QStringLiteral("Enabled"), switchLine_);
    hidden_ = new QCheckBox(QStringLiteral("Hidden"), switchLine_);
    switches->addWidget(enabled_);
    switches->addWidget(hidden_);
    switches->addStretch(1);
    column->addWidget(switchLine_);

    routeNote_ = label(ScrivletTheme::Colors::textSecondary, this);
    column->addWidget(routeNote_);

    connectionLine_ = new QWidget(this);
    auto* connection = new QHBoxLayout(connectionLine_);
    connection->setContentsMargins(0, 0, 0, 0);
    connection->setSpacing(8);
    // The texts take the room left of the button, whether or not they show,
    // one above the other so that each wraps in the whole width; no alignment
    // here, which would hold them to one line's height.
    auto* texts = new QWidget(connectionLine_);
    auto* textLines = new QVBoxLayout(texts);
    textLines->setContentsMargins(0, 0, 0, 0);
    textLines->setSpacing(2);
    connectionStatus_ = label(ScrivletTheme::Colors::textPrimary, texts);
    connectionReason_ = label(ScrivletTheme::Colors::textSecondary, texts);
    textLines->addWidget(connectionStatus_);
    textLines->addWidget(connectionReason_);
    test_ = rowButton(QStringLiteral("Test Connection"), connectionLine_);
    connection->addWidget(texts, 1);
    connection->addWidget(test_, 0, Qt::AlignVCenter);
    column->addWidget(connectionLine_);

    actionLine_ = new QWidget(this);
    auto* actions = new QHBoxLayout(actionLine_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    makeDefault_ = rowButton(QStringLiteral("Make Default"), actionLine_);
    edit_ = rowButton(QStringLiteral("Edit\u2026"), actionLine_);
    remove_ = rowButton(QStringLiteral("Remove"), actionLine_);
    // Each acts at once: the keys are put on neither by the program.
    markConsequential(*makeDefault_);
    markConsequential(*remove_);
    actions->addWidget(makeDefault_);
    actions->addWidget(edit_);
    actions->addWidget(remove_);
    actions->addStretch(1);
    column->addWidget(actionLine_);

    // Every action names the row's target by its identifier, read when used.
    onUserToggle(*enabled_, [this](bool on) {
        state_.setEnabled(row_.id, on);
        // Runs after the state has handled the change, so a refused toggle puts the box back.
        syncSwitches();
    });
    onUserToggle(*hidden_, [this](bool on) {
        state_.setHidden(row_.id, on);
        syncSwitches();
    });
    connect(test_, &QPushButton::clicked, this, [this] { state_.requestConnectionTest(row_.id); });
    connect(makeDefault_, &QPushButton::clicked, this, [this] { state_.makeDefault(row_.id); });
    connect(edit_, &QPushButton::clicked, this, [this] { state_.edit(row_.id); });
    connect(remove_, &QPushButton::clicked, this, [this] { state_.remove(row_.id); });

    // The handlers above read row_, which holds no agent until this call, so the row is filled
    // before the constructor returns.
    setRow(row);
    // The first tint has to be asked for here; later ones come from changeEvent.
    tintRemove();
}

void SavedAgentRow::setRow(const ProvidersSectionState::SavedAgentRow& row)
{
    // Stored first, since the actions take their identifier from this copy. Giving the widget
    // another agent's value therefore redirects its buttons without connecting them again.
    row_ = row;
    setAccessibleName(row.accessibleName);
    name_->setText(row.name);
    defaultMarker_->setVisible(row.isDefault);
    selectedMarker_->setVisible(row.isSelected);
    model_->setText(row.model);
    showRowText(unavailable_, row.unavailable);
    showChecked(*enabled_, row.enabled);
    showChecked(*hidden_, row.hidden);
    switchLine_->setEnabled(row.switchesEnabled);
    routeNote_->setText(row.routeNote);
    // Without a connection the whole line is hidden and its texts and button keep their former
    // values; they are overwritten before the line shows again.
    connectionLine_->setVisible(row.connection.has_value());
    if (row.connection) {
        showRowText(connectionStatus_, row.connection->status);
        showRowText(connectionReason_, row.connection->reason);
        test_->setEnabled(row.connection->testEnabled);
    }
    makeDefault_->setVisible(row.showsMakeDefault);
    // Disabling the line disables the three buttons on it, while the visibility of Make Default is
    // decided separately above.
    actionLine_->setEnabled(row.actionsEnabled);
}

void SavedAgentRow::setShowsDivider(bool shows)
{
    if (showsDivider_ == shows)
        return;
    showsDivider_ = shows;
    update();
}

void SavedAgentRow::syncSwitches()
{
    // Reads the state and not row_, whose switch values may be older than the toggle just made.
    // row_ itself is left as it was until the next setRow.
    showChecked(*enabled_, state_.enabledSwitch(row_.id));
    showChecked(*hidden_, state_.hiddenSwitch(row_.id));
}

void SavedAgentRow::tintRemove()
{
    // The destructive role: the label in the error colour while it can act.
    QPalette palette = remove_->palette();
    // Just the active and inactive groups are set, so a disabled button keeps the palette's own
    // disabled colour.
    palette.setColor(QPalette::Active, QPalette::ButtonText, ScrivletTheme::Colors::error.resolve(*this));
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, ScrivletTheme::Colors::error.resolve(*this));
    remove_->setPalette(palette);
}

void SavedAgentRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The tint is a colour already resolved for the old palette, so it must be worked out again.
    // It is set on the button and not on this widget, so it does not bring this handler back here.
    if (event->type() == QEvent::PaletteChange)
        tintRemove();
}

void SavedAgentRow::paintEvent(QPaintEvent*)
{
    if (!showsDivider_)
        return;
    QPainter painter(this);
    painter.setPen(QPen(ScrivletTheme::Colors::border.resolve(*this), 1));
    // A pen 1 wide centred on 0.5 covers 0 to 1, the top pixel row, within the 10 pixel margin
    // above the name.
    painter.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
}

} // namespace scrivlet
