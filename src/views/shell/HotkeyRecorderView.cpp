#include "views/shell/HotkeyRecorderView.h"

#include "components/AccessibleInterfaces.h"
#include "components/FocusRing.h"
#include "components/PlainKeys.h"
#include "components/PlainText.h"
#include "components/ScrivletTheme.h"
#include "components/SelectableText.h"
#include "components/workspace/FocusKeeper.h"
#include "services/shell/HotkeyRecorder.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace scrivlet {

class HotkeyRecorderView::Field final : public QWidget {
public:
    Field(HotkeyRecorderView& owner, KeyCodeOf keyCodeOf)
        : QWidget(&owner), owner_(owner), keyCodeOf_(std::move(keyCodeOf))
    {
        setFocusPolicy(Qt::StrongFocus);
        setFont(Font::lpBody());
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Global shortcut"));
        // Space or Return starts recording, as a press of a button does.
        readAs(*this, QAccessible::Button);
    }

    QSize sizeHint() const override
    {
        const int text = fontMetrics().horizontalAdvance(owner_.fieldText());
        return {std::max(120, text + 24), fontMetrics().height() + 12};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool recording = owner_.recorder_.isRecording();
        QColor fill = ScrivletTheme::Colors::amber.resolve(*this);
        fill.setAlphaF(recording ? 0.1 : 0.0);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.fillPath(shape, recording ? fill : ScrivletTheme::Colors::input.resolve(*this));
        painter.setPen(hasFocus() ? ScrivletTheme::Colors::focusRing.resolve(*this)
                                  : ScrivletTheme::Colors::border.resolve(*this));
        painter.drawPath(shape);
        painter.setPen(recording ? ScrivletTheme::Colors::textPrimary.resolve(*this)
                                 : ScrivletTheme::Colors::textSecondary.resolve(*this));
        painter.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, owner_.fieldText());
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            setFocus(Qt::MouseFocusReason);
            owner_.recorder_.beginRecording();
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }

    // While recording every key belongs to the recorder, the window's
    // shortcuts' too: Escape would close the window, Ctrl+Q quit.
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride && owner_.recorder_.isRecording()) {
            event->accept();
            return true;
        }
        return QWidget::event(event);
    }

    // While recording every key belongs to the recorder, Tab included, so the
    // focus cannot move on before the press is judged.
    bool focusNextPrevChild(bool next) override
    {
        return owner_.recorder_.isRecording() ? false : QWidget::focusNextPrevChild(next);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        auto& recorder = owner_.recorder_;
        if (!recorder.isRecording()) {
            const bool plainSpace = event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier;
            if (plainSpace || isPlainReturn(*event)) {
                recorder.beginRecording();
                event->accept();
                return;
            }
            QWidget::keyPressEvent(event);
            return;
        }
        event->accept();
        if (event->isAutoRepeat()) {
            return;
        }
        recorder.handleKeyDown(keyCodeOf_(*event), event->modifiers() & ~Qt::KeypadModifier);
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        owner_.recorder_.cancelRecording();
        QWidget::focusOutEvent(event);
    }

private:
    HotkeyRecorderView& owner_;
    KeyCodeOf keyCodeOf_;
};

HotkeyRecorderView::HotkeyRecorderView(HotkeyRecorder& recorder, HotkeyShortcut::LayoutOperations layout,
                                       KeyCodeOf keyCodeOf, QWidget* parent)
    : QWidget(parent), recorder_(recorder), layout_(std::move(layout))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    field_ = new Field(*this, std::move(keyCodeOf));
    row->addWidget(field_);

    clearButton_ = new QToolButton(this);
    clearButton_->setAutoRaise(true);
    clearButton_->setText(QStringLiteral("\u2715"));
    setPlainToolTip(*clearButton_, QStringLiteral("Clear shortcut"));
    clearButton_->setAccessibleName(QStringLiteral("Clear shortcut"));
    clearButton_->setFocusPolicy(Qt::TabFocus);
    // Fusion draws a raised tool button with the keys as it draws one without.
    rizidezaFocusRing(clearButton_, 4);
    connect(clearButton_, &QToolButton::clicked, this, [this] { recorder_.clearShortcut(); });
    row->addWidget(clearButton_);
    // Clearing hides the button until the default applies, and Qt would pass
    // the keys on meanwhile (in Settings, to a switch whose next Space saves
    // it): they come back to the button, or go to the field, whose Space only
    // starts a recording.
    new FocusKeeper(*this, {}, FocusKeeper::Reach::Area);
    setKeysAfter(*clearButton_, *field_);

    // In the error colour of the window's look, as that look changes.
    rejection_ = new SelectableText(QString(), Font::lpMeta(), ScrivletTheme::Colors::error, this);
    makePlainLabel(*rejection_, {.font = Font::lpMeta(), .selection = PlainSelection::byMouse});
    row->addWidget(rejection_);
    row->addStretch(1);

    connect(&recorder_, &HotkeyRecorder::changed, this, &HotkeyRecorderView::refresh);
    refresh();
}

HotkeyRecorderView::~HotkeyRecorderView() = default;

QWidget* HotkeyRecorderView::field() const
{
    return field_;
}

QString HotkeyRecorderView::fieldText() const
{
    return recorder_.displayText(layout_);
}

void HotkeyRecorderView::refresh()
{
    clearButton_->setVisible(recorder_.shortcut().has_value());
    const auto& message = recorder_.rejectionMessage();
    rejection_->setText(message.value_or(QString()));
    rejection_->setVisible(message.has_value());
    // What the field shows is what assistive tools read with its name.
    field_->setAccessibleDescription(fieldText());
    field_->updateGeometry();
    field_->update();
}

} // namespace scrivlet
