/*
 * Builds a provider picker from a button, a menu of rows and a slot that keeps one menu shown
 * under one button. A click on a row leaves the menu as chosen with that row's entry; Escape
 * leaves it as dismissRequested, which the slot turns into the host's callback. Keyboard focus is
 * the state they work around: the slot reads the application's focus widget before it swaps or
 * hides a menu, and moves the keys first. The style given at construction settles sizes, corner
 * shapes and which labels a row gets.
 */
#include "components/workspace/ProviderPicker.h"

#include "components/FocusRing.h"
#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/StyledButton.h"
#include "components/TabOrder.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/workspace/WorkspaceViews.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

namespace scrivlet {

namespace {

namespace PickerColors = ScrivletWorkspaceTheme::Colors;
namespace PickerFonts = ScrivletWorkspaceTheme::Fonts;

// The test is on the optional, not on the number, so a hex of 0 still counts as a catalogue
// colour. As providerColor gives fg2 for any hex, the dot comes out in fg2 with a colour and in
// fg3 without one.
AdaptiveColor pickerDotColor(std::optional<std::uint32_t> hex)
{
    return hex ? ScrivletWorkspaceTheme::providerColor(*hex) : PickerColors::fg3;
}

// Labels and dots are child widgets lying over their button. With this attribute the mouse events
// pass to the button itself, whose hitButton then decides whether the press counts.
void passPickerClicksThrough(QWidget* widget)
{
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Leaves the cut-off corners out of the click area. With a radius of 8 the corner's centre is (8,
// 8): the point (0, 0) lies about 11.3 away and misses, while (3, 3) lies about 7.1 away and hits.
bool insidePickerShape(const QRectF& shape, double radius, const QPoint& pos)
{
    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);
    return path.contains(QPointF(pos));
}

} // namespace

// ---- button ----

ProviderPickerButton::ProviderPickerButton(ProviderPickerStyle style, QString accessiblePrefix, QWidget* parent)
    : QAbstractButton(parent), style_(style), accessiblePrefix_(std::move(accessiblePrefix))
{
    const bool capsule = style_ == ProviderPickerStyle::Capsule;
    // A click gives it the keys, which its menu then takes.
    takesKeysOnClick(*this);
    // A capsule's ring is cut to half the ring's height.
    rizidezaFocusRing(this, capsule ? 999 : 8);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(7);
    // The name starts empty and there is no dot yet: showChoice fills in both.
    name_ = new KitText(QString(), capsule ? PickerFonts::labelLarge() : PickerFonts::labelMedium(),
                        PickerColors::fg2, this);
    auto* chevron = new DownChevron(capsule ? 9 : QFontMetrics(Font::lpEyebrow()).capHeight() + 2,
                                    PickerColors::fg2, this);
    passPickerClicksThrough(name_);
    passPickerClicksThrough(chevron);
    row->addWidget(name_, 0, Qt::AlignVCenter);
    row->addWidget(chevron, 0, Qt::AlignVCenter);
}

void ProviderPickerButton::showChoice(const QString& name, std::optional<std::uint32_t> dotHex)
{
    // A new button already has an empty name and no dot colour, so without shown_ a first call
    // with just those values would look like a repeat and leave the button without its dot.
    if (shown_ && name == name_->text() && dotHex == dotHex_) {
        return;
    }
    shown_ = true;
    dotHex_ = dotHex;
    // Null on the first call, where delete does nothing. Later, deleting the old dot also takes it
    // out of the layout, so the new one goes in at index 0, still ahead of the name.
    delete dot_;
    dot_ = new ProviderDot(pickerDotColor(dotHex), style_ == ProviderPickerStyle::Capsule, this);
    passPickerClicksThrough(dot_);
    static_cast<QHBoxLayout*>(layout())->insertWidget(0, dot_, 0, Qt::AlignVCenter);
    name_->setText(name);
    name_->setColor(dotHex ? PickerColors::fg1 : PickerColors::fg2);
    setAccessibleName(accessiblePrefix_ + name);
    // The size policy is fixed, so the button's width follows its size hint; the host's layout has
    // to be told to ask for it again after the name changes.
    updateGeometry();
}

const QString& ProviderPickerButton::name() const
{
    return name_->text();
}

QSize ProviderPickerButton::sizeHint() const
{
    // The button paints itself and gives the base class no text or icon to measure, so its size
    // comes from the row layout: dot, name, chevron and margins.
    return layout()->sizeHint();
}

void ProviderPickerButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = rect();
    const double radius = style_ == ProviderPickerStyle::Capsule ? kit::capsuleRadius(shape) : 8;
    kit::fillRoundedRect(painter, shape, radius, PickerColors::surface.resolve(*this));
    kit::strokeRoundedRect(painter, shape, radius, PickerColors::fg4.resolve(*this), 1.0);
    if (isDown()) {
        kit::fillRoundedRect(painter, shape, radius, kit::withOpacity(PickerColors::fg1.resolve(*this), 0.06));
    }
}

