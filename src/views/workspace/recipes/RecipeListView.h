#pragma once

#include "services/workspace/recipes/RecipesScreenPresentation.h"

#include <QListView>

#include <functional>
#include <optional>

namespace scrivlet {

class RecipeListModel;

// The current page of saved prompts: one row per recipe, its name with a
// star or document symbol over its creation line. The rows are drawn by a
// delegate, so only those in view are painted; the selection follows the
// library's and a choice goes to `onChoose`, never a choice of nothing.
class RecipeListView final : public QListView {
    Q_OBJECT

public:
    static constexpr int kHeight = 350;

    explicit RecipeListView(std::function<void(const Uuid&)> onChoose, QWidget* parent = nullptr);
    ~RecipeListView() override;

    // Shows these rows with this one selected; the same rows change nothing.
    void show(const QList<RecipesScreenPresentation::ListRow>& rows, const std::optional<Uuid>& selectedID);
    const QList<RecipesScreenPresentation::ListRow>& rows() const;
    // The row's frame in the viewport.
    QRect rowRect(qsizetype row) const;
    // The row's creation line as painted at the list's width, its two lines
    // joined by a line break where it takes two.
    QString shownDetail(qsizetype row) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void choose(const QModelIndex& index);

    RecipeListModel* model_;
    std::function<void(const Uuid&)> onChoose_;
    bool showing_ = false;
};

} // namespace scrivlet
