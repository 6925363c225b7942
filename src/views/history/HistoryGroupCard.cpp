/*
 * Draws one history entry as a card: a clickable header, and below it an open section with a
 * rename field, the source text, the stored responses and the action buttons. Clicks and name
 * edits go to the model, and its changed signal leads back to refresh(). That updates the header
 * in place and, while the card is open, has the body thrown away and built anew from the model.
 * The name field sits outside the body, so it outlives these rebuilds. Pointers into the body
 * therefore hold only until the next change.
 */
#include "views/history/HistoryGroupCard.h"

#include "components/FocusRing.h"
#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/StyledButton.h"
#include "foundation/DateText.h"
#include "views/history/HistoryWidgets.h"
#include "models/history/HistoryResponsePresentation.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace scrivlet {

namespace Colors = ScrivletTheme::Colors;
using history::Chevron;
using history::PlainRowButton;
using history::SelectableText;

namespace {

QFont withKerning(QFont font, double points)
{
    // AbsoluteSpacing adds the amount itself between letters. Under PercentageSpacing, where 100
    // means unchanged, a value such as 0.3 would squeeze the letters onto each other.
    font.setLetterSpacing(QFont::AbsoluteSpacing, points);
    return font;
}

QFont mediumLabel()
{
    QFont font = Font::lpLabel();
    font.setWeight(QFont::Medium);
    return font;
}

KitText* cardText(const QString& value, const QFont& font, AdaptiveColor color, QWidget* parent)
{
    auto* label = new KitText(value, font, color, parent);
    // The mouse passes through to the widget beneath, so a click on a label inside a header still
    // presses that header. Text the user should be able to select is made as SelectableText
    // instead.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// A badge: one line of text on a rounded fill.
RoundedSurface* badge(const QString& value, const QFont& font, AdaptiveColor ink, AdaptiveColor fill, QMargins inset,
                      QWidget* parent, KitText** textOut = nullptr)
{
    auto* box = new RoundedSurface(fill, 4, parent);
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(inset);
    auto* label = cardText(value, font, ink, box);
    layout->addWidget(label);
    // Fixed both ways, so the badge keeps to its text's size and the spare width of the row goes
    // to its neighbours.
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Handed out for a badge whose text changes later: refresh() keeps the runs badge and rewrites
    // its label, while the badges of a response row are simply built again.
    if (textOut) {
        *textOut = label;
    }
    return box;
}

StyledButton* cardButton(const QString& title, QWidget* parent)
{
    return new StyledButton(title, std::make_unique<RizidezaBorderedButtonStyle>(), parent);
}

// Swaps each line break for one space, so a closed row can show a whole response as a single
// elided line. The swap is one for one and nothing is collapsed: "a\r\nb" becomes "a", two spaces,
// "b". U+2028 and U+2029 are Unicode's line and paragraph separators, which would also break the
// line.
QString oneLine(QString value)
{
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    value.replace(QChar(0x2028), QLatin1Char(' '));
    value.replace(QChar(0x2029), QLatin1Char(' '));
    return value;
}

} // namespace

HistoryGroupCard::HistoryGroupCard(HistoryStore& store, PromptStub stub, HistoryCardExpansion expansion,
                                   HistoryGroupCardActions actions, QWidget* parent)
    : QWidget(parent),
      model_(std::make_unique<HistoryGroupCardModel>(store, std::move(stub), std::move(expansion),
                                                     std::move(actions)))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader();
    column->addWidget(header_);
    buildOpenSection();
    column->addWidget(openSection_);
    connect(model_.get(), &HistoryGroupCardModel::changed, this, &HistoryGroupCard::refresh);
    // The field is null until the card is first opened. The comparison matters while the user
    // types: the draft then already equals the field's text, and a needless setText() would throw
    // the cursor to the end.
    connect(model_.get(), &HistoryGroupCardModel::displayNameDraftChanged, this, [this] {
        if (nameField_ && nameField_->text() != model_->displayNameDraft()) {
            nameField_->setText(model_->displayNameDraft());
        }
    });
    // Last, because it fills in the header and shows or hides the open section, so both must exist
    // by now.
    refresh();
}

HistoryGroupCard::~HistoryGroupCard() = default;

