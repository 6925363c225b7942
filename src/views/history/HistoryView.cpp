/*
 * Shows the history list and passes what the user does in it to the model. The model's `changed`
 * signal runs refresh(), which rewrites the toolbar, search status, cards and alert from the
 * model's present state. Cards enter the list through layOutCards(), called on refresh, scroll,
 * resize, focus moves and timed turns; it extends a finished run of `laidOut_` cards at the top of
 * `cardLayout_`. Below that run come the space for waiting cards and a stretch. This order must
 * hold, because a card's index in `visible_` is also its index in the layout.
 */
#include "views/history/HistoryView.h"

#include "components/DialogPlacement.h"
#include "components/FocusRing.h"
#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/PlainMessageBox.h"
#include "components/ScrivletTheme.h"
#include "components/StyledButton.h"
#include "components/TabOrder.h"
#include "views/history/HistoryGroupCard.h"
#include "views/history/HistoryWidgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace scrivlet {

namespace Colors = ScrivletTheme::Colors;
using history::PlainRowButton;

namespace {

// "magnifyingglass" and "xmark.circle.fill", drawn in code.
class Glyph final : public QWidget {
public:
    enum class Kind { Magnifier, ClearMark, Clock };

    Glyph(Kind kind, int size, QWidget* parent) : QWidget(parent), kind_(kind)
    {
        setFixedSize(size, size);
        // Clicks fall through to the widget beneath, so a click on the clear mark presses the
        // button that holds it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = Colors::textSecondary.resolve(*this);
        // Shapes scale with the widget's side; the small insets keep the strokes from being cut
        // off at its edge.
        const double s = width();
        switch (kind_) {
        case Kind::Magnifier:
            painter.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap));
            painter.drawEllipse(QRectF(1, 1, s * 0.6, s * 0.6));
            // The handle starts just inside the ring so the two join: at size 12 the ring's lower
            // right edge is near 7.1 and the handle runs from about 7 to 11.
            painter.drawLine(QPointF(s * 0.58, s * 0.58), QPointF(s - 1, s - 1));
            break;
        case Kind::ClearMark: {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(QRectF(0.5, 0.5, s - 1, s - 1));
            // The cross takes the field's own colour, so it looks cut out of the disc.
            painter.setPen(QPen(Colors::input.resolve(*this), 1.4, Qt::SolidLine, Qt::RoundCap));
            const double a = s * 0.33;
            const double b = s * 0.67;
            painter.drawLine(QPointF(a, a), QPointF(b, b));
            painter.drawLine(QPointF(a, b), QPointF(b, a));
            break;
        }
        case Kind::Clock:
            painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
            painter.drawEllipse(QRectF(1.5, 1.5, s - 3, s - 3));
            // One hand points to twelve, the other to about four: at size 30 they run from (15,
            // 15) to (15, 7.5) and (20.4, 18).
            painter.drawLine(QPointF(s / 2, s / 2), QPointF(s / 2, s * 0.25));
            painter.drawLine(QPointF(s / 2, s / 2), QPointF(s * 0.68, s * 0.6));
            break;
        }
    }

private:
    Kind kind_;
};

StyledButton* historyButton(const QString& title, QWidget* parent)
{
    return new StyledButton(title, std::make_unique<RizidezaBorderedButtonStyle>(), parent);
}

// Used both as the layout's spacing and in the height and row sums below; the two must agree or
// the space for waiting cards drifts from the real cards.
constexpr int kCardSpacing = 5;
// Cards built in one turn of the event loop once the list has painted: a
// turn stays short enough for keys and frames to pass between them.
constexpr std::size_t kCardsPerTurn = 25;

} // namespace

