#pragma once

#include <QWidget>

class QVBoxLayout;

namespace scrivlet {

// One group of a settings form: a rounded card on the content surface whose
// rows go into column().
class SettingsGroupCard final : public QWidget {
public:
    explicit SettingsGroupCard(QWidget* parent);

    QVBoxLayout* column() const { return column_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* column_;
};

} // namespace scrivlet