void HistoryGroupCard::buildHeader()
{
    header_ = new PlainRowButton(this);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(13, 10, 13, 10);
    row->setSpacing(8);
    dateText_ = cardText(dateText::abbreviated(model_->stub().createdAt), Font::lpMeta(),
                     Colors::textSecondary, header_);
    row->addWidget(dateText_);
    // Its text comes with the first refresh.
    labelText_ = cardText(QString(), Font::lpBody(), Colors::textPrimary, header_);
    labelText_->setElideMode(Qt::ElideRight);
    // The one stretching item: the label takes the spare width, which keeps the chevron at the
    // right edge.
    row->addWidget(labelText_, 1);
    chevron_ = new Chevron(false, Colors::textSecondary, header_);
    row->addWidget(chevron_);
    // Only the model is told. The chevron, border and open section follow when its changed signal
    // runs refresh().
    connect(header_, &QAbstractButton::clicked, this, [this] { model_->toggleExpanded(); });
}

void HistoryGroupCard::buildOpenSection()
{
    openSection_ = new QWidget(this);
    auto* column = new QVBoxLayout(openSection_);
    column->setContentsMargins(13, 11, 13, 11);
    column->setSpacing(10);
    // A layout of its own for the body, so rebuildBody() can swap the body without minding the
    // name well, which is later put in above it.
    bodyLayout_ = new QVBoxLayout;
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(bodyLayout_);
}

// Called once, from the first refresh() that finds the card open. The well belongs to the open
// section and not to the body, so a rebuild in the middle of typing leaves the field, its focus
// and its cursor alone.
void HistoryGroupCard::buildNameWell()
{
    auto* well = new RoundedSurface(Colors::input, 5, openSection_);
    auto* wellRow = new QHBoxLayout(well);
    wellRow->setContentsMargins(7, 7, 7, 7);
    wellRow->setSpacing(8);
    nameField_ = new QLineEdit(well);
    nameField_->setFrame(false);
    nameField_->setPlaceholderText(QStringLiteral("Display name"));
    nameField_->setFont(mediumLabel());
    nameField_->setAccessibleName(QStringLiteral("History display name"));
    nameField_->setText(model_->displayNameDraft());
    history::clearBase(*nameField_);
    wellRow->addWidget(nameField_, 1);
    renameButton_ = cardButton(QStringLiteral("Rename"), well);
    wellRow->addWidget(renameButton_);
    auto* ring = new FocusRing(well, 5);
    // The ring surrounds the whole well, while the focus belongs to the field inside it, so the
    // application's focus changes are watched. The ring is the connection's context object, which
    // ends the connection when the ring is destroyed.
    connect(qApp, &QApplication::focusChanged, ring,
            [this, ring](QWidget*, QWidget* now) { ring->setFocused(now == nameField_); });
    // textEdited fires for the user's edits only, not for setText(), so a draft written into the
    // field from the model isn't sent back to it.
    connect(nameField_, &QLineEdit::textEdited, model_.get(), &HistoryGroupCardModel::setDisplayNameDraft);
    connect(nameField_, &QLineEdit::returnPressed, model_.get(), &HistoryGroupCardModel::commitDisplayName);
    connect(renameButton_, &QAbstractButton::clicked, model_.get(), &HistoryGroupCardModel::commitDisplayName);
    // Index 0 puts the well above the body layout. The cast relies on buildOpenSection() having
    // given the section a QVBoxLayout.
    static_cast<QVBoxLayout*>(openSection_->layout())->insertWidget(0, well);
}

void HistoryGroupCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again each time the card is hidden and shown, but the model is told of the
    // first one only.
    if (!everShown_) {
        everShown_ = true;
        model_->shown();
    }
}

void HistoryGroupCard::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // paintEvent() resolves its colours against this widget as it paints, so a repaint is enough
    // to take up a new palette.
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
}

void HistoryGroupCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Cached: a list paints a screenful of cards alike.
    kit::drawRoundedBox(painter, rect(), 6, Colors::elevated.resolve(*this),
                        (model_->isExpanded() ? Colors::borderFocus : Colors::border).resolve(*this));
}