// Stacks the toolbar, status slot, list and empty state, then connects them and fills them from
// the model. The model gets the `scheduler` parameter because `scheduler_` is declared after
// `model_` and is not yet bound at that point. The scheduler is held by reference, so it has to
// outlive the view.
HistoryView::HistoryView(HistoryStore& store, Scheduler& scheduler, HistoryViewActions actions, QWidget* parent)
    : QWidget(parent),
      model_(std::make_unique<HistoryViewModel>(store, scheduler, std::move(actions))),
      scheduler_(scheduler)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildToolbar());
    statusLayout_ = new QVBoxLayout;
    statusLayout_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(statusLayout_);

    scroll_ = new QScrollArea(this);
    // The cards' controls are the stops; the list follows them.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    cardColumn_ = new QWidget;
    cardColumn_->setAutoFillBackground(false);
    cardLayout_ = new QVBoxLayout(cardColumn_);
    cardLayout_->setContentsMargins(18, 0, 18, 14);
    cardLayout_->setSpacing(kCardSpacing);
    // Goes in before the stretch and stays directly after the last card laid out. layOutCards()
    // inserts above it and changes its height rather than replacing it.
    waitingSpace_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    cardLayout_->addItem(waitingSpace_);
    cardLayout_->addStretch(1);
    scroll_->setWidget(cardColumn_);
    column->addWidget(scroll_, 1);
    // Scrolled towards cards still waiting: those in reach are built now.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { layOutCards(rowsInReach(value)); });
    // The view's height is known once the window lays it out, before its
    // first paint: the cards that fill it are built then.
    scroll_->viewport()->installEventFilter(this);
    // So are those Tab or a click reaches next from a card.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Climbs from the focused widget to the direct child of the column, which is the card.
        // With card 40 focused and 22 rows in reach, cards are laid out up to 62, so the next
        // stops exist before Tab gets there.
        for (QWidget* widget = now; widget && widget != this; widget = widget->parentWidget()) {
            if (widget->parentWidget() == cardColumn_) {
                const int index = cardLayout_->indexOf(widget);
                // A card that is built but waiting is not in the layout and gives -1, which must
                // not be turned into a size_t.
                if (index >= 0) {
                    layOutCards(std::size_t(index) + rowsInReach(0));
                }
                return;
            }
        }
    });

    empty_ = emptyStateWidget();
    column->addWidget(empty_, 1);

    connect(model_.get(), &HistoryViewModel::changed, this, &HistoryView::refresh);
    // Tells the cards already built to read their expansion again. Cards still to be built need no
    // notice, as they are handed theirs in layOutCards().
    connect(model_.get(), &HistoryViewModel::expansionChanged, this, [this] {
        for (auto& [id, card] : cards_) {
            Q_EMIT card->model().changed();
        }
    });
    // Has to come after the widgets above are made, since it writes to them without null checks.
    refresh();
    // A card's body is built when it opens, after the cards below it: Tab
    // still reads it before them, and brings each stop into view.
    keepTabOrderByLayout(*this);
    keepFocusInView(*this, 16);
}

// The pending turn is cancelled and the alert deleted while `model_` still exists. Left to
// QWidget's destructor, the alert would outlive the members its handlers use; its connections are
// cut first so that closing down cannot count as an answer.
HistoryView::~HistoryView()
{
    moreCards_.cancel();
    if (alert_) {
        alert_->disconnect(this);
        delete alert_;
    }
}

