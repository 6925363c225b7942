#include "views/workspace/recipes/RecipeListView.h"

#include "components/FocusRing.h"

#include "components/KitPainting.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "views/workspace/WorkspaceSymbols.h"

#include <QAbstractListModel>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

namespace scrivlet {

using ListRow = RecipesScreenPresentation::ListRow;

// The rows of the list, as the presentation words them.
class RecipeListModel final : public QAbstractListModel {
public:
    static constexpr int kCreatedRole = Qt::UserRole + 1;
    static constexpr int kFavoriteRole = Qt::UserRole + 2;
    static constexpr int kShortIDRole = Qt::UserRole + 3;

    using QAbstractListModel::QAbstractListModel;

    const QList<ListRow>& rows() const { return rows_; }

    bool setRows(const QList<ListRow>& rows)
    {
        if (rows == rows_) {
            return false;
        }
        beginResetModel();
        rows_ = rows;
        endResetModel();
        return true;
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rows_.size()) {
            return {};
        }
        const ListRow& row = rows_.at(index.row());
        switch (role) {
        case Qt::DisplayRole: return row.name;
        case Qt::AccessibleTextRole: return row.accessibilityLabel;
        case kCreatedRole: return row.created;
        case kShortIDRole: return row.shortID;
        case kFavoriteRole: return row.isFavorite;
        default: return {};
        }
    }

private:
    QList<ListRow> rows_;
};

namespace {

namespace ListColors = ScrivletWorkspaceTheme::Colors;
namespace ListFonts = ScrivletWorkspaceTheme::Fonts;

constexpr int kRowPadX = 8;
constexpr int kRowPadY = 6;
constexpr int kLineGap = 3;
constexpr int kSymbolSide = 13;
constexpr int kSymbolGap = 6;

// The creation line as it fits `width`: on one line where it fits, else
// broken before the separator of the short id, so that the date and its
// time and the id, which tells same-named prompts apart, stay whole, and the
// second line says what it follows on from. Only a column too narrow for
// even the date cuts it.
QString recipeDetailAsShown(const QString& created, const QString& shortID, int width)
{
    const QFontMetrics metrics(ListFonts::caption());
    const QString idPart = QStringLiteral("\u00B7 ") + shortID;
    const QString whole = created + u' ' + idPart;
    if (metrics.horizontalAdvance(whole) <= width) {
        return whole;
    }
    return metrics.elidedText(created, Qt::ElideRight, width) + u'\n'
        + metrics.elidedText(idPart, Qt::ElideLeft, width);
}

// The room a row gives its creation line.
int recipeDetailWidth(const QRect& rowRect)
{
    return rowRect.width() - 2 * kRowPadX;
}

// A row's width in `list`: rows of a list of one column span its viewport.
int recipeRowWidth(const QWidget* list)
{
    const auto* view = qobject_cast<const QAbstractItemView*>(list);
    return view ? std::max(view->viewport()->width(), 200) : 200;
}

// One row: the symbol and the name on one line cut with "…" when the column
// is too narrow, then the creation line, on two lines where one does not
// hold it. Plain text only.
class RecipeRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static int rowHeight(int detailLines)
    {
        return QFontMetrics(ListFonts::labelLarge()).height() + kLineGap
            + detailLines * QFontMetrics(ListFonts::caption()).height() + 2 * kRowPadY;
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QString detail = recipeDetailAsShown(index.data(RecipeListModel::kCreatedRole).toString(),
                                                   index.data(RecipeListModel::kShortIDRole).toString(),
                                                   recipeRowWidth(option.widget) - 2 * kRowPadX);
        return {200, rowHeight(static_cast<int>(detail.count(u'\n')) + 1)};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QWidget& owner = *option.widget;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect frame = option.rect.adjusted(0, 1, 0, -1);
        if (option.state & QStyle::State_Selected) {
            kit::paintSelectedRow(*painter, frame, 5, ScrivletTheme::appearanceOf(owner));
            painter->setPen(Qt::NoPen);
            painter->setBrush(ListColors::accentInk.resolve(owner));
            painter->drawRoundedRect(QRectF(frame.left(), frame.top() + 6, 2.5, frame.height() - 12), 1.2, 1.2);
        } else if (option.state & QStyle::State_MouseOver) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(ListColors::depth.resolve(owner));
            painter->drawRoundedRect(frame, 5, 5);
        }
        const QRect inner = option.rect.adjusted(kRowPadX, kRowPadY, -kRowPadX, -kRowPadY);
        const QFontMetrics nameMetrics(ListFonts::labelLarge());
        const QRect nameLine(inner.left(), inner.top(), inner.width(), nameMetrics.height());
        const bool favorite = index.data(RecipeListModel::kFavoriteRole).toBool();
        const QColor text = ListColors::fg1.resolve(owner);
        drawWorkspaceSymbol(*painter, favorite ? QStringLiteral("star.fill") : QStringLiteral("doc.text"),
                            QRectF(nameLine.left(), nameLine.center().y() - kSymbolSide / 2.0, kSymbolSide, kSymbolSide),
                            favorite ? ListColors::accentInk.resolve(owner) : ListColors::fg2.resolve(owner));
        const QRect nameRect = nameLine.adjusted(kSymbolSide + kSymbolGap, 0, 0, 0);
        painter->setFont(ListFonts::labelLarge());
        painter->setPen(text);
        painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, nameRect.width()));
        const QFontMetrics captionMetrics(ListFonts::caption());
        const QString detail = recipeDetailAsShown(index.data(RecipeListModel::kCreatedRole).toString(),
                                                   index.data(RecipeListModel::kShortIDRole).toString(),
                                                   recipeDetailWidth(option.rect));
        painter->setFont(ListFonts::caption());
        painter->setPen(ListColors::fg2.resolve(owner));
        int top = nameLine.bottom() + 1 + kLineGap;
        for (const QString& line : detail.split(u'\n')) {
            painter->drawText(QRect(inner.left(), top, inner.width(), captionMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
            top += captionMetrics.height();
        }
        painter->restore();
    }
};

} // namespace

