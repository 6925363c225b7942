/*
 * Holds at most one system-wide key for each action and routes presses to the matching callback.
 * registerShortcut installs a shared event handler on first need, then takes the key; the system's
 * answer comes back through that handler into dispatch, which checks it against registrations_.
 * References that could not be released wait in pendingRemoval_ until shutdown or the destructor
 * tries them again. The handler reaches the service only through self_, so a late press finds out
 * that the service is gone.
 */
#include "services/shell/HotkeyService.h"

#include "foundation/Log.h"
#include "foundation/MainThread.h"

namespace scrivlet {

namespace {

const Log& serviceLog()
{
    static const Log log(QStringLiteral("HotkeyService"));
    return log;
}

std::uint32_t raw(HotkeyService::Action action)
{
    return static_cast<std::uint32_t>(action);
}

} // namespace

// The handler gets a weak pointer to self_, not `this`, since the system side may keep it longer
// than the service lives.
HotkeyService::HotkeyService(CarbonOperations carbon)
    : carbon_(std::move(carbon)), self_(std::make_shared<HotkeyService*>(this))
{
    requireMainThread();
}

HotkeyService::~HotkeyService()
{
    *self_ = nullptr;
    // Gathers each reference the system may still hold: those left over from failed releases and
    // the current ones. After a complete shutdown both lists are empty and the clean-up does
    // nothing.
    std::vector<HotKeyRef> references = pendingRemoval_;
    for (const auto& [action, registration] : registrations_) {
        references.push_back(registration.reference);
    }
    const bool installed = handlerInstalled_;
    // Captures copies only, never `this`: off the main thread it is posted and runs after the
    // members are destroyed.
    auto cleanUp = [carbon = carbon_, references, installed] {
        for (const HotKeyRef reference : references) {
            carbon.unregister(reference);
        }
        if (installed) {
            carbon.removeHandler();
        }
    };
    if (isMainThread()) {
        cleanUp();
    } else {
        postToMainThread(std::move(cleanUp));
    }
}

HotkeyService::RegistrationResult HotkeyService::registerShortcut(Action action, const HotkeyShortcut& shortcut)
{
    requireMainThread();
    const auto current = registrations_.find(action);
    if (current != registrations_.end() && current->second.shortcut == shortcut) {
        return {ResultKind::unchanged};
    }
    // Checked before any system call, so a conflict between the two actions changes nothing and
    // names the action that has the shortcut.
    for (const Action other : kActions) {
        if (other == action) {
            continue;
        }
        const auto found = registrations_.find(other);
        if (found != registrations_.end() && found->second.shortcut == shortcut) {
            return RegistrationResult::conflict(other);
        }
    }
    // Installed before the first key, so no press can come without a receiver. It stays installed
    // if taking the key then fails, and the next attempt reuses it.
    if (!handlerInstalled_) {
        const OSStatus status = carbon_.installHandler([weak = std::weak_ptr<HotkeyService*>(self_)](
                                                           HotKeyID id, HotKeyRef reference) -> OSStatus {
            if (!isMainThread()) {
                return kEventNotHandledErr;
            }
            const auto self = weak.lock();
            if (!self || !*self) {
                return kEventNotHandledErr;
            }
            return (*self)->dispatch(id, reference);
        });
        if (status != kNoErr) {
            return RegistrationResult::failed(status);
        }
        handlerInstalled_ = true;
    }
    // The action's number travels as the ID, so dispatch can tell presses apart: launcher is
    // registered as {kSignature, 2}.
    const auto [status, reference] = carbon_.registerHotKey(shortcut, {kSignature, raw(action)}, kExclusiveOption);
    if (status == kNoErr && reference) {
        // The new key is in place before the old one goes, so a change that
        // fails leaves the old shortcut working.
        if (current != registrations_.end()) {
            // If the old key will not go, the new one is given back and the map still names the
            // old one, so the action never counts two keys as current. A new key that cannot be
            // given back either is kept in pendingRemoval_ for a later try.
            const OSStatus released = carbon_.unregister(current->second.reference);
            if (released != kNoErr) {
                if (carbon_.unregister(*reference) != kNoErr) {
                    pendingRemoval_.push_back(*reference);
                }
                serviceLog().error(
                    QStringLiteral("UnregisterEventHotKey failed for action %1: %2").arg(raw(action)).arg(released));
                return RegistrationResult::failed(released);
            }
        }
        registrations_[action] = Registration{shortcut, *reference};
        return {ResultKind::registered};
    }
    serviceLog().error(QStringLiteral("RegisterEventHotKey failed for action %1: %2").arg(raw(action)).arg(status));
    // No error but no reference still counts as a failure; kParamErr stands in, so a failed result
    // never carries kNoErr.
    return RegistrationResult::failed(status != kNoErr ? status : kParamErr);
}

bool HotkeyService::registerShortcut(const HotkeyShortcut& shortcut)
{
    return registerShortcut(Action::quickImprove, shortcut).succeeded();
}

bool HotkeyService::unregister(Action action)
{
    requireMainThread();
    const auto found = registrations_.find(action);
    // Nothing registered is a success, so calling this twice is harmless.
    if (found == registrations_.end()) {
        return true;
    }
    const OSStatus status = carbon_.unregister(found->second.reference);
    // The entry stays on failure, so the key is still known and a later call can try again.
    if (status != kNoErr) {
        serviceLog().error(
            QStringLiteral("UnregisterEventHotKey failed for action %1: %2").arg(raw(action)).arg(status));
        return false;
    }
    registrations_.erase(found);
    return true;
}

// Releases what it can and may be called again: whatever the system refuses to let go stays
// recorded, and the result is false until nothing is left.
bool HotkeyService::shutdown()
{
    requireMainThread();
    unregister(Action::quickImprove);
    unregister(Action::launcher);
    std::vector<HotKeyRef> stillHeld;
    for (const HotKeyRef reference : pendingRemoval_) {
        if (carbon_.unregister(reference) != kNoErr) {
            stillHeld.push_back(reference);
        }
    }
    pendingRemoval_ = std::move(stillHeld);
    const bool released = registrations_.empty() && pendingRemoval_.empty();
    // The handler goes last, and only once no key is held that could still call it.
    if (handlerInstalled_ && released) {
        carbon_.removeHandler();
        handlerInstalled_ = false;
    }
    onHotkeyPressed = nullptr;
    onLauncherPressed = nullptr;
    return released;
}

HotkeyService::OSStatus HotkeyService::dispatch(HotKeyID id, HotKeyRef reference)
{
    // The number is checked before the cast, so only 1 and 2 ever become an Action.
    if (id.signature != kSignature || (id.id != raw(Action::quickImprove) && id.id != raw(Action::launcher))) {
        return kEventNotHandledErr;
    }
    const Action action = static_cast<Action>(id.id);
    const auto found = registrations_.find(action);
    // Only the action's current registration counts: a press through a key
    // this service let go of (or could not) does nothing.
    if (found == registrations_.end() || found->second.reference != reference) {
        return kEventNotHandledErr;
    }
    const auto& callback = action == Action::quickImprove ? onHotkeyPressed : onLauncherPressed;
    if (callback) {
        // A copy: the callback may change the service's callbacks.
        const auto call = callback;
        call();
    }
    return kNoErr;
}

} // namespace scrivlet
