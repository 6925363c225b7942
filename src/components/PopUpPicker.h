#pragma once

#include <QComboBox>
#include <QPointer>

class QAbstractItemView;

namespace scrivlet {

// The kit's pop-up list of choices: a combo box that only a click or the
// keys change. A wheel turned over it while its list is closed is passed on
// to the page beneath, which scrolls, and the wheel gives it no keyboard
// focus, so a picker the page scrolls past is never changed on the way.
// With the keyboard focus it shows the kit's focus ring. A picker given less
// room than its choice needs shows the choice cut with "…" and whole in its
// tooltip. Its open list takes Escape and Return itself: Escape closes the
// list and nothing else, Return chooses the row under the keys and nothing
// else, and the keys are back on the picker. Assistive tools read its
// accessible name as its name and its choice as its value
// (installAccessibleInterfaces). Every pop-up list of choices in every window
// is one of these.
class PopUpPicker : public QComboBox {
    Q_OBJECT

public:
    explicit PopUpPicker(QWidget* parent = nullptr);

    // The current choice as painted at the current width.
    QString shownText() const;

    void showPopup() override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Answers a key the open list was given; false leaves it to Qt.
    bool listKey(QKeyEvent& key, bool shortcutCheck);

    QPointer<QAbstractItemView> watchedList_;
};

} // namespace scrivlet
