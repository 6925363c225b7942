/*
 * Builds the General page of the settings and keeps its controls in step with a
 * GeneralSectionState that it refers to but does not own. Control runs in a circle: a user's
 * toggle or click calls a setter on the state, the state's changed signal runs refresh, and
 * refresh writes the state's values back into the controls. The constructor lays the page out
 * group by group through a small form builder, connects the controls and then calls refresh once.
 * That order matters, because refresh dereferences the control pointers without checking them. The
 * local helpers give notes, toggles and feedback lines one common look.
 */
#include "views/settings/GeneralSection.h"

#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/ScrivletTheme.h"
#include "components/TabOrder.h"
#include "components/UserToggle.h"
#include "models/common/PlatformWording.h"
#include "services/settings/GeneralSectionState.h"
#include "views/settings/SettingsGroupCard.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>

namespace scrivlet {

namespace {

// One segment of the appearance picker; the chosen one lies on the selection wash.
class Segment final : public QAbstractButton {
public:
    // The two flags tell paintEvent which ends are the picker's outer ends; a segment that is
    // neither first nor last is drawn as a plain rectangle.
    Segment(const QString& title, bool first, bool last, QWidget* parent)
        : QAbstractButton(parent), first_(first), last_(last)
    {
        setText(title);
        // Being checkable lets the constructor's button group keep one segment chosen.
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setFont(Font::lpLabel());
    }

    // Adds 28 to the label's width and 10 to its height, so a label 60 wide and 16 high asks for
    // 88 by 26. The measure uses font(), while a checked label is painted in DemiBold, so the
    // padding also has to take up any extra width.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 28, metrics.height() + 10};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the middle of the 1-wide border on pixel centres, which keeps
        // the line sharp: a segment 80 wide gets a box from 0.5 to 79.5.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        // Rounded only at the picker's two ends.
        const double radius = 6;
        // All four corners start out rounded; the rectangles below then cover the corners that
        // have to be square.
        path.addRoundedRect(box, radius, radius);
        QPainterPath squared;
        // Covers the left half where a neighbour adjoins on that side. With a width of 80 the box
        // is 79 wide and this rectangle runs from 0.5 to 40, well past the 6-pixel corners.
        if (!first_)
            squared.addRect(box.adjusted(0, 0, -box.width() / 2, 0));
        if (!last_)
            squared.addRect(box.adjusted(box.width() / 2, 0, 0, 0));
        // Uniting the shapes leaves one outline. Drawn as separate shapes, the inner edges of the
        // half rectangles would show as lines through the segment.
        path = path.united(squared);
        painter.setPen(QPen(ScrivletTheme::Colors::border.resolve(*this), 1));
        painter.setBrush(isChecked() ? ScrivletTheme::Colors::selectionWash.resolve(*this)
                                     : ScrivletTheme::Colors::input.resolve(*this));
        painter.drawPath(path);
        // The ring is drawn inside the border because the segments touch each other and a widget
        // cannot paint beyond its own rectangle.
        if (hasFocus()) {
            painter.setPen(QPen(ScrivletTheme::Colors::focusRing.resolve(*this), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 4, 4);
        }
        // The weight is changed on a copy: calling setFont on the widget would alter what sizeHint
        // measures and ask for a new layout from inside a paint.
        QFont label = font();
        label.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
        painter.setFont(label);
        painter.setPen(isChecked() ? ScrivletTheme::Colors::textPrimary.resolve(*this)
                                   : ScrivletTheme::Colors::textSecondary.resolve(*this));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool first_;
    bool last_;
};

// A form in the grouped style: each group a plain header over a rounded
// card that holds its rows.
class SettingsForm {
public:
    // A short-lived builder: the constructor keeps it on the stack, and the widgets it makes
    // belong to the page, so they outlive it.
    explicit SettingsForm(QWidget* page) : page_(page), column_(new QVBoxLayout(page))
    {
        column_->setContentsMargins(0, 0, 12, 0);
        column_->setSpacing(6);
    }

    // A new group under `title`; its rows go into the returned column.
    QVBoxLayout* group(const QString& title)
    {
        // The first group finds the column empty and gets no gap above it; the later ones are set
        // apart from the group before.
        if (column_->count() > 0)
            column_->addSpacing(12);
        column_->addWidget(new KitText(title, Font::headline(), ScrivletTheme::Colors::textPrimary, page_));
        auto* panel = new SettingsGroupCard(page_);
        column_->addWidget(panel);
        // Callers also ask this column for its parentWidget() to get the parent for the group's
        // controls, so it must already be installed on a widget.
        return panel->column();
    }