// Brings the card in line with the model, whatever changed. It may run any number of times: parts
// made on demand are guarded by their null pointers and made once, and only the body is rebuilt
// each time.
void HistoryGroupCard::refresh()
{
    const bool open = model_->isExpanded();
    labelText_->setText(model_->stub().listLabel());
    const auto runs = model_->runsBadge();
    // The badge and the open section's parts are made when first shown: a
    // history holds hundreds of closed cards that show neither.
    if (runs && !badge_) {
        badge_ = badge(QString(), withKerning(Font::lpMeta(), 0.3), Colors::amberInk, Colors::selectionWash,
                       QMargins(6, 3, 6, 3), header_, &badgeText_);
        // Before the chevron, the row's last item.
        auto* row = static_cast<QHBoxLayout*>(header_->layout());
        // With date, label and chevron the count is 3, so the badge goes in at index 2 and the
        // chevron moves to 3.
        row->insertWidget(row->count() - 1, badge_);
    }
    if (badge_) {
        // Without a runs value the badge is hidden but kept, ready for the next refresh that has
        // one.
        badge_->setVisible(runs.has_value());
        badgeText_->setText(runs.value_or(QString()));
    }
    chevron_->setOpen(open);
    header_->setAccessibleName(model_->headerAccessibility());
    // The null name field stands for the divider too: both are made together, on the first
    // opening. Index 1 puts the divider between the header and the open section.
    if (open && !nameField_) {
        divider_ = new RoundedSurface(Colors::border, 0, this);
        divider_->setFixedHeight(1);
        static_cast<QVBoxLayout*>(layout())->insertWidget(1, divider_);
        buildNameWell();
    }
    if (divider_) {
        divider_->setVisible(open);
    }
    openSection_->setVisible(open);
    // A closed card skips the rebuild and keeps its last body out of sight. Opening it comes
    // through here again, so the body is built afresh before it is seen.
    if (open) {
        rebuildBody();
    }
    update();
}

void HistoryGroupCard::rebuildBody()
{
    // The old body may hold the button whose click led here: it goes later.
    if (body_) {
        // The old body stays in the layout until the event loop deletes it. Hidden, it takes no
        // room there, so old and new are never seen stacked.
        body_->hide();
        body_->deleteLater();
    }
    // These pointers lead into the old body, so they go before it does; responseRow() fills the
    // map again.
    rowHeaders_.clear();
    body_ = new QWidget(openSection_);
    bodyLayout_->addWidget(body_);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    const auto instruction = model_->instructionLine();
    column->addWidget(new SelectableText(instruction.text, Font::lpLabel(), Colors::textSecondary, body_));
    const auto nudge = model_->nudgeLine();
    auto* nudgeText =
        new SelectableText(nudge.text, Font::lpLabel(), nudge.primary ? Colors::textPrimary : Colors::textSecondary,
                           body_);
    nudgeText->setWordWrap(true);
    if (!nudge.primary) {
        nudgeText->setTextInteractionFlags(Qt::NoTextInteraction);
    }
    column->addWidget(nudgeText);
    auto* sourceLabel = cardText(QStringLiteral("Source"), withKerning(Font::lpEyebrow(), 0.6), Colors::textSecondary,
                             body_);
    column->addWidget(sourceLabel);
    column->addWidget(history::textWell(model_->stub().text, Colors::textPrimary, 120, QStringLiteral("Source"), body_));

    // The status is drawn apart from the responses below, so a loading line or a failure box can
    // stand above responses the model already holds.
    switch (model_->statusBlock()) {
    case HistoryGroupCardModel::StatusBlock::Loading: {
        auto* row = new QHBoxLayout;
        row->setSpacing(7);
        row->addWidget(new history::SmallSpinner(body_));
        row->addWidget(cardText(HistoryGroupCardModel::loadingText(), Font::lpLabel(), Colors::textSecondary, body_));
        row->addStretch(1);
        column->addLayout(row);
        break;
    }
    case HistoryGroupCardModel::StatusBlock::NoResponses:
        column->addWidget(cardText(model_->noResponsesLine(), Font::lpLabel(), Colors::textSecondary, body_));
        break;
    case HistoryGroupCardModel::StatusBlock::None:
        break;
    case HistoryGroupCardModel::StatusBlock::Failed: {
        auto* box = new RoundedSurface(Colors::errorBg, 6, body_);
        box->setOutline(Colors::errorLine);
        auto* boxColumn = new QVBoxLayout(box);
        boxColumn->setContentsMargins(9, 9, 9, 9);
        boxColumn->setSpacing(4);
        boxColumn->addWidget(cardText(HistoryGroupCardModel::failedText(), Font::lpLabel(), Colors::error, box));
        // The issue may be absent even in the failed state; the guidance line is then empty.
        auto* guidance = cardText(model_->loadIssue() ? model_->loadIssue()->guidance() : QString(), Font::lpLabel(),
                              Colors::textSecondary, box);
        guidance->setWordWrap(true);
        boxColumn->addWidget(guidance);
        auto* retry = cardButton(QStringLiteral("Retry responses"), box);
        connect(retry, &QAbstractButton::clicked, model_.get(), &HistoryGroupCardModel::retryResponses);
        boxColumn->addWidget(retry, 0, Qt::AlignLeft);
        column->addWidget(box);
        break;
    }
    }

    if (!model_->responses().empty()) {
        if (model_->showsCachedNote()) {
            auto* note = cardText(HistoryGroupCardModel::cachedNote(), Font::lpLabel(), Colors::textSecondary, body_);
            note->setWordWrap(true);
            column->addWidget(note);
        }
        for (const auto& response : model_->responses()) {
            column->addWidget(responseRow(response, body_));
        }
    }
    column->addSpacing(3);
    column->addWidget(actionRow(body_));
    // A widget created under a visible parent starts hidden. It is shown here, once its contents
    // are complete.
    body_->show();
}

