#pragma once

#include "models/settings/HotkeyShortcut.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace scrivlet {

// System-wide shortcuts: calls back into the application when one is pressed,
// whichever application is in front. All system calls go through a record of
// operations; the platform gives the live one (an X11 key grab on Linux).
// Main thread only.
class HotkeyService {
public:
    using OSStatus = std::int32_t;
    static constexpr OSStatus kNoErr = 0;
    static constexpr OSStatus kEventNotHandledErr = -9874;
    static constexpr OSStatus kParamErr = -50;
    // 'SCRV'
    static constexpr std::uint32_t kSignature = 0x53435256;
    // The exclusive option: a shortcut another client holds is refused.
    static constexpr std::uint32_t kExclusiveOption = 1;

    enum class Action : std::uint32_t { quickImprove = 1, launcher = 2 };
    static constexpr Action kActions[] = {Action::quickImprove, Action::launcher};

    struct HotKeyID {
        std::uint32_t signature = 0;
        std::uint32_t id = 0;
        bool operator==(const HotKeyID&) const = default;
    };

    // One registration in the system, never reused, so a press that arrives
    // through a reference this service has let go of is told apart.
    using HotKeyRef = std::uint64_t;

    struct Registration {
        HotkeyShortcut shortcut;
        HotKeyRef reference = 0;
        bool operator==(const Registration&) const = default;
    };

    enum class ResultKind { registered, unchanged, conflict, failed };
    struct RegistrationResult {
        ResultKind kind = ResultKind::registered;
        Action conflictingAction = Action::quickImprove;  // conflict
        OSStatus status = kNoErr;                          // failed
        bool succeeded() const { return kind == ResultKind::registered || kind == ResultKind::unchanged; }
        bool operator==(const RegistrationResult&) const = default;
        static RegistrationResult conflict(Action with) { return {ResultKind::conflict, with, kNoErr}; }
        static RegistrationResult failed(OSStatus status) { return {ResultKind::failed, Action::quickImprove, status}; }
    };

    // What the system calls back with for a pressed key: its ID and the
    // registration it came through.
    using EventHandler = std::function<OSStatus(HotKeyID, HotKeyRef)>;
    // The status and, when the system took the key, its reference.
    using RegisterAnswer = std::pair<OSStatus, std::optional<HotKeyRef>>;

    struct CarbonOperations {
        std::function<OSStatus(EventHandler)> installHandler;
        // (`register` is a keyword.)
        std::function<RegisterAnswer(const HotkeyShortcut&, HotKeyID, std::uint32_t options)> registerHotKey;
        std::function<OSStatus(HotKeyRef)> unregister;
        std::function<void()> removeHandler;
    };

    explicit HotkeyService(CarbonOperations carbon);
    ~HotkeyService();

    HotkeyService(const HotkeyService&) = delete;
    HotkeyService& operator=(const HotkeyService&) = delete;

    RegistrationResult registerShortcut(Action action, const HotkeyShortcut& shortcut);
    // The palette's toggle.
    bool registerShortcut(const HotkeyShortcut& shortcut);
    bool unregister(Action action);
    // True when everything registered was released and the handler removed.
    bool shutdown();

    std::function<void()> onHotkeyPressed;
    std::function<void()> onLauncherPressed;

    const std::map<Action, Registration>& registrations() const { return registrations_; }
    const std::vector<HotKeyRef>& pendingRemoval() const { return pendingRemoval_; }
    bool handlerInstalled() const { return handlerInstalled_; }

private:
    OSStatus dispatch(HotKeyID id, HotKeyRef reference);

    CarbonOperations carbon_;
    std::map<Action, Registration> registrations_;
    std::vector<HotKeyRef> pendingRemoval_;
    bool handlerInstalled_ = false;
    // Lets the installed handler find out that the service is gone.
    std::shared_ptr<HotkeyService*> self_;
};

} // namespace scrivlet