bool ProviderPickerButton::hitButton(const QPoint& pos) const
{
    const QRectF shape = rect();
    // Uses the same radius as paintEvent; the two must change together, or clicks would stop
    // matching the drawn outline.
    return insidePickerShape(shape, style_ == ProviderPickerStyle::Capsule ? kit::capsuleRadius(shape) : 8, pos);
}

// ---- rows ----

ProviderPickerRow::ProviderPickerRow(ProviderPickerStyle style, ProviderPickerEntry entry, QWidget* parent)
    : QAbstractButton(parent), style_(style), entry_(std::move(entry))
{
    const bool capsule = style_ == ProviderPickerStyle::Capsule;
    setObjectName(QStringLiteral("providerPickerRow"));
    // Tab and setFocus can bring the keys here, but a mouse click on a row does not move them.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(entry_.meta.isEmpty() ? entry_.name : entry_.name + QStringLiteral(", ") + entry_.meta);
    auto* row = new QHBoxLayout(this);
    const int padding = capsule ? 9 : 8;
    row->setContentsMargins(10, padding, 10, padding);
    row->setSpacing(9);
    // Broken wins over the catalogue colour: a broken entry gets the error dot even when dotHex is
    // set.
    auto* dot = new ProviderDot(entry_.isBroken ? PickerColors::error : pickerDotColor(entry_.dotHex),
                                capsule && entry_.isSelected, this);
    QFont nameFont = PickerFonts::labelLarge();
    if (!capsule) {
        nameFont = Font::system(13);
        nameFont.setWeight(QFont::Medium);
    }
    auto* name = new KitText(entry_.name, nameFont, entry_.isBroken ? PickerColors::fg3 : PickerColors::fg1, this);
    name->setObjectName(QStringLiteral("providerPickerRowName"));
    passPickerClicksThrough(dot);
    passPickerClicksThrough(name);
    row->addWidget(dot, 0, Qt::AlignVCenter);
    // A select's row ends with its name, which takes all the spare width. It has no label for the
    // meta text or the key hint, though the meta text is still part of the accessible name set
    // above.
    if (!capsule) {
        // A select's menu is narrow: a long name is cut, never the menu widened.
        name->setElideMode(Qt::ElideRight);
        row->addWidget(name, 1, Qt::AlignVCenter);
        return;
    }
    auto* caption = new KitText(entry_.meta, PickerFonts::caption(), PickerColors::fg3, this);
    caption->setObjectName(QStringLiteral("providerPickerRowMeta"));
    auto* hint = new KitText(entry_.keyHint, PickerFonts::codeSmall(), PickerColors::fg3, this);
    hint->setObjectName(QStringLiteral("providerPickerRowKey"));
    passPickerClicksThrough(caption);
    passPickerClicksThrough(hint);
    row->addWidget(name, 0, Qt::AlignVCenter);
    // The stretch pushes the caption and the hint to the trailing end; the fixed 6 after it
    // remains as a gap when a long name leaves the stretch no room.
    row->addStretch(1);
    row->addSpacing(6);
    row->addWidget(caption, 0, Qt::AlignVCenter);
    row->addWidget(hint, 0, Qt::AlignVCenter);
}

double ProviderPickerRow::cornerRadius() const
{
    return style_ == ProviderPickerStyle::Capsule ? 8 : 6;
}

void ProviderPickerRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = rect();
    const double radius = cornerRadius();
    const QColor synapse = PickerColors::synapse.resolve(*this);
    if (style_ == ProviderPickerStyle::Capsule) {
        // The keyboard's row is lit as the pointer's is.
        if (entry_.isSelected) {
            kit::paintSelectedRow(painter, shape, radius, ScrivletTheme::appearanceOf(*this));
        } else if (isHovered_ || hasFocus()) {
            kit::fillRoundedRect(painter, shape, radius, kit::withOpacity(PickerColors::elevated.resolve(*this), 0.60));
        }
        return;
    }
    // In a select the fill and the focus ring are separate, so the selected row shows both while
    // it has the keys.
    if (entry_.isSelected) {
        kit::paintSelectedRow(painter, shape, radius, ScrivletTheme::appearanceOf(*this));
    } else if (isHovered_) {
        kit::fillRoundedRect(painter, shape, radius, PickerColors::elevated.resolve(*this));
    }
    if (hasFocus()) {
        kit::strokeRoundedRect(painter, shape, radius, synapse, 1.5);
    }
}

void ProviderPickerRow::keyPressEvent(QKeyEvent* event)
{
    // Up and Down move to the row above or below, and no further.
    const auto* menu = qobject_cast<const ProviderPickerMenu*>(parentWidget());
    if (menu && event->modifiers() == Qt::NoModifier
        && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        const QList<ProviderPickerRow*> rows = menu->rows();
        // With three rows, Down on the last gives 3 and Up on the first gives -1; both fail the
        // range check and the keys stay put. The event is still used up, so the menu behind does
        // not see it.
        const qsizetype next = rows.indexOf(this) + (event->key() == Qt::Key_Down ? 1 : -1);
        if (next >= 0 && next < rows.size()) {
            rows[next]->setFocus(Qt::TabFocusReason);
        }
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ProviderPickerRow::enterEvent(QEnterEvent* event)
{
    isHovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ProviderPickerRow::leaveEvent(QEvent* event)
{
    isHovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

bool ProviderPickerRow::hitButton(const QPoint& pos) const
{
    return insidePickerShape(QRectF(rect()), cornerRadius(), pos);
}

// ---- menu ----

ProviderPickerMenu::ProviderPickerMenu(ProviderPickerStyle style, std::vector<ProviderPickerEntry> entries,
                                       QWidget* parent)
    : QWidget(parent), style_(style), entries_(std::move(entries))
{
    const bool capsule = style_ == ProviderPickerStyle::Capsule;
    if (!capsule) {
        setFixedWidth(kSelectWidth);
    }
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 128));
    shadow->setBlurRadius(capsule ? 25 : 20);
    shadow->setOffset(0, capsule ? 10 : 8);
    setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(this);
    const int margin = capsule ? 6 : 4;
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(0);
    for (const ProviderPickerEntry& entry : entries_) {
        // Rows are made in the order of entries_, so both lists share their indexes. The lambda
        // holds its own copy of the entry and needs nothing from the row when it reports the
        // choice.
        auto* row = new ProviderPickerRow(style_, entry, this);
        // Choosing the row already selected is reported all the same.
        connect(row, &QAbstractButton::clicked, this, [this, entry] { Q_EMIT chosen(entry); });
        rows_.append(row);
        column->addWidget(row);
    }
}

void ProviderPickerMenu::addHeading(const QString& title, const QString& caption)
{
    auto* heading = new QWidget(this);
    auto* headingColumn = new QVBoxLayout(heading);
    headingColumn->setContentsMargins(10, 7, 10, 7);
    headingColumn->setSpacing(3);
    headingColumn->addWidget(new KitText(title, PickerFonts::labelSmall(), PickerColors::fg2, heading));
    headingColumn->addWidget(new KitText(caption, PickerFonts::caption(), PickerColors::fg3, heading));
    // Index 0 puts the heading above the rows even though the constructor has already added them.
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, heading);
}

// Appends to the end of the column, as addNote does, so the order of those calls is the order on
// screen. The button belongs to the menu and goes with it.
StyledButton* ProviderPickerMenu::addFooterLink(const QString& title)
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->addSpacing(5);
    divider_ = new QWidget(this);
    divider_->setFixedHeight(1);
    divider_->setObjectName(QStringLiteral("providerPickerDivider"));
    auto* dividerRow = new QHBoxLayout();
    dividerRow->setContentsMargins(4, 0, 4, 0);
    dividerRow->addWidget(divider_);
    column->addLayout(dividerRow);

    auto* link = new StyledButton(title, std::make_unique<LinkButtonStyle>(PickerFonts::labelSmall()), this);
    auto* linkRow = new QHBoxLayout();
    linkRow->setContentsMargins(8, 7, 8, 3);
    linkRow->addWidget(link, 0, Qt::AlignLeft);
    column->addLayout(linkRow);
    return link;
}

