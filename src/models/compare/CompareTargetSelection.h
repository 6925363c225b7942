#pragma once

#include "foundation/Uuid.h"

#include <QList>

#include <optional>

namespace scrivlet {

// The targets one Compare run goes to: at most three identifiers, none twice,
// in the order the user chose them.
class CompareTargetSelection {
public:
    static constexpr qsizetype kMaximumTargets = 3;

    CompareTargetSelection() = default;
    // The first three distinct identifiers of `ids`, in first-seen order.
    explicit CompareTargetSelection(const QList<Uuid>& ids);

    const QList<Uuid>& ids() const { return ids_; }

    // Removes a chosen identifier, or appends a new one while fewer than three
    // are chosen; false when a fourth was refused.
    bool toggle(const Uuid& id);
    // Drops every identifier that is not available, keeping the order chosen.
    void reconcile(const QList<Uuid>& available);

    bool operator==(const CompareTargetSelection&) const = default;

private:
    QList<Uuid> ids_;
};

// What the Compare window shows.
enum class ComparePresentationStage {
    Compose,  // the draft is edited and the targets chosen
    Results,  // one column per attempt or History response
    Diff,     // two complete results paragraph by paragraph
};

namespace ComparePresentationStages {

// One step back; none from compose.
std::optional<ComparePresentationStage> previous(ComparePresentationStage stage);

} // namespace ComparePresentationStages

} // namespace scrivlet
