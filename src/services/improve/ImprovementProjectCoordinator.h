#pragma once

#include "foundation/Uuid.h"
#include "models/improve/ImprovementProjectReference.h"

#include <QHashFunctions>

#include <cstddef>
#include <expected>
#include <functional>
#include <unordered_map>

namespace scrivlet {

// The process-wide registry of folders that agent runs work in, so two runs
// never work in the same folder tree at once. Every caller reserves right
// before its run and afterwards either releases (the run's children were
// confirmed ended) or marks the lease uncertain (they could not be). An
// uncertain lease stays until the process ends. Not persisted; main thread
// only (every entry point aborts on another thread).
class ImprovementProjectCoordinator {
public:
    // One successful reservation; compared and hashed by its random UUID.
    struct Token {
        Uuid identity;

        bool operator==(const Token&) const = default;
    };

    enum class ReservationRejection {
        ProjectChanged,           // the folder no longer matches its reference
        RetainedLocationUnknown,  // a leased folder can no longer be confirmed at its recorded place
        Overlap,                  // the folder is, contains or lies inside a leased folder
        CleanupUnconfirmed,       // so placed, but that lease is uncertain: no wait ends it
    };

    // The one instance every holder of Improve calls and the agent setup use,
    // made on first use and kept for the life of the process.
    static ImprovementProjectCoordinator& shared();

    // An empty registry. Production code uses shared(); tests make their own.
    ImprovementProjectCoordinator() = default;
    ImprovementProjectCoordinator(const ImprovementProjectCoordinator&) = delete;
    ImprovementProjectCoordinator& operator=(const ImprovementProjectCoordinator&) = delete;

    // A new held lease on `project`, unless the folder changed since it was
    // captured, any leased folder (uncertain ones included) cannot be
    // confirmed where it was, or the folder is, contains or lies inside a
    // leased one (an uncertain one is told apart), checked in that order. No
    // effect on failure. Callers word the rejection themselves.
    std::expected<Token, ReservationRejection> reserve(const ImprovementProjectReference& project);

    // Ends a held lease; an uncertain lease stays and an unknown token is
    // ignored.
    void release(const Token& token);

    // Makes the lease permanent for the process; an unknown token is ignored.
    void markUncertain(const Token& token);

    // Some run's cleanup could not be confirmed: its lease stays until the
    // process ends.
    bool holdsUncertainLease() const;

private:
    struct Lease {
        ImprovementProjectReference project;
        bool uncertain = false;
    };

    struct TokenHash {
        std::size_t operator()(const Token& token) const noexcept { return std::hash<Uuid>()(token.identity); }
    };

    std::unordered_map<Token, Lease, TokenHash> leases_;
};

inline size_t qHash(const ImprovementProjectCoordinator::Token& token, size_t seed = 0) noexcept
{
    return qHash(token.identity, seed);
}

} // namespace scrivlet