void ProviderPickerMenu::addNote(const QString& text)
{
    auto* note = new KitText(text, PickerFonts::bodySmall(), PickerColors::fg2, this);
    note->setObjectName(QStringLiteral("providerPickerNote"));
    note->setWordWrap(true);
    // Disabled, so neither Tab nor a click can give it the keys.
    note->setEnabled(false);
    note->setAccessibleName(text);
    // Inset as a row's name is.
    auto* inset = new QVBoxLayout();
    inset->setContentsMargins(10, 8, 10, 8);
    inset->addWidget(note);
    static_cast<QVBoxLayout*>(layout())->addLayout(inset);
}

// If more than one entry is marked selected, the first in row order wins.
ProviderPickerRow* ProviderPickerMenu::currentRow() const
{
    for (ProviderPickerRow* row : rows_) {
        if (row->entry().isSelected) {
            return row;
        }
    }
    return rows_.isEmpty() ? nullptr : rows_.first();
}

namespace {

// The keys a menu answers itself, before the window's shortcuts see them.
bool isProviderMenuKey(const QKeyEvent& key)
{
    // The keypad's Enter arrives with KeypadModifier, so that one modifier is let through;
    // Shift+Return or Ctrl+Up is not a menu key.
    if (key.modifiers() != Qt::NoModifier && key.modifiers() != Qt::KeypadModifier) {
        return false;
    }
    switch (key.key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Up:
    case Qt::Key_Down: return true;
    default: return false;
    }
}

} // namespace

