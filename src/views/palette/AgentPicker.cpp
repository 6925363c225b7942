/*
 * Shows a title and a pop-up fed by two callbacks: refresh() reads the choices and brings the
 * widgets in line, and chosen() writes a pick and then refreshes. The two factories bind those
 * callbacks to the palette controller or to a repository question, and connect the signals that
 * call for a new reading. items_ mirrors the pop-up's rows index for index, which is how a row
 * number becomes the tag to write. The controller and the question are held weakly, while
 * forImprove() keeps a plain reference to the settings, which must outlive the picker's readings.
 */
#include "views/palette/AgentPicker.h"

#include "components/FocusRing.h"
#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/PopUpPicker.h"
#include "components/ScrivletTheme.h"
#include "services/palette/CommandPaletteController.h"
#include "services/palette/RepositoryQuestion.h"
#include "stores/SettingsStore.h"
#include "views/palette/PaletteViewElements.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace scrivlet {

namespace {

// A pop-up whose choice, when wider than the pop-up, ends in "…" rather
// than being cut off mid-glyph.
class ElidingPopUp final : public PopUpPicker {
public:
    QString shownText() const
    {
        // Built from the same style option as the painting, so the answer matches what is drawn at
        // the current width.
        QStyleOptionComboBox option;
        initStyleOption(&option);
        return elided(option);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        painter.setPen(palette().color(QPalette::Text));
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        // Replaced after the frame is drawn and before the label is; the combo box's own text
        // stays whole.
        option.currentText = elided(option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }

private:
    QString elided(const QStyleOptionComboBox& option) const
    {
        // The edit field is what the style leaves for text beside the arrow. A field 100 wide
        // gives the text 98.
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        // The label is drawn a pixel in from each side of the field.
        return fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width() - 2);
    }
};

} // namespace

AgentPicker::AgentPicker(Read read, Write write, QWidget* parent)
    : QWidget(parent), read_(std::move(read)), write_(std::move(write))
{
    setObjectName(QStringLiteral("agentPicker"));
    auto* layout = new QHBoxLayout(this);
    // Room for the pop-up's focus ring.
    const int ring = PaletteElements::kFocusRingRoom;
    layout->setContentsMargins(0, ring, ring, ring);
    layout->setSpacing(6);
    title_ = new KitText(QString(), Font::lpLabel(), ScrivletTheme::Colors::textPrimary);
    // The mouse passes through the title to the picker itself, which carries the tooltip.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(title_);
    popUp_ = new ElidingPopUp;
    popUp_->setObjectName(QStringLiteral("agentPickerPopUp"));
    popUp_->setFont(Font::lpLabel());
    popUp_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    popUp_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A narrow row squeezes the choice rather than pushing its neighbours out.
    popUp_->setMinimumContentsLength(1);
    layout->addWidget(popUp_, 1);
    // activated comes from the user's picks and not from setCurrentIndex(), so a refresh cannot
    // write a choice back.
    connect(popUp_, &QComboBox::activated, this, &AgentPicker::chosen);
    refresh();
}

AgentPicker* AgentPicker::forImprove(CommandPaletteController& palette, SettingsStore& settings, QWidget* parent)
{
    // Turns null when the palette is destroyed; readings then carry no targets and picks are
    // dropped.
    QPointer<CommandPaletteController> weak(&palette);
    auto* picker = new AgentPicker(
        [weak, &settings] {
            // Lives until the lambda returns, so it spans the reads of targets and selection
            // below.
            const SettingsStore::TargetReading reading(settings);
            AgentPickerChoices choices;
            if (weak) {
                choices.targets = weak->availableTargets();
                choices.selectedID = weak->selectedTargetID();
                choices.unavailableReason = weak->unavailableTargetReason();
            }
            // Asked of the settings directly, so it holds even when the palette is gone.
            choices.isDisabled = settings.isWriteProtected();
            if (const auto& folder = settings.readOnlyFolder()) {
                // Why it cannot be changed, nor run, in the folder's words.
                choices.hint = folder->refusal(QStringLiteral("Improve"));
            }
            return choices;
        },
        [weak](const std::optional<Uuid>& id) {
            if (weak) {
                weak->selectTarget(id);
            }
        },
        parent);
    // The picker is the connection's context, so the lambda and its captured pointer go out of use
    // when the picker is destroyed.
    connect(&settings, &SettingsStore::settingsChanged, picker, [picker](AppSettings::Fields changed) {
        if (changed.intersects(AppSettings::targetAndSelectionFields())) {
            picker->refresh();
        }
    });
    connect(&settings, &SettingsStore::writeProtectedChanged, picker, &AgentPicker::refresh);
    return picker;
}

