/*
 * Draws the form for saving a result as a prompt and keeps it in step with the form object behind
 * it. Typing goes to the form, the form's signals lead to refresh(), and refresh() takes one
 * content snapshot from which it sets the texts, colours, visibility and enabled states. The
 * buttons and links call the palette controller and change nothing here themselves. Most widgets
 * are made once in the constructor; the assign button comes and goes with the slot it names, after
 * which the tab order is chained again.
 */
#include "views/palette/PaletteSaveStrip.h"

#include "components/TabOrder.h"

#include "components/ButtonStyles.h"
#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/Motion.h"
#include "components/ScrivletTheme.h"
#include "components/StyledButton.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "models/prompts/SavePromptForm.h"
#include "services/palette/CommandPaletteController.h"
#include "views/palette/PaletteLineField.h"
#include "views/palette/PaletteViewElements.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QtMath>
#include <QPainter>
#include <QVBoxLayout>

#include <functional>

namespace scrivlet {

namespace {

// One line of text, cut at the end with an ellipsis when it does not fit.
class TailElided final : public QWidget {
public:
    TailElided(const QFont& font, AdaptiveColor color) : font_(font), color_(color)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    void setText(const QString& text)
    {
        text_ = text;
        // The accessible name keeps the full text, also when the painted line is cut.
        setAccessibleName(text);
        // The size hint depends on the text, so the layout has to ask again; update() alone would
        // only repaint at the old width.
        updateGeometry();
        update();
    }
    const QString& text() const { return text_; }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font_);
        // Rounded up with a pixel to spare, so that a fraction does not trigger the ellipsis at
        // the preferred width: an advance of 80.3 asks for 82.
        return QSize(qCeil(metrics.horizontalAdvance(text_)) + 1, qCeil(metrics.height()));
    }
    // A minimum width of zero lets the layout squeeze the line, and the ellipsis then takes over.
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setFont(font_);
        painter.setPen(color_.resolve(*this));
        // Cut for the current width on each paint, so a resize needs no handling of its own.
        const QString shown = QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, width());
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, shown);
    }

private:
    QFont font_;
    AdaptiveColor color_;
    QString text_;
};

} // namespace