RecipeListView::RecipeListView(std::function<void(const Uuid&)> onChoose, QWidget* parent)
    : QListView(parent), model_(new RecipeListModel(this)), onChoose_(std::move(onChoose))
{
    setObjectName(QStringLiteral("recipeList"));
    setAccessibleName(QStringLiteral("Saved prompts"));
    setModel(model_);
    setItemDelegate(new RecipeRowDelegate(this));
    // A row whose creation line takes two lines is taller; a new width lays
    // the rows out again.
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    // No scroll background of its own: the screen shows through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setFixedHeight(kHeight);
    rizidezaFocusRing(this, 6);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { choose(current); });
    // A row selected without moving the current one (a screen reader's
    // selection) is chosen as a click chooses it, so the list and the detail
    // beside it never disagree.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList selected = selectionModel()->selectedIndexes();
        if (!showing_ && selected.size() == 1 && selected.front() != currentIndex()) {
            selectionModel()->setCurrentIndex(selected.front(), QItemSelectionModel::NoUpdate);
        }
    });
}

RecipeListView::~RecipeListView() = default;

const QList<ListRow>& RecipeListView::rows() const
{
    return model_->rows();
}

QRect RecipeListView::rowRect(qsizetype row) const
{
    return visualRect(model_->index(static_cast<int>(row)));
}

QString RecipeListView::shownDetail(qsizetype row) const
{
    const ListRow& shown = model_->rows().at(row);
    return recipeDetailAsShown(shown.created, shown.shortID, recipeDetailWidth(rowRect(row)));
}

void RecipeListView::show(const QList<ListRow>& rows, const std::optional<Uuid>& selectedID)
{
    showing_ = true;
    const int scrolled = verticalScrollBar()->value();
    // The same entries, renamed, made favourites or in another order.
    const bool samePage = std::is_permutation(model_->rows().begin(), model_->rows().end(), rows.begin(), rows.end(),
                                              [](const ListRow& a, const ListRow& b) { return a.id == b.id; });
    const bool changed = model_->setRows(rows);
    if (changed) {
        if (samePage) {
            // The list stays where the user left it.
            executeDelayedItemsLayout();
            verticalScrollBar()->setValue(scrolled);
        } else {
            // A new search or page starts at its top.
            scrollToTop();
        }
    }
    int selectedRow = -1;
    if (selectedID) {
        for (qsizetype row = 0; row < rows.size(); ++row) {
            if (rows.at(row).id == *selectedID) {
                selectedRow = static_cast<int>(row);
                break;
            }
        }
    }
    const QModelIndex index = model_->index(selectedRow);
    if (selectedRow < 0) {
        selectionModel()->clear();
    } else if (currentIndex() != index || !selectionModel()->isSelected(index)) {
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
    // An entry that moved stays in view.
    if (changed && samePage && selectedRow >= 0) {
        scrollTo(index, QAbstractItemView::EnsureVisible);
    }
    showing_ = false;
}

void RecipeListView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // A row's height follows the width its creation line has (a scroll bar
    // that comes or goes changes it); the list lays its rows out again only
    // when its height changes.
    if (event->size().width() != event->oldSize().width()) {
        scheduleDelayedItemsLayout();
    }
}

void RecipeListView::mousePressEvent(QMouseEvent* event)
{
    // A click in the empty space under the rows keeps the selection.
    if (!indexAt(event->position().toPoint()).isValid()) {
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void RecipeListView::choose(const QModelIndex& index)
{
    // Only the user's choices; a selection of nothing is no choice.
    if (showing_ || !index.isValid() || index.row() >= model_->rows().size()) {
        return;
    }
    if (onChoose_) {
        onChoose_(model_->rows().at(index.row()).id);
    }
}

} // namespace scrivlet
