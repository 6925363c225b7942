/*
 * Checks a captured recipe revision once, then holds the values typed for it and renders them on
 * demand. The constructor leaves either a parsed template or a lasting snapshot issue, and
 * variables() and render() work from that result. The setters run on the main thread and compare
 * before they emit changed(), so a listener hears of real changes only.
 */
#include "services/workspace/sheets/RecipeFillForm.h"

#include "foundation/MainThread.h"

namespace scrivlet {

namespace {

// The first reason the captured recipe and revision cannot be filled, and the
// parsed template when there is none.
std::expected<RecipeTemplate::Parsed, RecipeFillForm::Issue> checkedSnapshot(const RecipeStoreSnapshot& snapshot)
{
    using Issue = RecipeFillForm::Issue;
    // A revision paired with another recipe is refused before either is validated, so the mismatch
    // is what gets reported.
    if (snapshot.recipe.id != snapshot.revision.recipeID) {
        return std::unexpected(Issue::invalidSnapshot());
    }
    if (auto recipe = snapshot.recipe.validate(); !recipe) {
        return std::unexpected(Issue::validation(recipe.error()));
    }
    if (auto revision = snapshot.revision.validate(); !revision) {
        if (const auto* validation = std::get_if<RecipeValidationIssue>(&revision.error())) {
            return std::unexpected(Issue::validation(*validation));
        }
        if (const auto* parse = std::get_if<RecipeTemplate::ParseIssue>(&revision.error())) {
            return std::unexpected(Issue::templateIssue(*parse));
        }
        return std::unexpected(Issue::invalidSnapshot());
    }
    // This parse supplies the template that render() fills later, so its result is kept and not
    // only tested.
    auto parsed = RecipeTemplate::parse(snapshot.revision.templateText, snapshot.revision.syntaxVersion);
    if (!parsed) {
        return std::unexpected(Issue::templateIssue(parsed.error()));
    }
    return std::move(*parsed);
}

} // namespace

RecipeFillForm::RecipeFillForm(RecipeStoreSnapshot snapshot, QObject* parent)
    : QObject(parent), snapshot_(std::move(snapshot))
{
    auto checked = checkedSnapshot(snapshot_);
    if (checked) {
        parsed_ = std::move(*checked);
    } else {
        snapshotIssue_ = checked.error();
    }
    issue_ = snapshotIssue_;
}

RecipeFillForm::~RecipeFillForm() = default;

void RecipeFillForm::setValues(RecipeTemplate::Values values)
{
    requireMainThread();
    if (values_ != values) {
        values_ = std::move(values);
        Q_EMIT changed(Field::Values);
    }
    // Values is announced before the issue is put back, so a listener to Values can still read the
    // old issue.
    setIssue(snapshotIssue_);
}

void RecipeFillForm::setValue(const QString& variable, const QString& value)
{
    // The edit is made on a copy and goes through setValues(), which gives it the same comparison
    // and issue reset.
    RecipeTemplate::Values values = values_;
    values.insert(variable, value);
    setValues(std::move(values));
}

void RecipeFillForm::setPhase(Phase phase)
{
    requireMainThread();
    if (phase_ != phase) {
        phase_ = std::move(phase);
        Q_EMIT changed(Field::Phase);
    }
}

void RecipeFillForm::setIssue(std::optional<Issue> issue)
{
    requireMainThread();
    if (issue_ != issue) {
        issue_ = std::move(issue);
        Q_EMIT changed(Field::Issue);
    }
}

QStringList RecipeFillForm::variables() const
{
    return parsed_ ? parsed_->variables() : QStringList();
}

std::optional<PendingSessionOpen> RecipeFillForm::pendingReplacement() const
{
    if (const auto* awaiting = std::get_if<AwaitingReplacement>(&phase_)) {
        return awaiting->pending;
    }
    return std::nullopt;
}

std::expected<QString, RecipeFillForm::Issue> RecipeFillForm::render() const
{
    // A fault in the snapshot outranks anything wrong with the typed values.
    if (snapshotIssue_) {
        return std::unexpected(*snapshotIssue_);
    }
    if (!parsed_) {
        return std::unexpected(Issue::invalidSnapshot());
    }
    auto rendered = RecipeTemplate::render(*parsed_, values_, snapshot_.revision.syntaxVersion);
    if (!rendered) {
        return std::unexpected(Issue::render(rendered.error()));
    }
    return std::move(*rendered);
}

void RecipeFillForm::reset()
{
    // This also drops a render or session issue, since setValues() restores the snapshot's own.
    setValues({});
    setPhase(Editing{});
}

} // namespace scrivlet