PaletteSaveStrip::PaletteSaveStrip(CommandPaletteController& palette, SavePromptForm& form, QWidget* parent)
    : QWidget(parent), palette_(palette), form_(&form), reduceMotion_(Motion::reduceMotion())
{
    using namespace ScrivletTheme;
    setObjectName(QStringLiteral("paletteSaveStrip"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* eyebrow = new KitText(QStringLiteral("SAVE AS PROMPT"), Font::lpEyebrow(), Colors::textSecondary);
    eyebrow->setKerning(0.6);
    header->addWidget(eyebrow);
    auto* size = new TailElided(Font::lpMeta(), Colors::textSecondary);
    size->setObjectName(QStringLiteral("saveStripSize"));
    sizeLine_ = size;
    header->addWidget(size, 1);
    layout->addLayout(header);

    auto* nameBlock = new QVBoxLayout;
    // The buttons' row leaves room for their focus rings out of this spacing.
    nameBlock->setSpacing(8 - PaletteElements::kFocusRingRoom);
    // Return reads returnAssigns when it is pressed, so it follows the latest refresh() in
    // choosing between a plain save and one that assigns the slot. Without a form it does nothing.
    name_ = new PaletteLineField([this] {
        if (form_) {
            palette_.save(content_.returnAssigns);
        }
    });
    name_->setPlaceholderText(QStringLiteral("Prompt name"));
    name_->setAccessibleName(QStringLiteral("Saved prompt name"));
    name_->setFont(Font::lpBody());
    // textEdited reports the user's edits only. The setText() in refresh() does not raise it, so a
    // name coming from the form is not sent back to it.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (form_) {
            form_->setName(text);
        }
    });
    nameBlock->addWidget(name_);
    buttons_ = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons_);
    // Kept because refresh() later inserts the assign button into this row.
    buttonRow_ = buttonRow;
    buttonRow->setContentsMargins(0, PaletteElements::kFocusRingRoom, 0, PaletteElements::kFocusRingRoom);
    buttonRow->setSpacing(8);
    save_ = new StyledButton(QStringLiteral("Save"), std::make_unique<RizidezaBorderedButtonStyle>());
    save_->setObjectName(QStringLiteral("saveStripSave"));
    // False saves without assigning; the assign button made in refresh() passes true.
    connect(save_, &QAbstractButton::clicked, this, [this] { palette_.save(false); });
    buttonRow->addWidget(save_);
    // Holds the buttons to the left. It sits at index 1 until the assign button is inserted there
    // and moves it to index 2.
    buttonRow->addStretch(1);
    nameBlock->addWidget(buttons_);
    layout->addLayout(nameBlock);

    message_ = new KitText(QString(), Font::lpLabel(), Colors::textSecondary);
    message_->setObjectName(QStringLiteral("saveStripMessage"));
    message_->setWordWrap(true);
    layout->addWidget(message_);

    issueBlock_ = new QWidget;
    auto* issueLayout = new QVBoxLayout(issueBlock_);
    issueLayout->setContentsMargins(0, 0, 0, 0);
    issueLayout->setSpacing(4);
    issue_ = new KitText(QString(), Font::lpLabel(), Colors::error);
    issue_->setObjectName(QStringLiteral("saveStripIssue"));
    issue_->setWordWrap(true);
    issueLayout->addWidget(issue_);
    auto* refreshSlots = new PalettePlainButton(QStringLiteral("Refresh Slots"), Font::lpLabel(), Colors::amberInk);
    refreshSlots->setObjectName(QStringLiteral("saveStripRefreshSlots"));
    connect(refreshSlots, &QAbstractButton::clicked, this, [this] { palette_.refreshSaveSlots(); });
    refreshSlots_ = refreshSlots;
    issueLayout->addWidget(refreshSlots, 0, Qt::AlignLeft);
    layout->addWidget(issueBlock_);

    notice_ = new KitText(QString(), Font::lpLabel(), Colors::textPrimary);
    notice_->setObjectName(QStringLiteral("saveStripNotice"));
    notice_->setWordWrap(true);
    layout->addWidget(notice_);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(6);
    spinner_ = new NeonSpinner(Colors::amberInk);
    spinner_->setFixedSize(10, 10);
    spinner_->setObjectName(QStringLiteral("saveStripSpinner"));
    hourglass_ = new KitText(PaletteElements::symbol(QStringLiteral("hourglass")), Font::lpLabel(), Colors::amberInk);
    hourglass_->setAccessibleName(QString());
    hourglass_->setObjectName(QStringLiteral("saveStripHourglass"));
    saving_ = new KitText(QStringLiteral("Saving\u2026"), Font::lpLabel(), Colors::textPrimary);
    saving_->setObjectName(QStringLiteral("saveStripSaving"));
    footer->addWidget(spinner_);
    footer->addWidget(hourglass_);
    footer->addWidget(saving_);
    footer->addStretch(1);
    footer->addWidget(
        new KitText(QStringLiteral("Topic, favorite and revisions:"), Font::lpLabel(), Colors::textSecondary));
    auto* more = new PalettePlainButton(QStringLiteral("More Options\u2026"), Font::lpLabel(), Colors::amberInk);
    more->setObjectName(QStringLiteral("saveStripMoreOptions"));
    connect(more, &QAbstractButton::clicked, this, [this] { palette_.moreOptions(); });
    moreOptions_ = more;
    footer->addWidget(more);
    layout->addLayout(footer);

    // The braced list needs one common type, so a signal added here must have the same signature
    // as the others. They share one slot because refresh() works out everything anew, whichever
    // part changed.
    for (auto signal : {&SavePromptForm::nameChanged, &SavePromptForm::selectedSlotChanged,
                        &SavePromptForm::issueChanged, &SavePromptForm::noticeChanged,
                        &SavePromptForm::isPendingChanged, &SavePromptForm::bindingsIssueChanged,
                        &SavePromptForm::bindingsLoadedChanged}) {
        connect(&form, signal, this, &PaletteSaveStrip::refresh);
    }
    // Gives the widgets their first content; until now the message, issue and notice are empty and
    // nothing is hidden.
    refresh();
}