    // The stretch takes the spare height and keeps the groups at the top. Call it after the last
    // group, as a later one would land below the stretch.
    void finish() { column_->addStretch(1); }

private:
    QWidget* page_;
    QVBoxLayout* column_;
};

// The note wraps, so a long sentence grows downwards instead of widening the page, which cannot
// scroll sideways.
KitText* generalNote(const QString& text, QWidget* parent, AdaptiveColor color = ScrivletTheme::Colors::textSecondary)
{
    auto* label = new KitText(text, Font::lpLabel(), color, parent);
    label->setWordWrap(true);
    return label;
}

QCheckBox* toggle(const QString& title, QWidget* parent)
{
    auto* box = new QCheckBox(plainTitle(title), parent);
    box->setFont(Font::lpRow());
    // As wide as its label, so the row's empty end does not toggle it.
    box->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return box;
}

// Shows a feedback line only while it has text.
void showLine(KitText* line, const std::optional<QString>& text)
{
    // Without a value the line is emptied as well as hidden, so no old message stays in it. A
    // value that is present but empty still shows the line.
    line->setText(text.value_or(QString()));
    line->setVisible(text.has_value());
}

// For the bundle and team IDs, whose text can be selected with the mouse or the keyboard.
PlainLabelOptions selectableValue()
{
    return {.font = Font::lpRow(), .selection = PlainSelection::byMouseAndKeyboard};
}

} // namespace

// Keeps a reference to the state, so the state must outlive the section. The two key functions are
// passed on to the shortcut recorder and not kept here.
GeneralSection::GeneralSection(GeneralSectionState& state, HotkeyShortcut::LayoutOperations layout,
                               HotkeyRecorderView::KeyCodeOf keyCodeOf, QWidget* parent)
    : QWidget(parent), state_(state)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // The page takes the viewport's width, and with the sideways scroll bar off the notes wrap to
    // fit it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area is no stop of its own: Tab goes straight to the section's controls.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    // QScrollArea::setWidget turns on the page's background fill, so the call that turns it off
    // has to come after this one.
    scroll->setWidget(page);
    // The form lies on the window's surface, not on a page of its own.
    page->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    SettingsForm form(page);

    // ---- Palette and clipboard ----
    QVBoxLayout* clipboard = form.group(QStringLiteral("Palette and clipboard"));
    // Parent for the controls of the current group. It is pointed at the next card each time a
    // group begins; a control made before that would get the wrong parent.
    QWidget* host = clipboard->parentWidget();
    auto* shortcutRow = new QHBoxLayout;
    shortcutRow->addWidget(
        new KitText(QStringLiteral("Open Scrivlet"), Font::lpRow(), ScrivletTheme::Colors::textPrimary, host));
    shortcutRow->addStretch(1);
    // Both functions are moved from here, so neither parameter may be used further down.
    recorder_ = new HotkeyRecorderView(state_.recorder(), std::move(layout), std::move(keyCodeOf), host);
    recorder_->field()->setAccessibleName(QStringLiteral("Open Scrivlet shortcut"));
    shortcutRow->addWidget(recorder_, 0, Qt::AlignVCenter);
    clipboard->addLayout(shortcutRow);
    // Under the row, not beside the recorder: at the narrowest window it wraps
    // there at full width.
    clipboard->addWidget(generalNote(QStringLiteral("One chord opens the palette from any app."), host));
    // Feedback lines start out empty; refresh gives them their text and decides whether they are
    // seen.
    shortcutFeedback_ = generalNote(QString(), host, ScrivletTheme::Colors::error);
    clipboard->addWidget(shortcutFeedback_);
    automaticPaste_ = toggle(QStringLiteral("Automatic paste"), host);
    clipboard->addWidget(automaticPaste_);
    automaticPasteUnavailable_ = generalNote(QString(), host);
    clipboard->addWidget(automaticPasteUnavailable_);
    automaticPasteHelp_ = generalNote(QString(), host);
    clipboard->addWidget(automaticPasteHelp_);
    auto* permissions = new QHBoxLayout;
    accessibility_ = new QPushButton(QStringLiteral("Accessibility Permission\u2026"), host);
    postEvents_ = new QPushButton(QStringLiteral("Post-Event Permission\u2026"), host);
    for (QPushButton* button : {accessibility_, postEvents_}) {
        // In a dialog an auto-default button can be pressed by Return from another control; these
        // two ask for system permissions and should answer to a deliberate press.
        button->setAutoDefault(false);
        permissions->addWidget(button);
    }
    permissions->addStretch(1);
    clipboard->addLayout(permissions);
    permissionFeedback_ = generalNote(QString(), host);
    clipboard->addWidget(permissionFeedback_);