AgentPicker* AgentPicker::forQuestion(RepositoryQuestion& question, SettingsStore& settings, QWidget* parent)
{
    QPointer<RepositoryQuestion> weak(&question);
    auto* picker = new AgentPicker(
        [weak] {
            AgentPickerChoices choices;
            // The label and hint are set before the weak check, so they show even without a
            // question. Write protection is not consulted here, unlike in forImprove().
            choices.label = QStringLiteral("Agent for this question");
            choices.hint = QStringLiteral("Only this repository question uses this selection.");
            if (weak) {
                choices.targets = weak->agents();
                choices.selectedID = weak->agentID();
            }
            return choices;
        },
        [weak](const std::optional<Uuid>& id) {
            if (weak) {
                weak->setAgentID(id);
            }
        },
        parent);
    connect(&question, &RepositoryQuestion::agentIDChanged, picker, &AgentPicker::refresh);
    // The agents are read from the settings at each refresh.
    connect(&settings, &SettingsStore::settingsChanged, picker, [picker](AppSettings::Fields changed) {
        if (changed.intersects(AppSettings::targetAndSelectionFields())) {
            picker->refresh();
        }
    });
    return picker;
}

void AgentPicker::refresh()
{
    // Without a reader the picker shows default choices.
    choices_ = read_ ? read_() : AgentPickerChoices{};
    auto items = choices_.items();
    title_->setText(choices_.label);
    setAccessibleName(choices_.label);
    popUp_->setAccessibleName(choices_.label);
    setPlainToolTip(*this, choices_.helpText());
    setPlainToolTip(*popUp_, choices_.helpText());
    {
        // Clearing, filling and selecting all move the current index, and listeners on the pop-up
        // should not take that for a change.
        const QSignalBlocker quiet(popUp_);
        // The settings change often (a draft being kept, say), sometimes while
        // the list is open: it is rebuilt only when the choices changed.
        if (items != items_) {
            items_ = std::move(items);
            popUp_->clear();
            for (const auto& item : items_) {
                popUp_->addItem(item.text);
            }
        }
        const int selected = static_cast<int>(choices_.selectedIndex());
        // This also undoes a refused pick: if the user picks row 2 and the caller keeps row 0, the
        // items are equal and not rebuilt, but the index differs and goes back to 0. After a
        // rebuild the first row added is current, so the selection must come after the filling.
        if (popUp_->currentIndex() != selected) {
            popUp_->setCurrentIndex(selected);
        }
    }
    setEnabled(!choices_.isDisabled);
}

void AgentPicker::chosen(int index)
{
    // The index is checked against items_ because it is used there to find the tag; -1, for no
    // row, writes nothing.
    if (index >= 0 && static_cast<std::size_t>(index) < items_.size() && write_) {
        write_(items_[static_cast<std::size_t>(index)].tag);
    }
    // Whatever the caller kept is what shows, a refused choice included.
    refresh();
}

QStringList AgentPicker::itemTexts() const
{
    QStringList texts;
    for (const auto& item : items_) {
        texts << item.text;
    }
    return texts;
}

QString AgentPicker::currentText() const
{
    // The whole text of the current row, where shownText() gives it shortened to fit.
    return popUp_->currentText();
}

QString AgentPicker::shownText() const
{
    // The cast holds because the constructor makes popUp_ an ElidingPopUp and nothing replaces it;
    // the member is declared as the base class since the subclass is local to these definitions.
    return static_cast<const ElidingPopUp*>(popUp_)->shownText();
}

} // namespace scrivlet
