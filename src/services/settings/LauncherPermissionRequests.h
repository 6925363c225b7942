#pragma once

#include <functional>

namespace scrivlet {

// The two requests for the permissions the automatic paste needs, each
// answering whether the permission is available now. Replaceable, so tests
// never reach the system.
struct LauncherPermissionRequests {
    enum class Permission { Accessibility, PostEvents };

    std::function<bool()> accessibility;
    std::function<bool()> postEvents;

    // Runs `cancelling` first (it ends any launcher session), then the
    // permission's request; answers that request's result.
    bool request(Permission permission, const std::function<void()>& cancelling) const
    {
        if (cancelling)
            cancelling();
        const std::function<bool()>& operation = permission == Permission::Accessibility ? accessibility : postEvents;
        return operation && operation();
    }
};

} // namespace scrivlet
