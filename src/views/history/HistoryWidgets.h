#pragma once

#include "components/RoundedSurface.h"
#include "components/ScrivletTheme.h"
#include "components/SelectableText.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QWidget>


class QBoxLayout;
class QScrollArea;

// Small pieces the History section draws with: row-wide plain buttons,
// chevrons, a spinner and plain selectable text.
namespace scrivlet::history {

// A button that draws nothing itself: its children are its content and the
// whole rectangle takes the click. Its focus ring is the kit's, round it.
class PlainRowButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit PlainRowButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool ringMade_ = false;
};

// "chevron.down" or "chevron.right", drawn in code at a fixed size.
class Chevron final : public QWidget {
    Q_OBJECT

public:
    Chevron(bool open, AdaptiveColor color, QWidget* parent = nullptr);
    void setOpen(bool open);
    bool isOpen() const { return open_; }
    QSize sizeHint() const override { return {10, 10}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool open_;
    AdaptiveColor color_;
};

// A small still progress ring.
class SmallSpinner final : public QWidget {
    Q_OBJECT

public:
    explicit SmallSpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {12, 12}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Plain text that can be selected and copied, shared with the palette.
using scrivlet::SelectableText;

// Lets the well behind a borderless field show through it. No style sheet:
// one would cut the field off from the window's palette.
void clearBase(QWidget& field);

// A vertical scroll area at most `maximumHeight` high on an input-coloured
// well, showing `text` selectable with the body's line spacing. It is a Tab
// stop, for the keys that scroll a long text: it shows its ring and reads
// as `name`.
QWidget* textWell(const QString& text, AdaptiveColor color, int maximumHeight, const QString& name, QWidget* parent);

// Lays its items out in one row, each at its preferred size, with a flexible
// space at the place given; when the row does not fit the width, the same
// items in one left-aligned column. Items that are hidden take no place.
class RowOrColumnLayout final : public QLayout {
public:
    explicit RowOrColumnLayout(QWidget* parent = nullptr);
    ~RowOrColumnLayout() override;

    // The flexible space goes before the next item added.
    void addFlexibleSpace() { flexibleSpaceAt_ = items_.size(); }
    // Whether the items stand in a row at this width.
    bool fitsRow(int width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QLayoutItem*> shownItems() const;
    // The row's and the column's own sizes, without margins.
    QSize rowSize() const;
    QSize columnSize() const;
    QSize withMargins(QSize size) const;

    QList<QLayoutItem*> items_;
    qsizetype flexibleSpaceAt_ = -1;
};

} // namespace scrivlet::history
