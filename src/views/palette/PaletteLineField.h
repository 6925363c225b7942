#pragma once

#include <QLineEdit>

#include <functional>

namespace scrivlet {

// A one-line palette field whose plain Return is its own action. The key
// goes no further: the panel would otherwise read it as its mode's Return.
// Every other key the field does not use (Escape, Ctrl+Return, Ctrl+S) still
// reaches the palette's key handling.
class PaletteLineField final : public QLineEdit {
    Q_OBJECT

public:
    explicit PaletteLineField(std::function<void()> onReturn, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> onReturn_;
};

} // namespace scrivlet
