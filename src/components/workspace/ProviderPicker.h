#pragma once

#include <QAbstractButton>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace scrivlet {

class KitText;
class ProviderDot;
class StyledButton;

// How a provider picker is drawn. Capsule: a pill over a wide menu whose rows
// carry a caption and a key hint. Select: a rounded field over a narrow menu
// whose rows the Up and Down keys walk.
enum class ProviderPickerStyle { Capsule, Select };

// One row of a provider menu, as its host reads it.
struct ProviderPickerEntry {
    // None: the row that names no tool.
    std::optional<QString> providerID;
    QString name;
    // The tool's catalogue colour; none draws the muted dot.
    std::optional<std::uint32_t> dotHex;
    bool isSelected = false;
    // A tool that cannot be used now: its dot in the error colour, its name dimmed.
    bool isBroken = false;
    // At the trailing end of the row; either may be empty.
    QString meta;
    QString keyHint;

    bool operator==(const ProviderPickerEntry&) const = default;
};

// The button that names the chosen tool and opens its menu; its host
// decides what a click does.
class ProviderPickerButton final : public QAbstractButton {
    Q_OBJECT

public:
    // `accessiblePrefix` comes before the shown name in the accessible name.
    ProviderPickerButton(ProviderPickerStyle style, QString accessiblePrefix, QWidget* parent = nullptr);

    // Nothing is redrawn when the same is shown again.
    void showChoice(const QString& name, std::optional<std::uint32_t> dotHex);
    const QString& name() const;
    bool showsCatalogueTool() const { return dotHex_.has_value(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    ProviderPickerStyle style_;
    QString accessiblePrefix_;
    std::optional<std::uint32_t> dotHex_;
    bool shown_ = false;
    ProviderDot* dot_ = nullptr;
    KitText* name_ = nullptr;
};

// One row of a provider menu; it starts without the pointer over it.
class ProviderPickerRow final : public QAbstractButton {
    Q_OBJECT

public:
    ProviderPickerRow(ProviderPickerStyle style, ProviderPickerEntry entry, QWidget* parent = nullptr);

    const ProviderPickerEntry& entry() const { return entry_; }
    bool isHovered() const { return isHovered_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    double cornerRadius() const;

    ProviderPickerStyle style_;
    ProviderPickerEntry entry_;
    bool isHovered_ = false;
};

// The menu below a picker: one row per entry, with an optional heading above
// and a note or a link below. A chosen row is reported; the host acts on it
// and takes the menu down. Up and Down move between the rows; Return and
// Space choose the row with the keys; Escape asks for the menu to close.
class ProviderPickerMenu : public QWidget {
    Q_OBJECT

public:
    // The narrowest a capsule's menu is drawn, and a select's fixed width.
    static constexpr int kCapsuleWidth = 264;
    static constexpr int kSelectWidth = 200;

    ProviderPickerMenu(ProviderPickerStyle style, std::vector<ProviderPickerEntry> entries, QWidget* parent = nullptr);

    const std::vector<ProviderPickerEntry>& entries() const { return entries_; }
    QList<ProviderPickerRow*> rows() const { return rows_; }

    // A title and a caption above the rows.
    void addHeading(const QString& title, const QString& caption);
    // A divider and a text link below the rows; the host connects its click.
    StyledButton* addFooterLink(const QString& title);
    // A line below the rows that cannot be chosen: why there are none.
    void addNote(const QString& text);

    // The row of the chosen entry, else the first; none without rows.
    ProviderPickerRow* currentRow() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void chosen(const ProviderPickerEntry& entry);
    // Escape in the menu: close it and choose nothing.
    void dismissRequested();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ProviderPickerStyle style_;
    std::vector<ProviderPickerEntry> entries_;
    QList<ProviderPickerRow*> rows_;
    QWidget* divider_ = nullptr;
};

// The one provider menu a Workspace part shows, below the picker that opened
// it, and where the keys go with it: the keys that were on the picker, or in
// the menu it replaces, go to the same tool's row, else the chosen row; Up or
// Down on the picker enters the menu; Escape on the picker or in the menu
// closes it and nothing else; once it closes the keys it had are back on its
// picker. The host builds the menu, places it and keeps whether it is open.
class ProviderMenuSlot final : public QObject {
    Q_OBJECT

public:
    // `dismiss` closes the menu in the host's state, as Escape asks.
    explicit ProviderMenuSlot(std::function<void()> dismiss);

    ProviderPickerMenu* menu() const { return menu_; }

    // Shows `menu`, a child of the host, in place of the one shown.
    void show(ProviderPickerMenu& menu, QAbstractButton& picker);
    // Takes the shown menu down.
    void close();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Escape: the keys go back to the picker and the host closes the menu.
    void dismiss();
    void keysBackToPicker();
    bool menuHasKeys() const;

    std::function<void()> dismiss_;
    QPointer<ProviderPickerMenu> menu_;
    // A widget still while a picker is destroyed and its events pass by.
    QPointer<QWidget> picker_;
};

} // namespace scrivlet
