#pragma once

#include <QDialog>

namespace scrivlet {

class KitText;
class StyledButton;

// The Workspace window's confirmation sheet: its title and its message, each
// shown whole and wrapped to the sheet's fixed width, above a row of
// "Cancel" and the action at the trailing end. It opens with the keys on
// Cancel; Escape is Cancel, and Return and Space press the button that has
// the keys, the one drawn as the default. Its height is what it holds. It
// answers through `finished`: accepted by the action; rejected by Cancel,
// Escape or the window's close button.
class WorkspaceRootDialogView final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 460;
    static constexpr int kPadding = 24;
    static constexpr int kSpacing = 16;

    WorkspaceRootDialogView(const QString& title, const QString& message, const QString& actionTitle,
                            QWidget* parent = nullptr);

    const QString& title() const;
    const QString& message() const;
    // A new message while the sheet is shown; its height follows.
    void setMessage(const QString& message);

    KitText* titleText() const { return title_; }
    KitText* messageText() const { return message_; }
    StyledButton* cancelButton() const { return cancel_; }
    StyledButton* actionButton() const { return action_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fitHeight();

    KitText* title_;
    KitText* message_;
    StyledButton* cancel_;
    StyledButton* action_;
};

} // namespace scrivlet
