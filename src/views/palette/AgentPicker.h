#pragma once

#include "foundation/Uuid.h"
#include "models/palette/AgentPickerChoices.h"

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;

namespace scrivlet {

class CommandPaletteController;
class KitText;
class RepositoryQuestion;
class SettingsStore;

// The one pop-up with which the user chooses the agent a request runs on:
// its title, then the choices. It keeps no selection of its own: each
// refresh reads the caller's choices, and a pick is handed to the caller,
// after which the picker shows whatever the caller then holds.
class AgentPicker final : public QWidget {
    Q_OBJECT

public:
    using Read = std::function<AgentPickerChoices()>;
    using Write = std::function<void(const std::optional<Uuid>&)>;

    AgentPicker(Read read, Write write, QWidget* parent = nullptr);

    // The Improve editor's picker: the palette's eligible targets and chosen
    // target, disabled while the settings are write-protected.
    static AgentPicker* forImprove(CommandPaletteController& palette, SettingsStore& settings,
                                   QWidget* parent = nullptr);
    // The repository question's own picker of its agents.
    static AgentPicker* forQuestion(RepositoryQuestion& question, SettingsStore& settings,
                                    QWidget* parent = nullptr);

    void refresh();

    // ---- what it shows ----
    const AgentPickerChoices& choices() const { return choices_; }
    QStringList itemTexts() const;
    QString currentText() const;
    // The choice as the closed pop-up shows it at its width.
    QString shownText() const;
    QString helpText() const { return choices_.helpText(); }
    QComboBox* popUp() const { return popUp_; }

private:
    void chosen(int index);

    Read read_;
    Write write_;
    AgentPickerChoices choices_;
    std::vector<AgentPickerChoices::Item> items_;
    KitText* title_ = nullptr;
    QComboBox* popUp_ = nullptr;
};

} // namespace scrivlet