QWidget* HistoryView::buildToolbar()
{
    auto* toolbar = new QWidget(this);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(18, 14, 18, 10);
    row->setSpacing(10);

    auto* group = new RoundedSurface(Colors::input, 6, toolbar);
    group->setOutline(Colors::border);
    auto* groupRow = new QHBoxLayout(group);
    groupRow->setContentsMargins(10, 7, 10, 7);
    groupRow->setSpacing(7);
    groupRow->addWidget(new Glyph(Glyph::Kind::Magnifier, 12, group));
    searchField_ = new QLineEdit(group);
    searchField_->setFrame(false);
    searchField_->setFont(Font::lpLabel());
    searchField_->setPlaceholderText(HistoryViewModel::searchPlaceholder());
    searchField_->setAccessibleName(QStringLiteral("Search history source and result text"));
    history::clearBase(*searchField_);
    groupRow->addWidget(searchField_, 1);
    clearSearch_ = new PlainRowButton(group);
    auto* clearRow = new QHBoxLayout(clearSearch_);
    clearRow->setContentsMargins(0, 0, 0, 0);
    clearRow->addWidget(new Glyph(Glyph::Kind::ClearMark, 12, clearSearch_));
    clearSearch_->setAccessibleName(QStringLiteral("Clear history search"));
    groupRow->addWidget(clearSearch_);
    // The ring goes round the whole group while the focus sits on the field inside it, so the ring
    // is told of focus changes by hand. Using the ring as context ends the connection when it is
    // deleted.
    auto* ring = new FocusRing(group, 6);
    connect(qApp, &QApplication::focusChanged, ring,
            [this, ring](QWidget*, QWidget* now) { ring->setFocused(now == searchField_); });
    connect(searchField_, &QLineEdit::textChanged, model_.get(), &HistoryViewModel::setQuery);
    // Empties the field only; the last submitted query stays as it was. The
    // button goes with the query: keys that were on it go to the field, never
    // on along the row to Clear All.
    connect(clearSearch_, &QAbstractButton::clicked, this, [this] {
        // The focus moves before the field is cleared: clear() sends an empty query to the model
        // at once, and the refresh that may follow hides this button.
        if (clearSearch_->hasFocus()) {
            searchField_->setFocus(Qt::OtherFocusReason);
        }
        searchField_->clear();
    });
    row->addWidget(group, 1);

    count_ = new KitText(QString(), Font::lpMeta(), Colors::textSecondary, toolbar);
    count_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(count_);
    clearAll_ = historyButton(QStringLiteral("Clear All"), toolbar);
    connect(clearAll_, &QAbstractButton::clicked, model_.get(), &HistoryViewModel::requestClearAll);
    row->addWidget(clearAll_);
    return toolbar;
}

QWidget* HistoryView::emptyStateWidget()
{
    auto* empty = new QWidget(this);
    auto* column = new QVBoxLayout(empty);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(10);
    column->addStretch(1);
    column->addWidget(new Glyph(Glyph::Kind::Clock, 30, empty), 0, Qt::AlignHCenter);
    auto* title = new KitText(QString(), Font::lpScreenTitle(), Colors::textSecondary, empty);
    // refreshContent() and emptyStateTexts() find the two labels by these object names and use the
    // result unchecked, so a name changed here must change there too.
    title->setObjectName(QStringLiteral("title"));
    title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    title->setWordWrap(true);
    column->addWidget(title);
    auto* detail = new KitText(QString(), Font::lpLabel(), Colors::textSecondary, empty);
    detail->setObjectName(QStringLiteral("detail"));
    detail->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    detail->setWordWrap(true);
    column->addWidget(detail);
    column->addStretch(1);
    return empty;
}

// Runs at each show, not just the first, so the model hears again when the section is hidden and
// brought back.
void HistoryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    model_->shown();
}

void HistoryView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Colors::page.resolve(*this));
    // The first frame is out: the cards still waiting follow.
    scheduleMoreCards();
}

void HistoryView::refresh()
{
    clearSearch_->setVisible(!model_->query().isEmpty());
    count_->setText(model_->countText());
    clearAll_->setVisible(model_->offersDeletion());
    clearAll_->setEnabled(model_->clearAllEnabled());
    refreshStatus();
    refreshContent();
    refreshAlerts();
}

