#include "ImprovementProjectCoordinator.h"

#include "foundation/MainThread.h"

#include <QStringList>

#include <algorithm>

namespace scrivlet {

namespace {

// A file URL's path components: "/" first, then every name.
QStringList pathComponents(const QString& path)
{
    QStringList components{QStringLiteral("/")};
    components += path.split(u'/', Qt::SkipEmptyParts);
    return components;
}

bool beginsWith(const QStringList& components, const QStringList& prefix)
{
    return prefix.size() <= components.size() && std::equal(prefix.begin(), prefix.end(), components.begin());
}

// Either folder is the other or lies above it, by identity or by path; the
// two tests together still hold when one of them is fooled by a bind mount
// or a hard-linked name.
bool overlaps(const ImprovementProjectReference& candidate, const ImprovementProjectReference& leased)
{
    if (leased.ancestorIdentities.contains(candidate.identity) ||
        candidate.ancestorIdentities.contains(leased.identity)) {
        return true;
    }
    const QStringList candidateComponents = pathComponents(candidate.path);
    const QStringList leasedComponents = pathComponents(leased.path);
    return beginsWith(leasedComponents, candidateComponents) || beginsWith(candidateComponents, leasedComponents);
}

} // namespace

ImprovementProjectCoordinator& ImprovementProjectCoordinator::shared()
{
    static ImprovementProjectCoordinator instance;
    return instance;
}

std::expected<ImprovementProjectCoordinator::Token, ImprovementProjectCoordinator::ReservationRejection>
ImprovementProjectCoordinator::reserve(const ImprovementProjectReference& project)
{
    requireMainThread();
    if (!project.isCurrent()) {
        return std::unexpected(ReservationRejection::ProjectChanged);
    }
    // Every lease must still be where it was before any overlap is judged: a
    // moved lease could now hide anywhere, so nothing at all may be leased.
    for (const auto& [token, lease] : leases_) {
        if (!lease.project.isCurrent()) {
            return std::unexpected(ReservationRejection::RetainedLocationUnknown);
        }
    }
    for (const auto& [token, lease] : leases_) {
        if (overlaps(project, lease.project)) {
            return std::unexpected(lease.uncertain ? ReservationRejection::CleanupUnconfirmed
                                                   : ReservationRejection::Overlap);
        }
    }
    const Token token{Uuid::generate()};
    leases_.emplace(token, Lease{project, false});
    return token;
}

void ImprovementProjectCoordinator::release(const Token& token)
{
    requireMainThread();
    const auto found = leases_.find(token);
    // An uncertain lease outlives every release: its children may still be at work.
    if (found != leases_.end() && !found->second.uncertain) {
        leases_.erase(found);
    }
}

void ImprovementProjectCoordinator::markUncertain(const Token& token)
{
    requireMainThread();
    const auto found = leases_.find(token);
    if (found != leases_.end()) {
        found->second.uncertain = true;
    }
}

bool ImprovementProjectCoordinator::holdsUncertainLease() const
{
    requireMainThread();
    return std::ranges::any_of(leases_, [](const auto& entry) { return entry.second.uncertain; });
}

} // namespace scrivlet