QWidget* HistoryGroupCard::responseRow(const StubResponse& response, QWidget* parent)
{
    // An error outranks kept in the row's fill and outline. A response that is both gets the error
    // colours and still carries its KEPT badge; one that is neither has no fill or outline.
    const bool isError = response.isError();
    const bool kept = model_->isKept(response);
    const bool open = model_->isResponseExpanded(response.id);
    auto* row = new RoundedSurface(isError ? std::optional(Colors::errorBg)
                                   : kept  ? std::optional(Colors::selectedRow)
                                           : std::nullopt,
                                   5, parent);
    if (isError) {
        row->setOutline(Colors::errorLine);
    } else if (kept) {
        row->setOutline(Colors::selectedRowLine);
    }
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(9, 9, 9, 9);
    column->setSpacing(7);

    auto* header = new PlainRowButton(row);
    // Lets rowHeader() find the row by its response. Should two responses share an id, the later
    // row takes the entry.
    rowHeaders_[response.id] = header;
    header->setAccessibleName(model_->rowAccessibility(response));
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(7);
    line->addWidget(new Chevron(open, Colors::textPrimary, header));
    line->addWidget(badge(HistoryResponsePresentation::modelLabel(response), Font::lpChip(), Colors::textPrimary,
                          Colors::input, QMargins(7, 4, 7, 4), header));
    if (kept) {
        line->addWidget(badge(QStringLiteral("KEPT"), withKerning(Font::lpEyebrow(), 0.3), Colors::textInverse,
                              Colors::amber, QMargins(5, 3, 5, 3), header));
    }
    const bool complete = HistoryResponsePresentation::isComplete(response);
    line->addWidget(cardText(HistoryResponsePresentation::stateLabel(response), Font::lpEyebrow(),
                         complete ? Colors::textSecondary : Colors::error, header));
    line->addStretch(1);
    line->addWidget(cardText(HistoryResponsePresentation::elapsed(response), Font::lpMeta(), Colors::textSecondary,
                         header));
    // Captured by value, since the click comes long after this call and the response may have been
    // replaced in the model by then.
    const Uuid id = response.id;
    connect(header, &QAbstractButton::clicked, this, [this, id] { model_->toggleResponse(id); });
    column->addWidget(header);

    const QString& shown = HistoryGroupCardModel::displayedText(response);
    const AdaptiveColor shownColor = isError ? Colors::error : Colors::textSecondary;
    // A closed row ends here with its one-line text; the details below are built only for an open
    // one.
    if (!open) {
        auto* closed = cardText(oneLine(shown), Font::lpBody(), shownColor, row);
        closed->setElideMode(Qt::ElideRight);
        column->addWidget(closed);
        return row;
    }
    column->addWidget(cardText(dateText::abbreviated(response.createdAt), Font::lpMeta(),
                           Colors::textSecondary, row));
    const auto attribution = HistoryGroupCardModel::attributionLine(response);
    auto* attributionText = cardText(attribution.text, response.paletteMetadata ? Font::lpMeta() : Font::lpLabel(),
                                 Colors::textSecondary, row);
    attributionText->setWordWrap(true);
    column->addWidget(attributionText);
    if (response.instructionSnapshot && !response.instructionSnapshot->isEmpty()) {
        auto* disclosure = new PlainRowButton(row);
        disclosure->setAccessibleName(QStringLiteral("Copied instruction text"));
        auto* disclosureLine = new QHBoxLayout(disclosure);
        disclosureLine->setContentsMargins(0, 0, 0, 0);
        disclosureLine->setSpacing(5);
        auto* chevron = new Chevron(false, Colors::textPrimary, disclosure);
        disclosureLine->addWidget(chevron);
        disclosureLine->addWidget(
            cardText(QStringLiteral("Copied instruction text"), Font::lpLabel(), Colors::textPrimary, disclosure));
        disclosureLine->addStretch(1);
        column->addWidget(disclosure);
        auto* snapshot = new SelectableText(*response.instructionSnapshot, Font::lpLabel(), Colors::textPrimary, row);
        snapshot->setWordWrap(true);
        snapshot->hide();
        column->addWidget(snapshot);
        // The open state lives in these widgets alone, so a rebuilt body starts with the text
        // folded again. On the first click isHidden() is true, the text is shown, and the chevron
        // then reads the new state and opens. isHidden() reports the text's own setting, whatever
        // its ancestors' visibility.
        connect(disclosure, &QAbstractButton::clicked, snapshot, [snapshot, chevron] {
            snapshot->setVisible(snapshot->isHidden());
            chevron->setOpen(!snapshot->isHidden());
        });
    }
    column->addWidget(history::textWell(shown, isError ? Colors::error : Colors::textPrimary, 240,
                                        HistoryResponsePresentation::modelLabel(response) + QStringLiteral(" response"),
                                        row));
    if (!isError) {
        column->addWidget(cardText(HistoryGroupCardModel::wordLine(response), Font::lpMeta(), Colors::textSecondary, row));
    }
    if (model_->offersSave(response)) {
        auto* save = cardButton(QStringLiteral("Save as Prompt\u2026"), row);
        // The button holds its own copy, so it saves the response as this row shows it, even if
        // the model's list has changed since.
        const StubResponse copy = response;
        connect(save, &QAbstractButton::clicked, this, [this, copy] { model_->saveResponse(copy); });
        column->addWidget(save, 0, Qt::AlignLeft);
    }
    return row;
}