void HistoryView::refreshStatus()
{
    // Replaced rather than updated. The click on "Retry search" may be what led here, so the old
    // widget is hidden at once but deleted later, when that button's handler has returned.
    if (status_) {
        status_->hide();
        status_->deleteLater();
        status_ = nullptr;
    }
    const auto status = model_->searchStatus();
    if (status == HistoryViewModel::SearchStatus::None) {
        return;
    }
    status_ = new QWidget(this);
    auto* outer = new QVBoxLayout(status_);
    outer->setContentsMargins(18, 0, 18, 9);
    if (status == HistoryViewModel::SearchStatus::Searching) {
        auto* row = new QHBoxLayout;
        row->setSpacing(7);
        row->addWidget(new history::SmallSpinner(status_));
        row->addWidget(new KitText(HistoryViewModel::searchingText(), Font::lpLabel(), Colors::textSecondary, status_));
        row->addStretch(1);
        outer->addLayout(row);
    } else {
        auto* box = new RoundedSurface(Colors::errorBg, 6, status_);
        box->setOutline(Colors::errorLine);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(5);
        column->addWidget(new KitText(HistoryViewModel::searchFailedText(), Font::lpLabel(), Colors::error, box));
        // A failed search without an issue still shows the box, with the guidance left blank.
        auto* guidance = new KitText(model_->searchIssue() ? model_->searchIssue()->guidance() : QString(),
                                     Font::lpLabel(), Colors::textSecondary, box);
        guidance->setWordWrap(true);
        column->addWidget(guidance);
        auto* retry = historyButton(QStringLiteral("Retry search"), box);
        connect(retry, &QAbstractButton::clicked, model_.get(), &HistoryViewModel::retrySearch);
        column->addWidget(retry, 0, Qt::AlignLeft);
        outer->addWidget(box);
    }
    statusLayout_->addWidget(status_);
    status_->show();
}

// Matches the cards to the model's entries. Cards whose entry is still shown are kept along with
// their widgets, so a refresh builds no card twice; the others go, and layOutCards() then puts the
// kept ones in order and adds those in reach.
void HistoryView::refreshContent()
{
    visible_ = model_->visibleStubs();
    std::set<Uuid> shown;
    for (const auto& stub : visible_) {
        shown.insert(stub.id);
    }
    // Cards of entries no longer shown may be running the click that led here.
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (shown.contains(it->first)) {
            ++it;
            continue;
        }
        // Taken out of the layout now rather than when deleted, or the cards below would sit one
        // index too far down for layOutCards().
        cardLayout_->removeWidget(it->second);
        it->second->hide();
        it->second->deleteLater();
        it = cards_.erase(it);
    }
    // Makes layOutCards() walk from the top again. With A, B, C laid out and B deleted, it finds A
    // at 0 and C at 1 already in place and moves nothing.
    laidOut_ = 0;
    if (rowHeight_ == 0) {
        layOutCards(1);  // the first card tells a row's height
    }
    layOutCards(rowsInReach(scroll_->verticalScrollBar()->value()));
    scroll_->setVisible(!visible_.empty());
    empty_->setVisible(visible_.empty());
    if (visible_.empty()) {
        const auto state = model_->emptyState();
        empty_->findChild<KitText*>(QStringLiteral("title"))->setText(state.title);
        empty_->findChild<KitText*>(QStringLiteral("detail"))->setText(state.detail);
    }
}

// `rows` is a total counted from the top, not a number to add. It limits building alone: cards
// that already exist are laid out past it, until the first missing one. With `rows` at 25 and the
// first 60 cards built, 60 end up laid out.
void HistoryView::layOutCards(std::size_t rows)
{
    // Hiding a card may move the focus, which lays out cards in turn.
    if (layingOut_) {
        return;
    }
    const QScopedValueRollback busy(layingOut_, true);
    std::size_t index = laidOut_;
    for (; index < visible_.size(); ++index) {
        const PromptStub& stub = visible_[index];
        auto found = cards_.find(stub.id);
        if (found == cards_.end()) {
            if (index >= rows) {
                break;
            }
            auto* card = new HistoryGroupCard(model_->store(), stub, model_->cardExpansion(stub.id),
                                              model_->cardActions(stub), cardColumn_);
            found = cards_.emplace(stub.id, card).first;
            if (rowHeight_ == 0) {
                // Measured on the header, so a first card that starts open does not inflate the
                // estimate for closed ones.
                rowHeight_ = card->header()->sizeHint().height();
            }
        }
        HistoryGroupCard* card = found->second;
        // itemAt() cannot return null here, as the space and the stretch follow the cards. If the
        // layout holds A, C and the list is A, B, C, then B is inserted at 1 and C slides to 2,
        // where it already fits.
        if (cardLayout_->itemAt(int(index))->widget() != card) {
            cardLayout_->removeWidget(card);
            cardLayout_->insertWidget(int(index), card);
        }
        card->show();
    }
    laidOut_ = index;
    // Built cards past those laid out wait with the rest, out of the layout.
    while (QWidget* waiting = cardLayout_->itemAt(int(laidOut_))->widget()) {
        cardLayout_->removeWidget(waiting);
        waiting->hide();
    }
    // Keeps the scroll bar's range near its final length. For 200 entries, 22 laid out and a row
    // height of 30, the space is 178 * 35 = 6230. An empty list gives 0, even before a row height
    // is known.
    const int waitingHeight = int(visible_.size() - laidOut_) * (rowHeight_ + kCardSpacing);
    if (waitingSpace_->sizeHint().height() != waitingHeight) {
        waitingSpace_->changeSize(0, waitingHeight, QSizePolicy::Minimum, QSizePolicy::Fixed);
        // changeSize() does not tell the layout, which would go on using the old height.
        cardLayout_->invalidate();
    }
    keepScreenReaderOrder();
}

