#pragma once

#include "foundation/Scheduler.h"
#include "services/history/HistoryGroupCardModel.h"
#include "stores/HistoryStore.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace scrivlet {

// What the History section hands to the rest of the application. The
// application fills them in; an empty optional one leaves its control out.
struct HistoryViewActions {
    // Open the palette's editor with the entry's source, instruction and nudge.
    std::function<void(const PromptStub&)> onUseAsInput;
    // Open the Workspace's save-prompt form for one response.
    std::function<void(const PromptStub&, const StubResponse&)> onSaveResponse;  // optional
    // Open Compare composed with the entry's source, instruction and nudge.
    std::function<void(const PromptStub&)> onRunAgain;  // optional
    // Show the entry's responses as Compare columns.
    std::function<void(const PromptStub&, const std::vector<StubResponse>&)> onCompareResponses;  // optional
};

// The History section's state: the search field and its debounced search,
// the list it shows, the count, the status line, the empty state, which
// entries are open and the two destructive confirmations. Every read and
// write of history goes through the store. Main thread only.
class HistoryViewModel final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kSearchDebounce{180};

    enum class SearchStatus {
        None,       // no query, or its search has loaded
        Searching,  // not yet sent, or running: the earlier matches stay
        Failed,     // the box with the store's guidance and "Retry search"
    };

    struct EmptyState {
        QString title;
        QString detail;
        bool operator==(const EmptyState&) const = default;
    };

    HistoryViewModel(HistoryStore& store, Scheduler& scheduler, HistoryViewActions actions,
                     QObject* parent = nullptr);
    ~HistoryViewModel() override;

    HistoryStore& store() const { return *store_; }

    // ---- search ----

    const QString& query() const { return query_; }
    // The field's text; a search follows 180 ms after the last change.
    void setQuery(const QString& query);
    // The view came on screen: a pending query is searched after the debounce.
    void shown();
    const QString& submittedQuery() const { return submittedQuery_; }
    void retrySearch();
    SearchStatus searchStatus() const;
    std::optional<StorageIssue> searchIssue() const;

    // ---- the list ----

    // All entries for an empty field, else the entries among the last
    // accepted matches, in the history's order.
    std::vector<PromptStub> visibleStubs() const;
    // "3 prompts"; not made singular.
    QString countText() const;
    // The empty state's texts; meaningful while visibleStubs() is empty.
    EmptyState emptyState() const;

    bool isExpanded(const Uuid& id) const { return expandedIDs_.contains(id); }
    void setExpanded(const Uuid& id, bool expanded);
    const std::set<Uuid>& expandedIDs() const { return expandedIDs_; }

    // What the card of `stub` gets.
    HistoryCardExpansion cardExpansion(const Uuid& id);
    HistoryGroupCardActions cardActions(const PromptStub& stub);

    // ---- confirmations ----

    // Whether entries can be deleted at all: not while the history is a copy
    // of a file that cannot be written, where they would come back at the
    // next start. Neither deletion is offered then, nor done when asked.
    bool offersDeletion() const;
    // The whole history, whatever the search shows.
    bool clearAllEnabled() const;
    void requestClearAll();
    bool isConfirmingClearAll() const { return confirmClearAll_; }
    // "Clear All" in the alert.
    void confirmClearAll();
    // "Cancel" or any other dismissal.
    void dismissClearAll();

    const std::optional<Uuid>& pendingDeleteID() const { return pendingDeleteID_; }
    void requestDelete(const Uuid& id);
    // "Delete" in the alert.
    void confirmDelete();
    // "Cancel" or any other dismissal.
    void dismissDelete();

    static QString searchPlaceholder() { return QStringLiteral("Search prompts and results\u2026"); }
    static QString searchingText()
    {
        return QStringLiteral("Searching history\u2026 Previous matches remain visible.");
    }
    static QString searchFailedText()
    {
        return QStringLiteral("History search could not be completed. Previous matches remain visible.");
    }

Q_SIGNALS:
    // Anything the screen shows changed.
    void changed();
    // Only the set of open entries changed.
    void expansionChanged();

private:
    void submit();
    void followStubs();

    QPointer<HistoryStore> store_;
    Scheduler& scheduler_;
    HistoryViewActions actions_;
    QString query_;
    QString submittedQuery_;
    std::set<Uuid> expandedIDs_;
    bool confirmClearAll_ = false;
    std::optional<Uuid> pendingDeleteID_;
    Scheduler::Handle debounce_;
};

} // namespace scrivlet
