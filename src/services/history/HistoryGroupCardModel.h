#pragma once

#include "models/history/HistoryModels.h"
#include "stores/HistoryStore.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace scrivlet {

// What a history entry's card can ask of whoever shows it. An empty optional
// action means the host offers none and the card leaves its control out.
struct HistoryGroupCardActions {
    std::function<void()> onUseAsInput;
    std::function<void(const PromptStub&, const StubResponse&)> onSaveResponse;  // optional
    std::function<void()> onRunAgain;                                            // optional
    std::function<void(const PromptStub&, const std::vector<StubResponse>&)> onCompareResponses;  // optional
    std::function<void()> onDelete;
};

// Whether the card is open, owned by the host.
struct HistoryCardExpansion {
    std::function<bool()> get;
    std::function<void(bool)> set;
};

// The state and wording of one history entry's card. Reads the entry's
// responses and load state live from the store and changes the store only by
// loading, retrying and renaming; everything else goes to the host's actions.
// Main thread only.
class HistoryGroupCardModel final : public QObject {
    Q_OBJECT

public:
    enum class StatusBlock {
        Loading,      // idle or loading: a spinner and "Loading responses…"
        NoResponses,  // loaded, nothing recorded
        None,         // loaded with responses
        Failed,       // the load failed: the error box with "Retry responses"
    };

    struct Line {
        QString text;
        bool primary = false;  // in the primary colour and selectable, else secondary
        bool operator==(const Line&) const = default;
    };

    HistoryGroupCardModel(HistoryStore& store, PromptStub stub, HistoryCardExpansion expansion,
                          HistoryGroupCardActions actions, QObject* parent = nullptr);

    const PromptStub& stub() const { return stub_; }
    const HistoryGroupCardActions& actions() const { return actions_; }
    HistoryStore* store() const { return store_; }

    // ---- open and closed ----

    bool isExpanded() const;
    // The card has been shown for the first time: takes the stored name into
    // the field and asks for the responses when it is open.
    void shown();
    // The header: flips the host's flag, asking for the responses on opening.
    void toggleExpanded();

    // ---- responses ----

    const std::vector<StubResponse>& responses() const;
    HistoryStore::ResponseLoadState loadState() const;
    StatusBlock statusBlock() const;
    // The issue of a failed load.
    std::optional<StorageIssue> loadIssue() const;
    // While saved responses are not loaded, those held in memory show under a note.
    bool showsCachedNote() const;
    // "2+ runs", "0 runs", "0 runs · 1 left out"; none while nothing is
    // loaded or held.
    std::optional<QString> runsBadge() const;
    // The line of a loaded entry without responses: none recorded, or those
    // left out as too large to read.
    QString noResponsesLine() const;
    void retryResponses();

    qsizetype completeCount() const;
    bool diffEnabled() const { return completeCount() >= 2; }
    void compareResponses();

    bool isResponseExpanded(const Uuid& responseID) const { return expandedResponseIDs_.contains(responseID); }
    void toggleResponse(const Uuid& responseID);
    bool isKept(const StubResponse& response) const;
    // Only with a host action and a displayed text that is not empty.
    bool offersSave(const StubResponse& response) const;
    void saveResponse(const StubResponse& response);

    // ---- the entry's details ----

    Line instructionLine() const;
    Line nudgeLine() const;
    QString headerAccessibility() const;
    QString rowAccessibility(const StubResponse& response) const;

    // ---- the display name ----

    const QString& displayNameDraft() const { return displayNameDraft_; }
    void setDisplayNameDraft(const QString& text);
    void commitDisplayName();

    // ---- wording shared with the rows ----

    // The error text when present, else the text.
    static const QString& displayedText(const StubResponse& response);
    // Pieces between whitespace (line breaks included).
    static qsizetype wordCount(const QString& text);
    // "CLI: … · requested: … · reported: …", or the legacy note.
    static Line attributionLine(const StubResponse& response);
    // "12 words · 1.2s"
    static QString wordLine(const StubResponse& response);

    static QString loadingText() { return QStringLiteral("Loading responses\u2026"); }
    static QString noResponsesText() { return QStringLiteral("No responses yet."); }
    static QString failedText() { return QStringLiteral("Responses could not be loaded."); }
    static QString cachedNote()
    {
        return QStringLiteral("Showing cached session responses while saved responses are loading or unavailable.");
    }

Q_SIGNALS:
    // Anything the card draws changed: responses, load state, open rows, the stub.
    void changed();
    void displayNameDraftChanged();

private:
    void followStore();
    void followResponses();
    void takeStoredName();

    QPointer<HistoryStore> store_;
    PromptStub stub_;
    HistoryCardExpansion expansion_;
    HistoryGroupCardActions actions_;
    QString displayNameDraft_;
    std::set<Uuid> expandedResponseIDs_;
    std::vector<Uuid> responseIDs_;
};

} // namespace scrivlet