bool HistoryView::eventFilter(QObject* watched, QEvent* event)
{
    // The viewport has its new height by the time this event arrives, so rowsInReach() can use it.
    // The event is passed on, as the scroll area needs it too.
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        viewSized_ = true;
        layOutCards(rowsInReach(scroll_->verticalScrollBar()->value()));
        // Placed before the frame that shows them.
        cardLayout_->activate();
    }
    return QWidget::eventFilter(watched, event);
}

std::size_t HistoryView::rowsInReach(int y) const
{
    if (rowHeight_ == 0 || !viewSized_) {
        return 1;  // the first card tells a row's height
    }
    // The rows the view shows from `y`, and one past them.
    const int reach = y + scroll_->viewport()->height();
    // With a row height of 30, a view 600 high and `y` at 100, the reach is 700 and 700 / 35 + 2
    // gives 22 rows. Open cards are taller, so the count then errs towards building too many.
    return std::size_t(reach / (rowHeight_ + kCardSpacing) + 2);
}

void HistoryView::scheduleMoreCards()
{
    // Makes repeated calls harmless: each paint asks for more, but one turn at most is pending,
    // and nothing is scheduled once the whole list is laid out.
    if (laidOut_ >= visible_.size() || moreCards_.isPending()) {
        return;
    }
    QPointer<HistoryView> self(this);
    moreCards_ = scheduler_.schedule(Scheduler::Duration(0), [self] {
        if (self) {
            // Works in totals: from 22 cards of 100, the turns reach 47, 72, 97 and 100 when none
            // of the rest is built yet.
            self->layOutCards(self->laidOut_ + kCardsPerTurn);
            self->scheduleMoreCards();
        }
    });
}

// A screen reader lists a column's widgets in the order they were made; a
// card made after those below it (a new entry, a search cleared) is put back
// in its place.
void HistoryView::keepScreenReaderOrder()
{
    std::size_t next = 0;
    // Counts how many laid out cards, from the top, already appear in this order among the
    // children. Other children, such as the layout itself and waiting cards, are passed over.
    for (QObject* child : cardColumn_->children()) {
        if (next == laidOut_) {
            return;
        }
        if (child == cardLayout_->itemAt(int(next))->widget()) {
            ++next;
        }
    }
    // raise() moves a child to the end of its parent's list, so raising the rest in turn puts them
    // in order. For cards A, N, B made as A, B, N, the scan matches A and N, and raising B gives
    // A, N, B.
    for (std::size_t index = next; index < laidOut_; ++index) {
        cardLayout_->itemAt(int(index))->widget()->raise();
    }
}

