#pragma once

#include "foundation/Clock.h"
#include "foundation/Uuid.h"
#include "models/prompts/RecipeModels.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace scrivlet {

class RecipeStore;
class SettingsWindowState;

// The Saved Prompts section of Settings: a read-mostly view of the saved
// prompt library, filtered by name, favourites first, each row with its slot
// pins and its last update. Its one change is the favourite star; the rest
// belongs to the library, which the section opens through the shell. The
// slot-binding load is fenced by the window's token, so only the newest read
// counts and a read still running when the window goes is dropped.
class SavedPromptsSectionState final : public QObject {
    Q_OBJECT

public:
    struct Inputs {
        // Shows the saved prompt library; none hides the buttons that would.
        std::function<void()> onOpenSavedLibrary;
        const Clock* clock = &Clock::live();
    };

    enum class Body {
        Unavailable,  // no library at all
        Loading,      // the library's first list is not in yet
        Empty,        // nothing kept by the filter
        Rows,
    };

    struct Row {
        Uuid id;
        QString name;
        bool isFavorite = false;
        QString favoriteLabel;  // what the star button says it does
        QString pins;
        bool hasPins = false;  // the pins line lists slots rather than a notice
        QString updated;
        bool operator==(const Row&) const = default;
    };

    static inline const QString kNotAccepted = QStringLiteral(
        "The favorite change was not accepted. Wait for pending work or review saved prompt storage guidance.");
    static inline const QString kNotSaved =
        QStringLiteral("The favorite change was not saved. Review saved prompt storage guidance.");
    static inline const QString kBindingsFailed = QStringLiteral(
        "Slot assignments could not be refreshed. Retained assignments may be stale. Review saved prompt storage "
        "guidance.");
    static inline const QString kBindingsRefused = QStringLiteral(
        "Slot assignments are unavailable or another read is pending. Retry when the library is ready.");
    static inline const QString kLoading = QStringLiteral("Loading saved prompt metadata\u2026");
    static inline const QString kUnpinned = QStringLiteral("Unpinned");
    static inline const QString kPinsNotLoaded = QStringLiteral("Slot assignments not loaded");

    SavedPromptsSectionState(SettingsWindowState& window, Inputs inputs, QObject* parent = nullptr);

    RecipeStore* store() const;
    bool canOpenLibrary() const { return bool(inputs_.onOpenSavedLibrary); }
    void openLibrary();

    const QString& query() const { return query_; }
    void setQuery(const QString& query);

    Body body() const;
    // While the first list is not in: the store's guidance, else the loading text.
    QString loadingText() const;
    // The placeholder's title when nothing is kept.
    QString emptyTitle() const;
    // Below it: where to save one, or that none can be saved here.
    QString emptyDetail() const;
    // The banner's sentence while the library is read from a data folder
    // that cannot be written: that folder, and what lets Scrivlet write there.
    std::optional<QString> storageGuidance() const;
    // The kept saved prompts in display order.
    std::vector<Row> rows() const;
    // Stars act only while the library can save.
    bool canToggleFavorites() const;

    const std::optional<QString>& favoriteFeedback() const { return favoriteFeedback_; }
    const std::vector<RecipeSlotBinding>& recipeBindings() const { return recipeBindings_; }
    const std::optional<QString>& recipeBindingsFeedback() const { return recipeBindingsFeedback_; }
    bool recipeBindingsLoading() const { return recipeBindingsLoading_; }
    bool recipeBindingsLoaded() const { return recipeBindingsLoaded_; }

    void toggleFavorite(const Uuid& id);
    void loadRecipeBindings();
    // The section came on screen (true) or left it (false). Each arrival
    // reloads the slot bindings, and so does every change of the library's
    // list while it is on screen.
    void setShown(bool shown);

    // The filter: the name contains the query, ignoring case; an empty query keeps all.
    static bool keeps(const Recipe& recipe, const QString& query);
    // Favourites first, then the newest update, then the identifier's text.
    static bool precedes(const Recipe& first, const Recipe& second);
    // One row's pins, "0 · revision 1A2B3C4D  B · revision …" in slot order,
    // or the notice when it has none.
    static QString pinLine(const Uuid& recipeID, const std::vector<RecipeSlotBinding>& bindings, bool loaded);

Q_SIGNALS:
    void changed();

private:
    template <typename T>
    void assign(T& field, T value);

    SettingsWindowState& window_;
    Inputs inputs_;
    QPointer<RecipeStore> store_;
    QString query_;
    std::optional<QString> favoriteFeedback_;
    std::vector<RecipeSlotBinding> recipeBindings_;
    std::optional<QString> recipeBindingsFeedback_;
    bool recipeBindingsLoading_ = false;
    bool recipeBindingsLoaded_ = false;
    bool shown_ = false;
};

} // namespace scrivlet
