#pragma once

#include <QAbstractButton>

#include <optional>

namespace scrivlet {

class FocusRing;

// One section in the Settings sidebar: its symbol, its title at full width,
// and its count when it has one. The selected row lies on the selection wash.
class SettingsSidebarRow final : public QAbstractButton {
    Q_OBJECT

public:
    SettingsSidebarRow(const QString& symbol, const QString& title, QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    const std::optional<QString>& count() const { return count_; }
    void setCount(std::optional<QString> count);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The drawn stand-in for a system symbol name.
    static QString glyph(const QString& symbol);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QString title_;
    std::optional<QString> count_;
    bool selected_ = false;
    FocusRing* focusRing_;
};

} // namespace scrivlet