    // ---- Notifications ----
    QVBoxLayout* notifications = form.group(QStringLiteral("Notifications"));
    host = notifications->parentWidget();
    notify_ = toggle(QStringLiteral("Notify when a result is ready"), host);
    notifications->addWidget(notify_);
    notifications->addWidget(generalNote(platformWording(u"Only when the palette is hidden. The notification says whether "
                                                  u"the result was copied. macOS permission is requested when you "
                                                  u"turn this on."),
                                  host));
    sound_ = toggle(QStringLiteral("Notification sound"), host);
    notifications->addWidget(sound_);
    notificationStatus_ = plainLabel(
        {}, {.font = Font::lpLabel(), .selection = PlainSelection::byMouseAndKeyboard, .wordWrap = true}, host);
    // The colour is a resolved value stored in the label's palette, so it does not follow a change
    // of appearance; changeEvent sets it again.
    QPalette colours = notificationStatus_->palette();
    colours.setColor(QPalette::WindowText, ScrivletTheme::Colors::textSecondary.resolve(*this));
    notificationStatus_->setPalette(colours);
    notifications->addWidget(notificationStatus_);

    // ---- Appearance and startup ----
    QVBoxLayout* startup = form.group(QStringLiteral("Appearance and startup"));
    host = startup->parentWidget();
    auto* appearanceRow = new QHBoxLayout;
    appearanceRow->addWidget(new KitText(QStringLiteral("Appearance"), Font::lpRow(),
                                         ScrivletTheme::Colors::textPrimary, host));
    appearanceRow->addStretch(1);
    auto* segments = new QHBoxLayout;
    // No gap, so that the segments join into one control.
    segments->setSpacing(0);
    // A button group is exclusive by default: checking one segment unchecks the others, and
    // clicking the checked one leaves it checked.
    auto* group = new QButtonGroup(this);
    // The order of the list is the order on screen; its front and back entries give the picker its
    // rounded ends.
    for (PaletteAppearance appearance : PaletteAppearances::all) {
        auto* segment = new Segment(PaletteAppearances::title(appearance),
                                    appearance == PaletteAppearances::all.front(),
                                    appearance == PaletteAppearances::all.back(), host);
        // The visible title alone would not tell a screen reader which setting the segment belongs
        // to.
        segment->setAccessibleName(QStringLiteral("Appearance ") + PaletteAppearances::title(appearance));
        group->addButton(segment);
        segments->addWidget(segment);
        // Filled before the first refresh, which looks up each segment through appearanceButton.
        appearances_.insert(static_cast<int>(appearance), segment);
        // Choosing a segment also turns the former one off. Acting on that as well would set the
        // appearance just left, so the off case is ignored. The appearance is captured by value
        // because the loop variable ends with each pass.
        onUserToggle(*segment, [this, appearance](bool on) {
            if (on)
                state_.setAppearance(appearance);
        });
    }
    appearanceRow->addLayout(segments);
    startup->addLayout(appearanceRow);
    startup->addWidget(generalNote(QStringLiteral("Palette and windows follow this."), host));
    launchAtLogin_ = toggle(QStringLiteral("Launch at login"), host);
    startup->addWidget(launchAtLogin_);
    loginFeedback_ = generalNote(QString(), host);
    startup->addWidget(loginFeedback_);

    // ---- Saved prompt suggestions ----
    QVBoxLayout* suggestions = form.group(QStringLiteral("Saved prompt suggestions"));
    host = suggestions->parentWidget();
    usage_ = toggle(QStringLiteral("Suggest frequently used saved prompts"), host);
    suggestions->addWidget(usage_);
    suggestions->addWidget(generalNote(QStringLiteral("Stores local saved-entry IDs and separate Copy and palette counts. "
                                               "Turning this off clears those counts in the same settings save."),
                                host));
    usageFeedback_ = generalNote(QString(), host, ScrivletTheme::Colors::error);
    suggestions->addWidget(usageFeedback_);

    // ---- About ----
    QVBoxLayout* about = form.group(QStringLiteral("About"));
    host = about->parentWidget();
    version_ = plainLabel({}, {.font = Font::lpRow()}, host);
    bundleID_ = plainLabel({}, selectableValue(), host);
    teamID_ = plainLabel({}, selectableValue(), host);
    // The pairs point at the labels made just above, so the labels have to exist before this
    // table.
    const std::pair<QString, QLabel*> aboutRows[] = {
        {QStringLiteral("Version"), version_}, {QStringLiteral("Bundle ID"), bundleID_}, {QStringLiteral("Team ID"), teamID_}};
    for (const auto& [title, value] : aboutRows) {
        auto* row = new QHBoxLayout;
        row->addWidget(new KitText(title, Font::lpRow(), ScrivletTheme::Colors::textPrimary, host));
        row->addStretch(1);
        row->addWidget(value);
        about->addLayout(row);
    }
    form.finish();

