/*
 * Holds the chosen targets as a short list whose order and uniqueness are kept at every append, so
 * reconciling only has to remove. The stage helper walks back from Diff to Results to Compose and
 * then stops.
 */
#include "models/compare/CompareTargetSelection.h"

#include <QSet>

namespace scrivlet {

CompareTargetSelection::CompareTargetSelection(const QList<Uuid>& ids)
{
    for (const Uuid& id : ids) {
        if (ids_.contains(id)) {
            continue;
        }
        // Repeats are skipped before the limit is tested, so they use up no place: A, A, B, C, D
        // gives A, B, C.
        if (ids_.size() == kMaximumTargets) {
            break;
        }
        ids_.append(id);
    }
}

bool CompareTargetSelection::toggle(const Uuid& id)
{
    // Removal comes before the limit check; otherwise a full selection could never be reduced by
    // toggling.
    if (ids_.removeOne(id)) {
        return true;
    }
    if (ids_.size() >= kMaximumTargets) {
        return false;
    }
    ids_.append(id);
    return true;
}

void CompareTargetSelection::reconcile(const QList<Uuid>& available)
{
    const QSet<Uuid> kept(available.begin(), available.end());
    ids_.removeIf([&](const Uuid& id) { return !kept.contains(id); });
}

namespace ComparePresentationStages {

std::optional<ComparePresentationStage> previous(ComparePresentationStage stage)
{
    switch (stage) {
    case ComparePresentationStage::Compose:
        return std::nullopt;
    case ComparePresentationStage::Results:
        return ComparePresentationStage::Compose;
    case ComparePresentationStage::Diff:
        return ComparePresentationStage::Results;
    }
    return std::nullopt;
}

} // namespace ComparePresentationStages

} // namespace scrivlet