bool ProviderPickerMenu::event(QEvent* event)
{
    // Qt sends ShortcutOverride before it looks for a matching shortcut. Accepting it makes the
    // key come back as an ordinary KeyPress, so an Escape or Return shortcut of the window does
    // not fire instead.
    if (event->type() == QEvent::ShortcutOverride && isProviderMenuKey(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Gets the keys that the focused row or link left unhandled. The menu's own keys are not passed to
// the base class, so they end here and do not travel on to the host.
void ProviderPickerMenu::keyPressEvent(QKeyEvent* event)
{
    if (!isProviderMenuKey(*event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT dismissRequested();
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return presses the row or the link with the keys, and nothing else.
        if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
            button && isAncestorOf(button) && button->isEnabled()) {
            button->click();
        }
    }
    // Up and Down past the first or last row go nowhere.
}

QSize ProviderPickerMenu::sizeHint() const
{
    // Linux key names ("Ctrl+1") and the fonts at hand may need more than
    // the usual width; the rows never crop their names.
    const int narrowest = style_ == ProviderPickerStyle::Capsule ? kCapsuleWidth : kSelectWidth;
    // A capsule whose layout needs 300 is given 300, while one that needs 240 gets 264. The height
    // is worked out from this width, as wrapped text grows taller when it is narrower.
    const int width = std::max(narrowest, layout()->totalMinimumSize().width());
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                     : layout()->totalSizeHint().height();
    return QSize(width, height);
}

void ProviderPickerMenu::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool capsule = style_ == ProviderPickerStyle::Capsule;
    const double radius = capsule ? 6 : 8;
    kit::fillRoundedRect(painter, rect(), radius, PickerColors::glass.resolve(*this));
    kit::strokeRoundedRect(painter, rect(), radius,
                           capsule ? QColor(255, 255, 255, 26) : PickerColors::glassBorder.resolve(*this), 1.0);
    // The divider is a plain widget: its fill is painted here.
    if (divider_) {
        // The divider sits in a nested layout but is a child of the menu, so its geometry is
        // already in the menu's coordinates.
        painter.fillRect(QRectF(divider_->geometry()), PickerColors::fg4.resolve(*this));
    }
}

// ---- the menu shown below its picker ----

ProviderMenuSlot::ProviderMenuSlot(std::function<void()> dismiss) : dismiss_(std::move(dismiss))
{
}

bool ProviderMenuSlot::menuHasKeys() const
{
    QWidget* keys = QApplication::focusWidget();
    return menu_ && keys && menu_->isAncestorOf(keys);
}

void ProviderMenuSlot::show(ProviderPickerMenu& menu, QAbstractButton& picker)
{
    // Taken before anything is shown or hidden, since both can move the focus. hadKeys settles
    // whether this call may move the keys at all: if they were elsewhere in the window, they are
    // left there.
    QWidget* keys = QApplication::focusWidget();
    const bool hadKeys = keys && (keys == &picker || menuHasKeys());
    // The same tool's row as in the menu this one replaces, else the chosen one.
    ProviderPickerRow* heir = nullptr;
    if (const auto* row = qobject_cast<ProviderPickerRow*>(keys); row && menuHasKeys()) {
        for (ProviderPickerRow* twin : menu.rows()) {
            // Compares optionals, so the row that names no tool, with an empty providerID, finds
            // its counterpart too.
            if (twin->entry().providerID == row->entry().providerID) {
                heir = twin;
            }
        }
    }
    if (!heir && hadKeys) {
        heir = menu.currentRow();
    }

    // The filter moves only when the picker changes, so at most one picker is watched. picker_
    // turns null by itself if that button has been destroyed.
    if (picker_ != &picker) {
        if (picker_) {
            picker_->removeEventFilter(this);
        }
        picker_ = &picker;
        picker.installEventFilter(this);
    }
    connect(&menu, &ProviderPickerMenu::dismissRequested, this, &ProviderMenuSlot::dismiss);
    // Tab goes from the picker into its menu.
    setTabAnchor(menu, picker);
    // Shown before it gets the keys, because a hidden widget cannot take them at once. Raised
    // because it is a child of the host and could lie under its siblings.
    menu.show();
    menu.raise();
    // The keys move before the old menu goes, so Qt never passes them along the window.
    if (heir) {
        heir->setFocus(Qt::OtherFocusReason);
    } else if (hadKeys && keys != &picker) {
        // Reached when the new menu has no rows, for instance only a note: the keys go to the
        // picker and not down with the old menu.
        picker.setFocus(Qt::OtherFocusReason);
    }
    // Showing the menu already in place must not destroy it, hence the comparison. The old one is
    // deleted later because one of its rows may still be handling the click that led here.
    if (menu_ && menu_ != &menu) {
        menu_->hide();
        menu_->deleteLater();
    }
    // Set last: menuHasKeys and the clean-up above still need the old menu.
    menu_ = &menu;
}

void ProviderMenuSlot::keysBackToPicker()
{
    if (menuHasKeys() && picker_ && picker_->isVisible() && picker_->isEnabled()) {
        picker_->setFocus(Qt::OtherFocusReason);
    }
}

void ProviderMenuSlot::close()
{
    if (!menu_) {
        return;
    }
    // Must come before hide, which would make Qt hand the focus to some other widget of the
    // window.
    keysBackToPicker();
    // The menu may hold the row whose click is still being handled.
    menu_->hide();
    menu_->deleteLater();
    // Cleared at once, though the menu itself lives until the event loop deletes it, so menu()
    // reports none from here on and a second close does nothing.
    menu_ = nullptr;
}

// Does not hide the menu itself; that is left to the host through dismiss_. The callback must hold
// a function, as calling an empty std::function throws.
void ProviderMenuSlot::dismiss()
{
    keysBackToPicker();
    dismiss_();
}

bool ProviderMenuSlot::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool keyEvent = type == QEvent::KeyPress || type == QEvent::ShortcutOverride;
    if (keyEvent && watched == picker_ && menu_ && menu_->isVisible()) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = key->modifiers() == Qt::NoModifier;
        const bool escape = plain && key->key() == Qt::Key_Escape;
        const bool enters = plain && (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up);
        if (escape || enters) {
            // One press of Down comes here twice, first as ShortcutOverride and then as KeyPress.
            // The first is only claimed and the second acts, so the move or the dismissal happens
            // once.
            if (type == QEvent::ShortcutOverride) {
                key->accept();
            } else if (escape) {
                dismiss();
            } else if (ProviderPickerRow* row = menu_->currentRow()) {
                row->setFocus(Qt::TabFocusReason);
            }
            // Also returned when the menu has no rows, so the picker never handles these keys
            // itself while its menu is visible.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace scrivlet