    onUserToggle(*automaticPaste_, [this](bool on) { state_.setAutomaticPaste(on); });
    connect(accessibility_, &QPushButton::clicked, this,
            [this] { state_.requestLauncherPermission(GeneralSectionState::Permission::Accessibility); });
    connect(postEvents_, &QPushButton::clicked, this,
            [this] { state_.requestLauncherPermission(GeneralSectionState::Permission::PostEvents); });
    onUserToggle(*notify_, [this](bool on) { state_.setNotificationsEnabled(on); });
    onUserToggle(*sound_, [this](bool on) { state_.setSoundEnabled(on); });
    onUserToggle(*launchAtLogin_, [this](bool on) { state_.toggleLaunchAtLogin(on); });
    onUserToggle(*usage_, [this](bool on) { state_.setUsageSuggestions(on); });
    // Covers changes made elsewhere as well as those this section asks for: whatever the state
    // holds after a change is what the controls show.
    connect(&state_, &GeneralSectionState::changed, this, &GeneralSection::refresh);
    // The area takes no stop of its own, so it no longer scrolls to what Tab reaches.
    keepFocusInView(*this, 16);
    refresh();
}

void GeneralSection::changeEvent(QEvent* event)
{
    // The base class handles the event first; the label is then recoloured from the section's
    // current palette.
    QWidget::changeEvent(event);
    // The selectable status line is a label: its colour follows the window's appearance by hand.
    if (event->type() == QEvent::PaletteChange) {
        // Starts from the section's palette so the other roles follow the new appearance, and
        // replaces the text colour alone. The result goes to the label, not to the section, so
        // this handler does not set itself off again.
        QPalette colours = palette();
        colours.setColor(QPalette::WindowText, ScrivletTheme::Colors::textSecondary.resolve(*this));
        notificationStatus_->setPalette(colours);
    }
}

// Gives null for an appearance with no segment. The constructor adds one for each entry of
// PaletteAppearances::all, the same list refresh walks, so refresh can dereference the result.
QAbstractButton* GeneralSection::appearanceButton(PaletteAppearance appearance) const
{
    return appearances_.value(static_cast<int>(appearance));
}

// Rewrites the controls from the state instead of tracking what changed, so it can run at any time
// after construction and as often as needed.
void GeneralSection::refresh()
{
    showLine(shortcutFeedback_, state_.shortcutFeedback());
    showChecked(*automaticPaste_, state_.automaticPasteEnabled());
    // The check mark and the enabled state come from separate answers, so a switch can show as on
    // while it cannot be used.
    automaticPaste_->setEnabled(state_.automaticPasteAvailable());
    showLine(automaticPasteUnavailable_, state_.automaticPasteUnavailableLine());
    showLine(automaticPasteHelp_, state_.automaticPasteHelp());
    // The two permission buttons share one answer for being shown and one for being enabled, so
    // they appear and go together.
    for (QPushButton* button : {accessibility_, postEvents_}) {
        button->setVisible(state_.showsPermissionButtons());
        button->setEnabled(state_.permissionButtonsEnabled());
    }
    showLine(permissionFeedback_, state_.launcherPermissionFeedback());

    showChecked(*notify_, state_.notificationsEnabled());
    notify_->setEnabled(state_.notificationSwitchEnabled());
    showChecked(*sound_, state_.soundEnabled());
    sound_->setEnabled(state_.soundSwitchEnabled());
    // Read once so that text, accessible name and visibility agree. A status of "Off" is read out
    // as "Notifications: Off"; with no status both strings are emptied and the label is hidden.
    const std::optional<QString> status = state_.notificationStatus();
    notificationStatus_->setText(status.value_or(QString()));
    notificationStatus_->setAccessibleName(status ? QStringLiteral("Notifications: ") + *status : QString());
    notificationStatus_->setVisible(status.has_value());

    for (PaletteAppearance appearance : PaletteAppearances::all)
        showChecked(*appearanceButton(appearance), appearance == state_.appearance());
    showChecked(*launchAtLogin_, state_.launchAtLogin());
    showLine(loginFeedback_, state_.loginFeedback());

    showChecked(*usage_, state_.usageSuggestionsEnabled());
    showLine(usageFeedback_, state_.usageFeedbackLine());

    version_->setText(state_.version());
    bundleID_->setText(state_.bundleID());
    teamID_->setText(state_.teamID());
}

} // namespace scrivlet
