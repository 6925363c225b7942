#pragma once

#include <QLayout>
#include <QList>
#include <QSet>

namespace scrivlet {

// A row of controls that goes on onto a new line when the next control does
// not fit, so a row of buttons stays whole in a narrow column. Each control
// keeps the width it asks for; controls on one line are centred vertically.
// Trailing controls stay together at the far end of the last line, as after a
// flexible space, or start a line of their own when they do not fit there. A
// filling control shares a line only where its width asked for fits there,
// and then takes the line's free width.
class WrappingRowLayout final : public QLayout {
public:
    WrappingRowLayout(QWidget* parent, int spacing);
    ~WrappingRowLayout() override;

    void addTrailingWidget(QWidget* widget);
    void addFillingWidget(QWidget* widget);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` (only measures when `place` is false) and
    // returns the height they take.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
    // Items from this index on are the trailing ones.
    int trailingFrom_ = 0;
    QSet<const QLayoutItem*> filling_;
};

} // namespace scrivlet
