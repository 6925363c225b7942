#pragma once

#include <QCheckBox>

namespace scrivlet {

// A check box whose title is the name of the row it stands in (an agent in
// Set Up Agents): the name reads at full contrast whatever the box's state,
// while the box itself shows Qt's disabled look when it
// cannot be changed. A row's name is what the row is, not a control that is
// off: drawn as disabled text it fell to 2.0:1 on the row.
class NameCheckBox final : public QCheckBox {
    Q_OBJECT

public:
    explicit NameCheckBox(const QString& name, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace scrivlet
