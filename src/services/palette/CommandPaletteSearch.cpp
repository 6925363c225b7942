/*
 * Turns the text in the palette's search field into delayed searches of the recipe store and into
 * the list of rows to choose from. setQuery starts a new generation and schedules performSearch,
 * whose answer fills savedPrompts_ and selects the first row. rows() stores nothing: it rebuilds
 * the list from the query, the saved prompts, the last result and the pending draft on each call.
 * The selection is therefore kept as a row ID, not an index, and work from an older generation is
 * ignored.
 */
#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/editing/PaletteTextSession.h"
#include "services/palette/CommandPaletteController.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"

namespace scrivlet {

namespace {

// Text with any of these breaks does not fit a single-line search, and setQuery uses this to move
// it to the editor.
bool containsLineBreak(QStringView text)
{
    for (const QChar unit : text) {
        switch (unit.unicode()) {
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0085:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            break;
        }
    }
    return false;
}

// The query begins the phrase "ask a repository" (at least 3 characters).
bool beginsRepositoryPhrase(const QString& query)
{
    // Must stay lowercase, because only the query is lowercased before the comparison.
    static const QString phrase = QStringLiteral("ask a repository");
    // The phrase must start with the query, not the reverse: "Ask a repo" matches, "as" is too
    // short, and "ask a repository now" fails because it runs past the phrase.
    return text::graphemeCount(query) >= 3 && phrase.startsWith(query.toLower());
}

} // namespace

// Identifies a row across rebuilt lists. The fixed names work because rows() adds at most one row
// of each of those kinds.
QString CommandPaletteController::SearchRow::id() const
{
    switch (kind) {
    case Kind::Saved:
        return prompt ? prompt->rowIdentity() : QString();
    case Kind::Result:
        return QStringLiteral("result");
    case Kind::Draft:
        return QStringLiteral("draft");
    case Kind::Improve:
        return QStringLiteral("improve");
    case Kind::Repository:
        return QStringLiteral("repository");
    }
    return {};
}

// Creates the field on first use. Its callbacks go through a guarded pointer, so once the
// controller is gone, edits do nothing and commands and validation answer false.
PaletteTextSession& CommandPaletteController::searchEditor()
{
    requireMainThread();
    if (!searchEditor_) {
        const QPointer self(this);
        searchEditor_ = new PaletteTextSession(
            QString(), QStringLiteral("Search saved prompts or type a prompt to improve"), true,
            [self](const QString& text) {
                if (self) {
                    self->setQuery(text);
                }
            },
            [self](const QString& selector) { return self && self->routeTextCommand(selector); },
            [self](const QString& text) { return self && self->validateSource(text); }, clock(), this);
    }
    return *searchEditor_;
}

// Takes new search text from the field or from a caller. Text that fails validation changes
// nothing, neither the query nor the running search.
void CommandPaletteController::setQuery(const QString& text)
{
    requireMainThread();
    if (!validateSource(text)) {
        return;
    }
    abandonSavedSelection();
    ensureSearchSession();
    assign(query_, text, &CommandPaletteController::queryChanged);
    PaletteTextSession& field = searchEditor();
    // Keeps the field equal to query_ when the text did not come from the field itself.
    field.replace(text);
    // The old selection belongs to the previous query; the search answer selects a row again.
    assign(selectedRowID_, std::optional<QString>(), &CommandPaletteController::selectedRowIDChanged);
    setGuidance(std::nullopt);
    // A composing field is searched whatever it holds.
    if (!field.hasMarkedText() && (containsLineBreak(text) || text::graphemeCount(text) > kSearchCharacterLimit)) {
        openEditor(text, std::nullopt, std::nullopt);
        return;
    }
    const Uuid generation = Uuid::generate();
    // The new generation and the cancel below cover different moments: cancelling stops a search
    // still waiting on its delay, while the generation rejects a store answer already on its way.
    searchGeneration_ = generation;
    searchWork_.cancel();
    assign(isSearching_, true, &CommandPaletteController::isSearchingChanged);
    // Only the issue is cleared. savedPrompts_ keeps its earlier content, so the list does not go
    // blank while the new search runs.
    assign(searchIssue_, std::optional<RecipeStoreIssue>(), &CommandPaletteController::searchIssueChanged);
    Scheduler& scheduler = environment_.scheduler ? *environment_.scheduler : Scheduler::live();
    // An empty query skips the typing delay but still goes through the scheduler, so both cases
    // take the same path.
    searchWork_ = scheduler.schedule(text.isEmpty() ? std::chrono::milliseconds(0) : kSearchDebounce,
                                     [self = QPointer(this), generation, text] {
                                         if (self) {
                                             self->performSearch(generation, text);
                                         }
                                     });
}

// Starts a launcher session only in search mode and only when none exists, so repeated keystrokes
// keep the session they have.
void CommandPaletteController::ensureSearchSession()
{
    if (mode_.kind() != PaletteMode::Kind::Search || launcher_->sessionID()) {
        return;
    }
    launcher_->activate(heldModifiers(), true);
    launcher_->inputSourceChanged(currentInputSource());
}

// The generation and shutdown are tested here and again in the answer, since either can change
// during the delay or during the store call.
void CommandPaletteController::performSearch(const Uuid& generation, const QString& query)
{
    if (generation != searchGeneration_ || isShutdown_) {
        return;
    }
    recipeStore_.searchPalette(
        query, [self = QPointer(this), generation](RecipeStore::Result<std::vector<PaletteSavedPrompt>> result) {
            if (!self || generation != self->searchGeneration_ || self->isShutdown_) {
                return;
            }
            self->assign(self->isSearching_, false, &CommandPaletteController::isSearchingChanged);
            if (result) {
                // The result is moved from, so anything after this must read savedPrompts_
                // instead.
                self->assign(self->savedPrompts_, std::move(*result), &CommandPaletteController::savedPromptsChanged);
                self->assign(self->searchIssue_, std::optional<RecipeStoreIssue>(),
                             &CommandPaletteController::searchIssueChanged);
            } else {
                // A failed search empties the list, so prompts from an earlier query do not stand
                // beside the issue.
                self->assign(self->savedPrompts_, std::vector<PaletteSavedPrompt>(),
                             &CommandPaletteController::savedPromptsChanged);
                self->assign(self->searchIssue_, std::optional<RecipeStoreIssue>(result.error()),
                             &CommandPaletteController::searchIssueChanged);
            }
            // Must follow the update of savedPrompts_, which rows() reads. The first row replaces
            // any selection made while the search ran.
            const auto list = self->rows();
            self->assign(self->selectedRowID_, list.empty() ? std::optional<QString>() : list.front().id(),
                         &CommandPaletteController::selectedRowIDChanged);
            self->resize();
        });
}

std::vector<CommandPaletteController::SearchRow> CommandPaletteController::rows() const
{
    requireMainThread();
    std::vector<SearchRow> list;
    if (query_.isEmpty()) {
        const auto& last = jobs_.lastResult();
        if (last && last->isFresh(resultFreshnessDate_)) {
            list.push_back(SearchRow::of(SearchRow::Kind::Result));
        }
        const auto& pending = settingsStore_.settings().pendingDraft;
        if (pending && !pending->text.isEmpty()) {
            list.push_back(SearchRow::of(SearchRow::Kind::Draft));
        }
        for (const PaletteSavedPrompt& prompt : savedPrompts_) {
            // With no query, only prompts bound to a slot are offered, in the order the store gave
            // them.
            if (prompt.binding) {
                list.push_back(SearchRow::saved(prompt));
            }
        }
        list.push_back(SearchRow::of(SearchRow::Kind::Repository));
        return list;
    }
    const auto appendSaved = [&] {
        for (const PaletteSavedPrompt& prompt : savedPrompts_) {
            list.push_back(SearchRow::saved(prompt));
        }
    };
    // Tested before the score, so typing "ask" puts the repository row first even above a strongly
    // matching saved prompt.
    if (beginsRepositoryPhrase(query_)) {
        list.push_back(SearchRow::of(SearchRow::Kind::Repository));
        list.push_back(SearchRow::of(SearchRow::Kind::Improve));
        appendSaved();
    } else if (!savedPrompts_.empty() && savedPrompts_.front().score >= 2.0) {
        appendSaved();
        list.push_back(SearchRow::of(SearchRow::Kind::Improve));
        list.push_back(SearchRow::of(SearchRow::Kind::Repository));
    } else {
        list.push_back(SearchRow::of(SearchRow::Kind::Improve));
        list.push_back(SearchRow::of(SearchRow::Kind::Repository));
        appendSaved();
    }
    return list;
}

void CommandPaletteController::moveSelection(int delta)
{
    requireMainThread();
    const auto list = rows();
    if (list.empty()) {
        return;
    }
    const auto count = static_cast<int>(list.size());
    // With nothing selected, or an ID no longer listed, the start lies just outside the list. With
    // 4 rows, delta 1 goes from -1 to row 0 and delta -1 from 4 to row 3.
    int index = delta < 1 ? count : -1;
    for (int i = 0; i < count; ++i) {
        if (selectedRowID_ == list[static_cast<std::size_t>(i)].id()) {
            index = i;
            break;
        }
    }
    // Stops at the ends instead of wrapping: from row 3 of 4, delta 1 gives 4, which is clamped
    // back to 3.
    const int next = std::clamp(index + delta, 0, count - 1);
    assign(selectedRowID_, std::optional<QString>(list[static_cast<std::size_t>(next)].id()),
           &CommandPaletteController::selectedRowIDChanged);
}

// Stores the ID without checking that the row is still listed; moveSelection treats an unlisted ID
// as no selection.
void CommandPaletteController::highlight(const SearchRow& row)
{
    requireMainThread();
    assign(selectedRowID_, std::optional<QString>(row.id()), &CommandPaletteController::selectedRowIDChanged);
}

} // namespace scrivlet
