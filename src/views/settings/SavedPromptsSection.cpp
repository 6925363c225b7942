/*
 * Shows the saved prompt library's section: a header with storage status, search and feedback,
 * above a stack that holds a loading page, a placeholder or the list of rows. User input goes to
 * the section state, and its changed signal leads back to refresh, which reads everything anew
 * from the state and picks the page. refreshRows then rebuilds the row widgets if their data or
 * the stars' enabled state differ from what was last built. Showing and hiding the section is
 * reported to the state as well. The widgets keep no data of their own beyond that last built
 * copy.
 */
#include "views/settings/SavedPromptsSection.h"

#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/ScrivletTheme.h"
#include "components/TabOrder.h"
#include "services/settings/SavedPromptsSectionState.h"
#include "stores/RecipeStore.h"
#include "views/settings/StorageStatusBanner.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>

namespace scrivlet {

namespace {

// The key under which refreshRows leaves a row's three texts on its widget and rowLines finds them
// again.
constexpr char kRowLinesProperty[] = "scrivletRowLines";

// The bookmark symbol of the placeholder, drawn in the secondary colour.
class BookmarkGlyph final : public QWidget {
public:
    explicit BookmarkGlyph(QWidget* parent) : QWidget(parent) { setFixedSize(28, 34); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(ScrivletTheme::Colors::textSecondary.resolve(*this), 2);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        QPainterPath path;
        // Of the 28 by 34 widget this leaves a box from 4 to 24 across and 2 to 32 down, so the 2
        // pixel pen is not clipped at the edges. The notch lies 28 percent of the height above the
        // bottom: 32 - 30 * 0.28 = 23.6, at x 14.
        const QRectF box = QRectF(rect()).adjusted(4, 2, -4, -2);
        path.moveTo(box.topLeft());
        path.lineTo(box.topRight());
        path.lineTo(box.bottomRight());
        path.lineTo(box.center().x(), box.bottom() - box.height() * 0.28);
        path.lineTo(box.bottomLeft());
        path.closeSubpath();
        painter.drawPath(path);
    }
};

// The favourite star: filled in the accent colour for a favourite, an outline otherwise.
class StarButton final : public QToolButton {
public:
    // Whether it is a favourite is fixed for the button's life; a changed favourite arrives as a
    // new button when refreshRows rebuilds the rows.
    StarButton(bool favorite, QWidget* parent) : QToolButton(parent), favorite_(favorite)
    {
        setAutoRaise(true);
        setText(favorite ? QStringLiteral("\u2605") : QStringLiteral("\u2606"));
        setFixedSize(24, 24);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // This paintEvent replaces the style's drawing altogether, so the keyboard focus has to be
        // drawn here. The ring runs 1 pixel inside the 24 pixel square and its pen is 2 wide, so
        // it just reaches the edge.
        if (hasFocus()) {
            painter.setPen(QPen(ScrivletTheme::Colors::focusRing.resolve(*this), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
        }
        AdaptiveColor color = favorite_ ? ScrivletTheme::Colors::amberInk : ScrivletTheme::Colors::textSecondary;
        QColor ink = color.resolve(*this);
        // The disabled look must also be made by hand: the ink keeps its colour at 40 percent of
        // its opacity, so an opaque star is drawn at 0.4.
        if (!isEnabled())
            ink.setAlphaF(ink.alphaF() * 0.4);
        painter.setPen(ink);
        painter.setFont(Font::system(15));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool favorite_;
};

KitText* secondary(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new KitText(text, font, ScrivletTheme::Colors::textSecondary, parent);
    label->setWordWrap(true);
    return label;
}

QPushButton* sectionButton(const QString& title, QWidget* parent)
{
    auto* made = new QPushButton(plainTitle(title), parent);
    // Keeps Enter in the search field from pressing one of these buttons when the section stands
    // in a dialog.
    made->setAutoDefault(false);
    return made;
}

} // namespace

// Builds the header and the three pages once, with the changing texts left empty, then connects
// the state and fills them through refresh. The state is held by reference and must outlive the
// section.
SavedPromptsSection::SavedPromptsSection(SavedPromptsSectionState& state, QWidget* parent)
    : QWidget(parent), state_(state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    header_ = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header_);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(10);
    banner_ = new StorageStatusBanner(header_);
    headerColumn->addWidget(banner_);
    auto* searchRow = new QHBoxLayout;
    search_ = new QLineEdit(header_);
    search_->setPlaceholderText(QStringLiteral("Search saved prompt names\u2026"));
    search_->setAccessibleName(QStringLiteral("Search saved prompt names"));
    searchRow->addWidget(search_, 1);
    manage_ = sectionButton(QStringLiteral("Manage library\u2026"), header_);
    searchRow->addWidget(manage_);
    headerColumn->addLayout(searchRow);
    headerColumn->addWidget(secondary(QStringLiteral("Create, edit revisions and assign slots in the saved prompt "
                                                     "library. Slots keep their exact revision until you explicitly "
                                                     "update them."),
                                      Font::lpLabel(), header_));
    favoriteFeedback_ = secondary(QString(), Font::lpLabel(), header_);
    headerColumn->addWidget(favoriteFeedback_);
    // The message and its Retry button share a widget so that refresh shows or hides them
    // together.
    bindingsRow_ = new QWidget(header_);
    auto* bindings = new QHBoxLayout(bindingsRow_);
    bindings->setContentsMargins(0, 0, 0, 0);
    bindingsFeedback_ = secondary(QString(), Font::lpLabel(), bindingsRow_);
    bindings->addWidget(bindingsFeedback_, 1, Qt::AlignTop);
    retry_ = sectionButton(QStringLiteral("Retry slots"), bindingsRow_);
    bindings->addWidget(retry_, 0, Qt::AlignTop);
    headerColumn->addWidget(bindingsRow_);
    column->addWidget(header_);

    // The pages stay alive for the section's whole life and refresh switches between them. The
    // placeholder page serves two cases, library unavailable and nothing to list, with its texts
    // set each time.
    body_ = new QStackedWidget(this);
    loadingPage_ = new QWidget(body_);
    auto* loadingColumn = new QVBoxLayout(loadingPage_);
    loadingColumn->setContentsMargins(0, 0, 0, 0);
    loading_ = secondary(QString(), Font::lpBody(), loadingPage_);
    loadingColumn->addWidget(loading_);
    loadingColumn->addStretch(1);
    body_->addWidget(loadingPage_);

    placeholder_ = new QWidget(body_);
    auto* placeholderColumn = new QVBoxLayout(placeholder_);
    placeholderColumn->setSpacing(8);
    placeholderColumn->addStretch(1);
    placeholderColumn->addWidget(new BookmarkGlyph(placeholder_), 0, Qt::AlignHCenter);
    placeholderTitle_ = new KitText(QString(), Font::lpRowStrong(), ScrivletTheme::Colors::textPrimary, placeholder_);
    placeholderTitle_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    placeholderColumn->addWidget(placeholderTitle_, 0, Qt::AlignHCenter);
    placeholderDetail_ = secondary(QString(), Font::lpLabel(), placeholder_);
    placeholderDetail_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    placeholderColumn->addWidget(placeholderDetail_);
    openLibrary_ = sectionButton(QStringLiteral("Open saved prompt library"), placeholder_);
    placeholderColumn->addWidget(openLibrary_, 0, Qt::AlignHCenter);
    // With the stretch of 1 above, this puts the content a little over the middle: of 300 spare
    // pixels, 100 go above and 200 below.
    placeholderColumn->addStretch(2);
    body_->addWidget(placeholder_);

    // A column of plain rows rather than a list view: assistive tools find a
    // list's rows but not the stars laid on them, and a star takes the keys.
    list_ = new QScrollArea(body_);
    // A scroll area takes keyboard focus by default; without this, Tab would stop on the area
    // itself before reaching the stars.
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, and with no horizontal scroll bar long texts are cut
    // with an ellipsis instead of running out sideways.
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rowsContent = new QWidget(list_);
    rowsColumn_ = new QVBoxLayout(rowsContent);
    rowsColumn_->setContentsMargins(0, 0, 0, 0);
    rowsColumn_->setSpacing(0);
    // This stretch must stay the last item: refreshRows counts on it when it works out where a row
    // goes.
    rowsColumn_->addStretch(1);
    // Must come before the fill is switched off below, because setWidget turns on the content's
    // automatic background.
    list_->setWidget(rowsContent);
    // The rows lie on the section, as the list's did: the area fills in neither.
    rowsContent->setAutoFillBackground(false);
    list_->viewport()->setAutoFillBackground(false);
    body_->addWidget(list_);
    column->addWidget(body_, 1);

    // textEdited comes from the user's typing and not from setText, so the text that refresh
    // writes into the field is not sent back to the state as a new query.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { state_.setQuery(text); });
    connect(manage_, &QPushButton::clicked, this, [this] { state_.openLibrary(); });
    connect(openLibrary_, &QPushButton::clicked, this, [this] { state_.openLibrary(); });
    connect(retry_, &QPushButton::clicked, this, [this] { state_.loadRecipeBindings(); });
    connect(&state_, &SavedPromptsSectionState::changed, this, &SavedPromptsSection::refresh);
    // Tab into the rows from the search shows the star it reaches.
    keepFocusInView(*this, 16);
    // Nothing has been filled in yet, and the changed signal may not come until something happens,
    // so the first state is drawn here.
    refresh();
}

void SavedPromptsSection::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as minimising and restoring the window;
    // they are left out, so the state hears just of shows and hides made within the program.
    // hideEvent follows the same rule.
    if (!event->spontaneous())
        state_.setShown(true);
}

void SavedPromptsSection::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        state_.setShown(false);
}

QWidget* SavedPromptsSection::currentBody() const
{
    return body_->currentWidget();
}

QToolButton* SavedPromptsSection::favoriteButton(int index) const
{
    // An index below zero or past the end gives null rather than failing, as does the same check
    // in rowLines.
    QWidget* row = index >= 0 && index < rowCount() ? rows_.at(index) : nullptr;
    // The search needs no name because a row holds a single tool button, its star. A second one in
    // the row would make the result ambiguous.
    return row ? row->findChild<QToolButton*>() : nullptr;
}

QStringList SavedPromptsSection::rowLines(int index) const
{
    QWidget* row = index >= 0 && index < rowCount() ? rows_.at(index) : nullptr;
    // The texts come back in the order name, pins, updated, as given to the labels, so they are
    // whole even where the label is cut short. A bad index gives an empty list.
    return row ? row->property(kRowLinesProperty).toStringList() : QStringList();
}

// Safe to call repeatedly: it sets every changing part from the state's present values and does
// not depend on which change was signalled.
void SavedPromptsSection::refresh()
{
    RecipeStore* store = state_.store();
    // Without a store the header goes away with the search and the Manage button in it, and the
    // banner is left alone, since its inputs are read from the store.
    header_->setVisible(store != nullptr);
    if (store)
        banner_->setInputs(QStringLiteral("Saved prompts"), store->storageHealth(), std::nullopt, {},
                           state_.storageGuidance());
    // Setting the text moves the cursor to the end, so it is left untouched while it already
    // matches, as it does when the change came from typing in the middle of the query.
    if (search_->text() != state_.query())
        search_->setText(state_.query());
    manage_->setVisible(state_.canOpenLibrary());
    favoriteFeedback_->setText(state_.favoriteFeedback().value_or(QString()));
    favoriteFeedback_->setVisible(state_.favoriteFeedback().has_value());
    bindingsFeedback_->setText(state_.recipeBindingsFeedback().value_or(QString()));
    bindingsRow_->setVisible(state_.recipeBindingsFeedback().has_value());
    retry_->setEnabled(!state_.recipeBindingsLoading());

    switch (state_.body()) {
    case SavedPromptsSectionState::Body::Unavailable:
        placeholderTitle_->setText(QStringLiteral("Saved prompt library unavailable"));
        placeholderDetail_->setText(QStringLiteral("Open the Workspace to access the saved prompt library."));
        // With the header hidden for want of a store, this button is the way to the library,
        // offered when the state can open it. The Empty case hides it again, as both cases share
        // the page.
        openLibrary_->setVisible(state_.canOpenLibrary());
        body_->setCurrentWidget(placeholder_);
        break;
    case SavedPromptsSectionState::Body::Loading:
        loading_->setText(state_.loadingText());
        body_->setCurrentWidget(loadingPage_);
        break;
    case SavedPromptsSectionState::Body::Empty:
        placeholderTitle_->setText(state_.emptyTitle());
        placeholderDetail_->setText(state_.emptyDetail());
        openLibrary_->setVisible(false);
        body_->setCurrentWidget(placeholder_);
        break;
    case SavedPromptsSectionState::Body::Rows:
        body_->setCurrentWidget(list_);
        break;
    }
    // Runs whichever page is chosen, so the row widgets also follow the state while the list is
    // out of sight.
    refreshRows();
}

// Compares the state's rows with the copy kept from the last build and, on a difference, replaces
// all row widgets instead of patching single ones. The first call finds no copy and so builds even
// when there are no rows.
void SavedPromptsSection::refreshRows()
{
    const std::vector<SavedPromptsSectionState::Row> rows = state_.rows();
    const bool starsEnabled = state_.canToggleFavorites();
    // Rebuilt only when what they show changed, so a star never goes away under its own click.
    if (shownRows_ && *shownRows_ == rows && starsEnabled_ == starsEnabled)
        return;
    shownRows_ = rows;
    starsEnabled_ = starsEnabled;
    // Gone once the click that replaced them has returned.
    for (QWidget* row : rows_) {
        // Taking a widget out of the layout does not hide it, and deletion waits for the event
        // loop; until then the old row would still be drawn beneath the new ones.
        row->hide();
        rowsColumn_->removeWidget(row);
        row->deleteLater();
    }
    // Drops the pointers to the rows about to be deleted, so favoriteButton and rowLines cannot
    // hand them out.
    rows_.clear();
    for (const SavedPromptsSectionState::Row& data : rows) {
        // Made without a parent; inserting it into the column below gives it to the scroll area's
        // content, which then owns it.
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(4, 4, 4, 4);
        line->setSpacing(10);
        auto* star = new StarButton(data.isFavorite, row);
        // The button's text is just a star symbol, so the spoken name and the tooltip take the
        // state's wording.
        star->setAccessibleName(data.favoriteLabel);
        setPlainToolTip(*star, data.favoriteLabel);
        star->setEnabled(starsEnabled);
        // The click handler lives longer than the local rows, so it captures its own copy of the
        // identifier. The identifier rather than the index also keeps it tied to the same prompt.
        const Uuid id = data.id;
        connect(star, &QToolButton::clicked, this, [this, id] { state_.toggleFavorite(id); });
        line->addWidget(star, 0, Qt::AlignTop);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(2);
        QFont nameFont = Font::lpRow();
        nameFont.setWeight(QFont::Medium);
        for (auto* text : {new KitText(data.name, nameFont, ScrivletTheme::Colors::textPrimary, row),
                           new KitText(data.pins, data.hasPins ? Font::lpChip() : Font::lpLabel(),
                                       ScrivletTheme::Colors::textSecondary, row),
                           new KitText(data.updated, Font::lpLabel(), ScrivletTheme::Colors::textSecondary, row)}) {
            text->setElideMode(Qt::ElideRight);
            lines->addWidget(text);
        }
        line->addLayout(lines, 1);
        // Kept on the widget itself, so the texts go away together with their row.
        row->setProperty(kRowLinesProperty, QStringList{data.name, data.pins, data.updated});
        // Above the stretch that keeps the rows at the top.
        rowsColumn_->insertWidget(rowsColumn_->count() - 1, row);
        rows_.push_back(row);
    }
}

} // namespace scrivlet
