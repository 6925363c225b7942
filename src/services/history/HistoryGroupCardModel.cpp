/*
 * Turns one history entry into what its card shows: flags, a load status, labels and guarded
 * actions. The model holds its own copy of the stub, while responses and load state are looked up
 * in the store by the stub's id on each read. Store signals arrive through followStore and
 * followResponses, which bring the copied stub, the name draft and the set of open rows up to date
 * before changed() tells the view to read again. Once the store is gone, reads fall back to empty
 * or idle values and store requests do nothing.
 */
#include "services/history/HistoryGroupCardModel.h"

#include "models/history/HistoryResponsePresentation.h"

#include <algorithm>
#include <utility>

namespace scrivlet {

HistoryGroupCardModel::HistoryGroupCardModel(HistoryStore& store, PromptStub stub, HistoryCardExpansion expansion,
                                             HistoryGroupCardActions actions, QObject* parent)
    : QObject(parent),
      store_(&store),
      stub_(std::move(stub)),
      expansion_(std::move(expansion)),
      actions_(std::move(actions))
{
    // These ids are the baseline followResponses compares the next list with. The name draft is
    // not filled here; it stays empty until shown() or a stored rename sets it.
    responseIDs_.reserve(responses().size());
    for (const auto& response : responses()) {
        responseIDs_.push_back(response.id);
    }
    connect(&store, &HistoryStore::stubsChanged, this, &HistoryGroupCardModel::followStore);
    connect(&store, &HistoryStore::responsesChanged, this, &HistoryGroupCardModel::followResponses);
    // Nothing in this class is derived from the load state, so the signal is passed straight on.
    connect(&store, &HistoryStore::responseLoadStatesChanged, this, &HistoryGroupCardModel::changed);
}

bool HistoryGroupCardModel::isExpanded() const
{
    // Without a getter the card counts as closed, so nothing is loaded for it.
    return expansion_.get && expansion_.get();
}

void HistoryGroupCardModel::shown()
{
    takeStoredName();
    if (isExpanded() && store_) {
        store_->loadResponses(stub_.id);
    }
}

void HistoryGroupCardModel::toggleExpanded()
{
    // The host owns the flag, so it is read again after the set. A host without a setter, or one
    // that keeps the card closed, causes no load.
    const bool open = !isExpanded();
    if (expansion_.set) {
        expansion_.set(open);
    }
    // Closing asks nothing: a load in progress keeps going for the next opening.
    if (open && isExpanded() && store_) {
        store_->loadResponses(stub_.id);
    }
    Q_EMIT changed();
}

const std::vector<StubResponse>& HistoryGroupCardModel::responses() const
{
    // The result is a reference, so the empty case needs a vector that outlives the call. In the
    // other case it refers to the store's own list, so don't hold it across a store change.
    static const std::vector<StubResponse> none;
    if (!store_) {
        return none;
    }
    const auto found = store_->responses().find(stub_.id);
    return found == store_->responses().end() ? none : found->second;
}

HistoryStore::ResponseLoadState HistoryGroupCardModel::loadState() const
{
    if (!store_) {
        return HistoryStore::ResponseLoadState::idle();
    }
    const auto found = store_->responseLoadStates().find(stub_.id);
    // An entry the store has no state for counts as idle, which statusBlock shows as loading.
    return found == store_->responseLoadStates().end() ? HistoryStore::ResponseLoadState::idle() : found->second;
}

HistoryGroupCardModel::StatusBlock HistoryGroupCardModel::statusBlock() const
{
    using Kind = HistoryStore::ResponseLoadState::Kind;
    switch (loadState().kind()) {
    case Kind::Idle:
    case Kind::Loading:
        return StatusBlock::Loading;
    case Kind::Loaded:
        return responses().empty() ? StatusBlock::NoResponses : StatusBlock::None;
    case Kind::Failed:
        return StatusBlock::Failed;
    }
    // Reached only by a kind outside the cases above.
    return StatusBlock::Loading;
}

std::optional<StorageIssue> HistoryGroupCardModel::loadIssue() const
{
    return loadState().issue();
}

bool HistoryGroupCardModel::showsCachedNote() const
{
    // Applies to idle, loading and failed alike, as long as at least one response is held. A
    // failed load can therefore show the error box and this note together.
    return !responses().empty() && loadState().kind() != HistoryStore::ResponseLoadState::Kind::Loaded;
}

std::optional<QString> HistoryGroupCardModel::runsBadge() const
{
    // The plus sign says that the count may not be final: two responses held during a load read
    // "2+ runs", and "2 runs" once loaded. With nothing held and nothing loaded there is no badge,
    // as "0+ runs" would say nothing.
    const bool loaded = loadState().kind() == HistoryStore::ResponseLoadState::Kind::Loaded;
    if (!loaded && responses().empty()) {
        return std::nullopt;
    }
    QString badge = QString::number(responses().size()) + (loaded ? QString() : QStringLiteral("+")) +
                    QStringLiteral(" runs");
    if (const std::size_t leftOut = store_ ? store_->leftOutResponseCount(stub_.id) : 0; leftOut > 0) {
        badge += QStringLiteral(" \u00b7 %1 left out").arg(leftOut);
    }
    return badge;
}

QString HistoryGroupCardModel::noResponsesLine() const
{
    const std::size_t leftOut = store_ ? store_->leftOutResponseCount(stub_.id) : 0;
    // The left-out wording is only for an empty list. When some responses are listed, the left-out
    // count shows in runsBadge instead.
    if (leftOut == 0 || !responses().empty()) {
        return noResponsesText();
    }
    return leftOut == 1 ? QStringLiteral("No responses shown: 1 was left out as too large to read.")
                        : QStringLiteral("No responses shown: %1 were left out as too large to read.").arg(leftOut);
}

void HistoryGroupCardModel::retryResponses()
{
    if (store_) {
        store_->retryResponses(stub_.id);
    }
}

qsizetype HistoryGroupCardModel::completeCount() const
{
    return std::ranges::count_if(responses(), &HistoryResponsePresentation::isComplete);
}

void HistoryGroupCardModel::compareResponses()
{
    // The check is repeated here, so a call with fewer than two complete responses does nothing.
    if (actions_.onCompareResponses && diffEnabled()) {
        // Every response goes, complete or not.
        actions_.onCompareResponses(stub_, responses());
    }
}

void HistoryGroupCardModel::toggleResponse(const Uuid& responseID)
{
    // erase returns how many ids it removed; zero means the row was closed, so it is opened.
    if (!expandedResponseIDs_.erase(responseID)) {
        expandedResponseIDs_.insert(responseID);
    }
    Q_EMIT changed();
}

bool HistoryGroupCardModel::isKept(const StubResponse& response) const
{
    return stub_.paletteMetadata && stub_.paletteMetadata->keptResponseID == response.id;
}

bool HistoryGroupCardModel::offersSave(const StubResponse& response) const
{
    // Follows the displayed text, not the response's own: a response with an error is judged by
    // the error text, even when it also has text.
    return bool(actions_.onSaveResponse) && !displayedText(response).isEmpty();
}

void HistoryGroupCardModel::saveResponse(const StubResponse& response)
{
    if (offersSave(response)) {
        actions_.onSaveResponse(stub_, response);
    }
}

HistoryGroupCardModel::Line HistoryGroupCardModel::instructionLine() const
{
    const auto& metadata = stub_.paletteMetadata;
    // Missing metadata and metadata without an instruction name read the same.
    return {QStringLiteral("Instruction: ") +
                (metadata && metadata->instructionName ? *metadata->instructionName : QStringLiteral("Unknown")),
            false};
}

HistoryGroupCardModel::Line HistoryGroupCardModel::nudgeLine() const
{
    const auto& metadata = stub_.paletteMetadata;
    // Without metadata it is not known whether a nudge was given, which differs from metadata that
    // records none or an empty one ("No nudge").
    if (!metadata) {
        return {QStringLiteral("Nudge: Unknown"), false};
    }
    // Not trimmed: a nudge of blanks was given and is shown.
    if (metadata->nudge && !metadata->nudge->isEmpty()) {
        return {QStringLiteral("Nudge: ") + *metadata->nudge, true};
    }
    return {QStringLiteral("No nudge"), false};
}

QString HistoryGroupCardModel::headerAccessibility() const
{
    return (isExpanded() ? QStringLiteral("Collapse") : QStringLiteral("Expand")) +
           QStringLiteral(" history entry: ") + stub_.listLabel();
}

QString HistoryGroupCardModel::rowAccessibility(const StubResponse& response) const
{
    return (isResponseExpanded(response.id) ? QStringLiteral("Collapse") : QStringLiteral("Expand")) +
           QLatin1Char(' ') + HistoryResponsePresentation::modelLabel(response) + QStringLiteral(" response, ") +
           HistoryResponsePresentation::stateLabel(response) +
           (isKept(response) ? QStringLiteral(", kept") : QString());
}

void HistoryGroupCardModel::setDisplayNameDraft(const QString& text)
{
    // Setting the same text emits nothing, so a field that writes back what it was just given does
    // not start a signal loop.
    if (displayNameDraft_ != text) {
        displayNameDraft_ = text;
        Q_EMIT displayNameDraftChanged();
    }
}

void HistoryGroupCardModel::commitDisplayName()
{
    // The trimmed draft decides. Blank removes a stored name, or just clears the field if there is
    // none; the stored name with extra blanks only resets the field; anything else is sent as a
    // rename. With "Old" stored and " New " typed, the store is asked for "New" and the field
    // returns to "Old"; followStore puts "New" in once the store lists it.
    const QString trimmed = displayNameDraft_.trimmed();
    const QString current = stub_.displayName.value_or(QString());
    if (trimmed.isEmpty()) {
        if (!stub_.displayName) {
            setDisplayNameDraft(QString());
            return;
        }
        if (store_) {
            store_->renameStub(stub_.id, std::nullopt);
        }
        // The stored name stays until the store confirms the change.
        setDisplayNameDraft(current);
        return;
    }
    if (stub_.displayName && trimmed == *stub_.displayName) {
        setDisplayNameDraft(*stub_.displayName);
        return;
    }
    if (store_) {
        store_->renameStub(stub_.id, trimmed);
    }
    setDisplayNameDraft(current);
}

const QString& HistoryGroupCardModel::displayedText(const StubResponse& response)
{
    // An error wins even when it is an empty string. The reference points into the response, so it
    // lasts only as long as that object.
    return response.error ? *response.error : response.text;
}

qsizetype HistoryGroupCardModel::wordCount(const QString& text)
{
    // Counts the starts of runs of non-space characters, so repeated, leading and trailing blanks
    // add nothing: " a  b\nc " gives 3.
    qsizetype count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

HistoryGroupCardModel::Line HistoryGroupCardModel::attributionLine(const StubResponse& response)
{
    if (!response.paletteMetadata) {
        return {QStringLiteral("Model attribution unavailable for this legacy response."), false};
    }
    const auto& metadata = *response.paletteMetadata;
    const QString unknown = QStringLiteral("Unknown");
    // The monospaced meta line; `primary` stays false, the line is secondary either way.
    return {QStringLiteral("CLI: ") + metadata.cli.value_or(unknown) + QStringLiteral(" \u00B7 requested: ") +
                metadata.requestedModel.value_or(unknown) + QStringLiteral(" \u00B7 reported: ") +
                metadata.reportedModel.value_or(unknown),
            false};
}

QString HistoryGroupCardModel::wordLine(const StubResponse& response)
{
    // Counts the response's own text, not the error that displayedText may show in its place.
    return QString::number(wordCount(response.text)) + QStringLiteral(" words \u00B7 ") +
           HistoryResponsePresentation::elapsed(response);
}

void HistoryGroupCardModel::followStore()
{
    if (!store_) {
        return;
    }
    const auto& stubs = store_->stubs();
    const auto found = std::ranges::find(stubs, stub_.id, &PromptStub::id);
    // An entry that has left the store keeps its last stub here and signals nothing. An unchanged
    // one is skipped too, as stubsChanged may concern other entries.
    if (found == stubs.end() || *found == stub_) {
        return;
    }
    // Must be compared before the assignment below, after which the two names are equal. A change
    // to other fields of the stub leaves a half-typed name alone.
    const bool renamed = found->displayName != stub_.displayName;
    stub_ = *found;
    // A change of the stored name overwrites edits that were not committed.
    if (renamed) {
        takeStoredName();
    }
    Q_EMIT changed();
}

void HistoryGroupCardModel::followResponses()
{
    std::vector<Uuid> ids;
    ids.reserve(responses().size());
    for (const auto& response : responses()) {
        ids.push_back(response.id);
    }
    // The comparison includes order. When only the content of a response changed, the ids match
    // and the open rows stay as they are, but the card is still told to redraw.
    if (ids != responseIDs_) {
        responseIDs_ = std::move(ids);
        // Rows that left the list are forgotten; a response listed again starts closed.
        std::erase_if(expandedResponseIDs_,
                      [this](const Uuid& id) { return std::ranges::find(responseIDs_, id) == responseIDs_.end(); });
    }
    Q_EMIT changed();
}

void HistoryGroupCardModel::takeStoredName()
{
    setDisplayNameDraft(stub_.displayName.value_or(QString()));
}

} // namespace scrivlet