// Brings the one alert into line with the model: closes it when its question is no longer pending,
// and opens one when a question is pending and no alert is up. If both questions are pending,
// clearing all is asked first.
void HistoryView::refreshAlerts()
{
    const bool wantsClearAll = model_->isConfirmingClearAll();
    const bool wantsDelete = model_->pendingDeleteID().has_value();
    if (alert_ && ((alertIsClearAll_ && !wantsClearAll) || (!alertIsClearAll_ && !wantsDelete))) {
        // Cut before close(), which would otherwise come back through `finished` as a dismissal.
        // Deletion waits because a click in this same alert may still be running further up the
        // stack.
        alert_->disconnect(this);
        alert_->close();
        alert_->deleteLater();
        alert_ = nullptr;
    }
    if (alert_ || (!wantsClearAll && !wantsDelete)) {
        return;
    }
    alertIsClearAll_ = wantsClearAll;
    alert_ = new QMessageBox(this);
    centreOnOwnerWhenShown(*alert_);
    ScrivletTheme::followOwnersLook(*alert_, *this);
    alert_->setTextFormat(Qt::PlainText);
    alert_->setIcon(QMessageBox::Warning);
    if (alertIsClearAll_) {
        alert_->setWindowTitle(QStringLiteral("Clear all history?"));
        alert_->setText(QStringLiteral("Clear all history?"));
        setPlainInformativeText(*alert_, QStringLiteral("This permanently removes every history source and response. Saved "
                                                  "prompts remain available separately."));
        alert_->addButton(QStringLiteral("Clear All"), QMessageBox::DestructiveRole);
    } else {
        alert_->setWindowTitle(QStringLiteral("Delete this history entry?"));
        alert_->setText(QStringLiteral("Delete this history entry?"));
        setPlainInformativeText(*alert_, QStringLiteral("This permanently removes this source and its responses."));
        alert_->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    }
    QPushButton* cancel = alert_->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Return on a freshly opened alert and Escape both lead to Cancel, so neither removes anything
    // by accident.
    alert_->setDefaultButton(cancel);
    alert_->setEscapeButton(cancel);
    // Qt emits buttonClicked before finished, so a confirmation reaches the model ahead of the
    // dismissal that closing the alert can bring.
    connect(alert_, &QMessageBox::buttonClicked, this, [this](QAbstractButton* button) {
        const bool destructive = alert_ && alert_->buttonRole(button) == QMessageBox::DestructiveRole;
        if (alertIsClearAll_) {
            destructive ? model_->confirmClearAll() : model_->dismissClearAll();
        } else {
            destructive ? model_->confirmDelete() : model_->dismissDelete();
        }
    });
    // Any other way the alert closes is a dismissal.
    connect(alert_, &QDialog::finished, this, [this] {
        alertIsClearAll_ ? model_->dismissClearAll() : model_->dismissDelete();
    });
    // Returns at once instead of waiting for an answer; the two handlers above carry the result.
    alert_->open();
}

QAbstractButton* HistoryView::clearSearchButton() const
{
    // Asks whether the button would show if the view did, so the answer is right even before the
    // window opens.
    return clearSearch_->isVisibleTo(this) ? clearSearch_ : nullptr;
}

QMessageBox* HistoryView::alert() const
{
    return alert_;
}

QString HistoryView::statusText() const
{
    if (!status_) {
        return {};
    }
    // Returns in its first pass: the first text made is the searching line or the failure's
    // heading, and the guidance comes after it.
    for (auto* text : status_->findChildren<KitText*>()) {
        return text->text();
    }
    return {};
}

StyledButton* HistoryView::retrySearchButton() const
{
    // The search status holds a StyledButton just in its failed form, so a running search gives
    // null here.
    return status_ ? status_->findChild<StyledButton*>() : nullptr;
}

QStringList HistoryView::emptyStateTexts() const
{
    if (!empty_->isVisibleTo(this)) {
        return {};
    }
    return {empty_->findChild<KitText*>(QStringLiteral("title"))->text(),
            empty_->findChild<KitText*>(QStringLiteral("detail"))->text()};
}

// Reads the layout rather than `cards_`, which is sorted by id and also holds waiting cards. The
// space and the stretch have no widget and drop out in the cast.
std::vector<HistoryGroupCard*> HistoryView::cards() const
{
    std::vector<HistoryGroupCard*> ordered;
    for (int index = 0; index < cardLayout_->count(); ++index) {
        if (auto* card = qobject_cast<HistoryGroupCard*>(cardLayout_->itemAt(index)->widget())) {
            if (!card->isHidden()) {
                ordered.push_back(card);
            }
        }
    }
    return ordered;
}

} // namespace scrivlet
