#pragma once

#include "components/ButtonStyles.h"

#include <QAbstractButton>

#include <memory>

namespace scrivlet {

class FocusRing;

// A push button drawn entirely by a ButtonStyle: its label, fill, border and
// opacity follow the enabled flag, the pointer and the pressed state. The whole
// rectangle takes clicks. It takes focus from the keyboard only, and shows
// the focus ring while it has it. The title is plain text: an ampersand is
// shown as it is and makes no shortcut.
class StyledButton final : public QAbstractButton {
    Q_OBJECT

public:
    StyledButton(const QString& title, std::unique_ptr<ButtonStyle> style, QWidget* parent = nullptr);
    ~StyledButton() override;

    const QString& title() const { return title_; }
    // A new title, for buttons whose label follows what they would do.
    void setTitle(const QString& title);

    ButtonState buttonState() const;
    ButtonLook currentLook() const;
    const ButtonStyle& style() const { return *style_; }
    FocusRing* focusRing() const { return focusRing_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QString title_;
    std::unique_ptr<ButtonStyle> style_;
    FocusRing* focusRing_;
    bool hovered_ = false;
};

} // namespace scrivlet
