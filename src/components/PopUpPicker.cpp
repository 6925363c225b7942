#include "components/PopUpPicker.h"

#include "components/FocusRing.h"
#include "components/PlainText.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolTip>
#include <QWheelEvent>

namespace scrivlet {

namespace {

// The room the style gives the current choice's text.
int pickerTextWidth(const QComboBox& picker, const QStyleOptionComboBox& option)
{
    QRect field = picker.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &picker);
    if (!option.currentIcon.isNull()) {
        field.setLeft(field.left() + option.iconSize.width() + 4);
    }
    // The style draws the label one point in from either side.
    return field.width() - 2;
}

} // namespace

PopUpPicker::PopUpPicker(QWidget* parent) : QComboBox(parent)
{
    // Qt's combo box takes the focus from a wheel turned over it.
    setFocusPolicy(Qt::StrongFocus);
    rizidezaFocusRing(this, 4);
}

QString PopUpPicker::shownText() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return fontMetrics().elidedText(option.currentText, Qt::ElideRight, pickerTextWidth(*this, option));
}

bool PopUpPicker::event(QEvent* event)
{
    // A cut choice is shown whole on hover, unless the picker has a tooltip of its own.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        const QString shown = shownText();
        if (shown != currentText()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), plainToolTip(currentText()), this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QComboBox::event(event);
}

void PopUpPicker::showPopup()
{
    // Qt's list answers Escape and Return on the shortcut check that comes
    // before the press: it closes there, and the press itself then reaches
    // the window, which closes on Escape or saves on Return. Watching the
    // list after Qt does, the picker hears its keys first.
    if (watchedList_ != view()) {
        watchedList_ = view();
        watchedList_->installEventFilter(this);
    }
    QComboBox::showPopup();
}

bool PopUpPicker::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == watchedList_ && (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) &&
        listKey(*static_cast<QKeyEvent*>(event), type == QEvent::ShortcutOverride)) {
        return true;
    }
    return QComboBox::eventFilter(watched, event);
}

bool PopUpPicker::listKey(QKeyEvent& key, bool shortcutCheck)
{
    const bool escape = key.matches(QKeySequence::Cancel);
    if (!escape && key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter) {
        return false;
    }
    if (shortcutCheck) {
        // Claimed from the window's shortcuts; it comes back as a press to the list.
        key.accept();
        return true;
    }
    if (escape) {
        hidePopup();
        return true;
    }
    // As a click on the row; a row that cannot be chosen keeps the list open.
    const QModelIndex row = view()->currentIndex();
    if (!row.isValid() || !(row.flags() & Qt::ItemIsEnabled)) {
        return true;
    }
    hidePopup();
    if (row.row() != currentIndex()) {
        setCurrentIndex(row.row());
    }
    Q_EMIT activated(currentIndex());
    Q_EMIT textActivated(currentText());
    return true;
}

void PopUpPicker::paintEvent(QPaintEvent*)
{
    // Qt's own painting, with the label cut to the field instead of clipped mid-letter.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    }
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, pickerTextWidth(*this, option));
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void PopUpPicker::wheelEvent(QWheelEvent* event)
{
    // Ignored, it goes on to the parents: the page scrolls. An open list
    // takes the wheel itself and only scrolls its rows.
    event->ignore();
}

} // namespace scrivlet
