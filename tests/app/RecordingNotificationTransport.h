/*
 * Stands in for the system notification service: permission is granted at once, and scheduled
 * requests and non-empty removals are kept in call order for a test to read.
 */
#pragma once

#include "services/notifications/PromptReadyNotificationTransport.h"

#include <QStringList>

#include <vector>

namespace scrivlet::test {

// A notification service that delivers everything at once and records it.
class RecordingTransport final : public PromptReadyNotificationTransport {
public:
    void installActionHandler(ActionHandler installed) override { handler = std::move(installed); }
    QCoro::Task<PromptReadyNotificationAuthorization> authorization() override
    {
        co_return PromptReadyNotificationAuthorization{PromptReadyNotificationAuthorization::Status::Authorized, true,
                                                       false};
    }
    QCoro::Task<std::expected<bool, PromptReadyNotificationError>> requestAuthorization() override { co_return true; }
    QCoro::Task<std::expected<void, PromptReadyNotificationError>> schedule(
        PromptReadyNotificationRequest request) override
    {
        scheduled.push_back(std::move(request));
        co_return std::expected<void, PromptReadyNotificationError>();
    }
    void remove(const QStringList& identifiers) override
    {
        // An empty list leaves no entry, so the size of removals counts only calls that named an
        // identifier.
        if (!identifiers.isEmpty()) {
            removals.push_back(identifiers);
        }
    }

    // Holds nothing until installActionHandler runs; after that a test can call it as if the user
    // had acted.
    ActionHandler handler;
    std::vector<PromptReadyNotificationRequest> scheduled;
    std::vector<QStringList> removals;
};

} // namespace scrivlet::test