void PaletteSaveStrip::setReduceMotion(bool on)
{
    reduceMotion_ = on;
    // A full refresh, since the choice between spinner and hourglass also depends on whether a
    // save is pending.
    refresh();
}

void PaletteSaveStrip::refresh()
{
    if (!form_) {
        return;
    }
    // Taken before anything else is set: the lines below and the Return handler all read this
    // snapshot, so they agree with each other.
    content_ = PaletteSaveStripContent::of(*form_);
    using namespace ScrivletTheme;
    static_cast<TailElided*>(sizeLine_)->setText(content_.sizeLine);
    // Written only when it differs, because setText() moves the cursor to the end. Correcting
    // "helo" to "hello" in the middle sends the name to the form and comes back here with equal
    // texts, so the cursor stays where the user types.
    if (name_->text() != form_->name()) {
        name_->setText(form_->name());
    }
    // While a save is pending the name, the buttons and both links are disabled, so no second save
    // can be started from here.
    name_->setEnabled(!content_.pending);

    buttons_->setVisible(content_.showsSave);
    save_->setEnabled(!content_.pending);
    // The assign button's title names the slot, so a new slot gets a new button.
    const QString assignTitle = content_.assignTitle.value_or(QString());
    if (assign_ && assign_->title() != assignTitle) {
        delete assign_;
    }
    // Covers both the first slot and a changed one. Without an assign title nothing is made, and
    // the row holds Save alone.
    if (content_.assignTitle && !assign_) {
        assign_ = new StyledButton(assignTitle, std::make_unique<AmberButtonStyle>());
        assign_->setObjectName(QStringLiteral("saveStripAssign"));
        connect(assign_, &QAbstractButton::clicked, this, [this] { palette_.save(true); });
        // Index 1 puts it right after Save and before the stretch.
        buttonRow_->insertWidget(1, assign_);
    }
    if (assign_) {
        assign_->setEnabled(!content_.pending);
    }

    message_->setVisible(content_.message != PaletteSaveStripContent::Message::None);
    message_->setText(content_.messageText());
    // Only a required acknowledgement is drawn as an error; any other message keeps the quiet
    // colour.
    message_->setColor(content_.message == PaletteSaveStripContent::Message::AcknowledgementRequired
                           ? Colors::error
                           : Colors::textSecondary);

    // Hides the whole block, so the Refresh Slots link is offered only together with an issue.
    issueBlock_->setVisible(content_.issue.has_value());
    issue_->setText(content_.issue.value_or(QString()));
    refreshSlots_->setEnabled(!content_.pending);

    notice_->setVisible(content_.notice.has_value());
    notice_->setText(content_.notice.value_or(QString()));

    // With a save pending, the spinner shows if motion is allowed and the hourglass if it is
    // reduced; with none pending, neither shows.
    spinner_->setVisible(content_.pending && !reduceMotion_);
    spinner_->setReduceMotion(reduceMotion_);
    hourglass_->setVisible(content_.pending && reduceMotion_);
    saving_->setVisible(content_.pending);
    moreOptions_->setEnabled(!content_.pending);
    // A new assign button would otherwise come last.
    chainTabOrder(tabStops());
}

std::vector<QWidget*> PaletteSaveStrip::tabStops() const
{
    // In the order the strip is read, from the name to the footer. The assign entry is null while
    // there is no such button, so code that walks this list has to allow for that.
    return {name_, save_, assign_, refreshSlots_, moreOptions_};
}

void PaletteSaveStrip::paintEvent(QPaintEvent*)
{
    using namespace ScrivletTheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so a one-pixel line centred on the edge fills whole pixels and
    // stays inside the widget: at a width of 100 the edges lie at 0.5 and 99.5, and the line
    // covers 0 to 1 and 99 to 100.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    kit::fillRoundedRect(painter, box, 6, Colors::elevated.resolve(*this));
    // Drawn after the fill, which would otherwise cover the inner half of the line.
    kit::strokeRoundedRect(painter, box, 6, Colors::borderFocus.resolve(*this), 1);
}

} // namespace scrivlet