QWidget* HistoryGroupCard::actionRow(QWidget* parent)
{
    auto* row = new QWidget(parent);
    // A row while it fits, else the same buttons in a column.
    auto* line = new history::RowOrColumnLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(7);
    const auto& actions = model_->actions();
    if (actions.onRunAgain) {
        auto* runAgain = cardButton(QStringLiteral("Run again \u00B7 current choices"), row);
        setPlainToolTip(
            *runAgain, QStringLiteral("Opens this source and nudge with current configurations. Requires explicit Run All."));
        connect(runAgain, &QAbstractButton::clicked, this, [this] { model_->actions().onRunAgain(); });
        line->addWidget(runAgain);
    }
    if (actions.onCompareResponses) {
        auto* diff = cardButton(QStringLiteral("Diff"), row);
        // Set once as the row is built; a later change in the model reaches the button through the
        // next rebuild.
        diff->setEnabled(model_->diffEnabled());
        connect(diff, &QAbstractButton::clicked, model_.get(), &HistoryGroupCardModel::compareResponses);
        line->addWidget(diff);
    }
    auto* reuse = cardButton(QStringLiteral("Reuse prompt"), row);
    setPlainToolTip(*reuse, QStringLiteral("Open this exact source in the editor without running a provider."));
    // This button is there with or without a callback, so the callback is looked up at the click,
    // and without one the click does nothing.
    connect(reuse, &QAbstractButton::clicked, this, [this] {
        if (model_->actions().onUseAsInput) {
            model_->actions().onUseAsInput();
        }
    });
    line->addWidget(reuse);
    line->addFlexibleSpace();
    // Offered only where a deletion can be done.
    if (model_->actions().onDelete) {
        auto* remove = cardButton(QStringLiteral("Delete"), row);
        connect(remove, &QAbstractButton::clicked, this, [this] {
            if (model_->actions().onDelete) {
                model_->actions().onDelete();
            }
        });
        line->addWidget(remove);
    }
    return row;
}

// Finds a button by its exact title. Rename is tried first because it lies outside the body. Where
// titles repeat, as with the save button of several open responses, the first one found is
// returned. Before the first opening there is no body, and the result is null.
StyledButton* HistoryGroupCard::button(const QString& title) const
{
    if (renameButton_ && title == renameButton_->title()) {
        return renameButton_;
    }
    if (!body_) {
        return nullptr;
    }
    for (auto* candidate : body_->findChildren<StyledButton*>()) {
        if (candidate->title() == title) {
            return candidate;
        }
    }
    return nullptr;
}

QStringList HistoryGroupCard::shownTexts() const
{
    // isVisibleTo() asks whether the section would show if the card did, so an open card that
    // isn't on screen still reports its texts.
    if (!body_ || !openSection_->isVisibleTo(this)) {
        return {};
    }
    // The qualifier is needed: inside this method the plain name would find the member itself.
    // Only the body is read, so the header and the name well are left out.
    return scrivlet::shownTexts(*body_);
}

// Null for an id without a row in the latest body. Don't keep the pointer across a model change,
// since the rebuild deletes the row it belongs to.
PlainRowButton* HistoryGroupCard::rowHeader(const Uuid& responseID) const
{
    const auto found = rowHeaders_.find(responseID);
    return found == rowHeaders_.end() ? nullptr : found->second;
}

} // namespace scrivlet
