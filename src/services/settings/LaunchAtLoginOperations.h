#pragma once

#include <QString>

#include <expected>
#include <functional>

namespace scrivlet {

// The login-item service, replaceable so tests never touch the session's
// real start-up list. A failure carries the system's error text.
struct LaunchAtLoginOperations {
    std::function<bool()> isEnabled;
    std::function<std::expected<void, QString>()> registerItem;
    std::function<std::expected<void, QString>()> unregisterItem;
};

} // namespace scrivlet
