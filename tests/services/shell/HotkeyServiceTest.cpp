/*
 * Checks HotkeyService against a fake system that keeps the live key registrations and the
 * installed event handler in memory. The service receives the fake's operations, registers keys
 * through them and gets presses back through the handler, which compares signature, id and
 * reference before it calls onHotkeyPressed or onLauncherPressed. Tests make single steps fail and
 * then look at what both sides still hold. The rule behind most of them is that a key the system
 * has not released must stay known to the service, as a registration or in pendingRemoval.
 */
#include "services/shell/HotkeyService.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <set>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Action = HotkeyService::Action;
using Result = HotkeyService::RegistrationResult;
using Kind = HotkeyService::ResultKind;

constexpr HotkeyShortcut kDefault = HotkeyShortcut::defaultShortcut();
constexpr HotkeyShortcut kOther{9, HotkeyShortcut::kCommand | HotkeyShortcut::kShift};
// The service gives quickImprove id 1 and launcher id 2 under its own signature; its log lines
// name the action by the same number.
constexpr HotkeyService::HotKeyID kPalette{HotkeyService::kSignature, 1};
constexpr HotkeyService::HotKeyID kLauncher{HotkeyService::kSignature, 2};

// A system that keeps the live registrations and the installed handler, and
// can be told to refuse.
struct FakeSystem {
    HotkeyService::OSStatus installStatus = HotkeyService::kNoErr;
    HotkeyService::OSStatus registerStatus = HotkeyService::kNoErr;
    // False models a call that reports success but hands back no reference, which the service has
    // to treat as a failure.
    bool registerGivesReference = true;
    // References whose release is refused; they stay in live and can still be pressed.
    std::set<HotkeyService::HotKeyRef> refuseUnregister;

    HotkeyService::EventHandler handler;
    int installs = 0;
    int removes = 0;
    int registerCalls = 0;
    std::map<HotkeyService::HotKeyRef, std::pair<HotkeyShortcut, HotkeyService::HotKeyID>> live;
    // Goes up only with a successful registration, so a test can read it beforehand to know which
    // reference the next one will get.
    HotkeyService::HotKeyRef next = 100;

    HotkeyService::CarbonOperations operations()
    {
        // The callbacks keep a pointer to this object, so it has to outlive the service that uses
        // them; the fixture therefore declares system before service.
        return {
            .installHandler =
                [this](HotkeyService::EventHandler installed) {
                    ++installs;
                    if (installStatus == HotkeyService::kNoErr) {
                        handler = std::move(installed);
                    }
                    return installStatus;
                },
            .registerHotKey =
                [this](const HotkeyShortcut& shortcut, HotkeyService::HotKeyID id, std::uint32_t options)
                -> std::pair<HotkeyService::OSStatus, std::optional<HotkeyService::HotKeyRef>> {
                ++registerCalls;
                EXPECT_EQ(options, 1u);
                if (registerStatus != HotkeyService::kNoErr || !registerGivesReference) {
                    return {registerStatus, std::nullopt};
                }
                live[next] = {shortcut, id};
                return {HotkeyService::kNoErr, next++};
            },
            .unregister =
                [this](HotkeyService::HotKeyRef reference) {
                    if (refuseUnregister.contains(reference)) {
                        return HotkeyService::OSStatus(-9876);
                    }
                    live.erase(reference);
                    return HotkeyService::kNoErr;
                },
            .removeHandler =
                [this] {
                    ++removes;
                    handler = nullptr;
                },
        };
    }

    // Presses a key: every live registration of it fires, as the system would.
    std::vector<HotkeyService::OSStatus> press(const HotkeyShortcut& shortcut)
    {
        // An empty result means that no live registration matched, which is different from a
        // status saying that the handler declined the press.
        std::vector<HotkeyService::OSStatus> statuses;
        for (const auto& [reference, entry] : live) {
            if (entry.first == shortcut && handler) {
                statuses.push_back(handler(entry.second, reference));
            }
        }
        return statuses;
    }
};

class HotkeyServiceTest : public ::testing::Test {
protected:
    FakeSystem system;
    std::unique_ptr<HotkeyService> service = std::make_unique<HotkeyService>(system.operations());
    int palettePresses = 0;
    int launcherPresses = 0;
    test::LogCapture log;

    void SetUp() override
    {
        service->onHotkeyPressed = [this] { ++palettePresses; };
        service->onLauncherPressed = [this] { ++launcherPresses; };
    }
};

TEST_F(HotkeyServiceTest, RegisteringTwiceIsUnchangedAndTheOtherActionConflictsWithoutSystemCalls)
{
    // Only the first call reaches the system. The second finds the same key on the same action,
    // and the third is refused because quickImprove holds the key, so registerCalls and installs
    // stay at 1.
    EXPECT_EQ(service->registerShortcut(Action::quickImprove, kDefault), Result{Kind::registered});
    EXPECT_EQ(service->registerShortcut(Action::quickImprove, kDefault), Result{Kind::unchanged});
    EXPECT_EQ(service->registerShortcut(Action::launcher, kDefault), Result::conflict(Action::quickImprove));
    EXPECT_FALSE(Result::conflict(Action::quickImprove).succeeded());
    EXPECT_EQ(system.registerCalls, 1);
    EXPECT_EQ(system.installs, 1);
    EXPECT_EQ(system.live.size(), 1u);

    EXPECT_EQ(system.press(kDefault), std::vector<HotkeyService::OSStatus>{HotkeyService::kNoErr});
    EXPECT_EQ(palettePresses, 1);
    EXPECT_EQ(launcherPresses, 0);
}

TEST_F(HotkeyServiceTest, ChangingTheShortcutRegistersTheNewKeyBeforeReleasingTheOld)
{
    // The one-argument form registers for quickImprove. After the change only kOther is live, so
    // pressing the old key reaches no handler at all.
    ASSERT_TRUE(service->registerShortcut(kDefault));
    ASSERT_TRUE(service->registerShortcut(kOther));
    EXPECT_EQ(system.live.size(), 1u);
    EXPECT_TRUE(system.press(kDefault).empty());
    system.press(kOther);
    EXPECT_EQ(palettePresses, 1);
}

TEST_F(HotkeyServiceTest, SystemRefusalsFailAndKeepThePreviousRegistration)
{
    ASSERT_TRUE(service->registerShortcut(kDefault));
    const auto before = service->registrations();

    system.registerStatus = -9878;  // taken by another client
    EXPECT_EQ(service->registerShortcut(Action::quickImprove, kOther), Result::failed(-9878));
    system.registerStatus = HotkeyService::kNoErr;
    // A key without a reference could not be released later, so this success counts as kParamErr
    // and the old registration stays.
    system.registerGivesReference = false;
    EXPECT_EQ(service->registerShortcut(Action::quickImprove, kOther), Result::failed(HotkeyService::kParamErr));
    EXPECT_EQ(service->registrations(), before);
    EXPECT_TRUE(log.contains(QStringLiteral("RegisterEventHotKey failed for action 1: -9878")));
    system.press(kDefault);
    EXPECT_EQ(palettePresses, 1);
}

TEST_F(HotkeyServiceTest, AFailedHandlerInstallationIsTriedAgainByTheNextRegistration)
{
    system.installStatus = -108;
    // The handler comes first: when it cannot be installed, no key is registered. The service then
    // still counts as having no handler, so the next registration installs again, which makes two
    // attempts.
    EXPECT_EQ(service->registerShortcut(Action::quickImprove, kDefault), Result::failed(-108));
    EXPECT_EQ(system.registerCalls, 0);
    EXPECT_FALSE(service->handlerInstalled());
    EXPECT_TRUE(log.messages().isEmpty());

    system.installStatus = HotkeyService::kNoErr;
    EXPECT_TRUE(service->registerShortcut(kDefault));
    EXPECT_EQ(system.installs, 2);
    EXPECT_TRUE(service->handlerInstalled());
}

TEST_F(HotkeyServiceTest, AChangeWhoseOldKeyCannotBeReleasedFailsAndAReferenceLetGoOfNeverTriggers)
{
    ASSERT_TRUE(service->registerShortcut(kDefault));
    const HotkeyService::HotKeyRef old = service->registrations().at(Action::quickImprove).reference;

    struct Case {
        const char* name;
        bool newOneReleases;
        std::size_t pending;
    };
    // The old key has reference 100 and its release is refused in both cases. First key 11 gets
    // 101; as 100 cannot be released, 101 is given back and nothing is pending. Then key 12 gets
    // 102, which is refused as well, so it goes into the queue and pending is 1. Either way the
    // registration still names the default key and 100.
    for (const Case& c : {Case{"new key released", true, 0}, Case{"new key queued", false, 1}}) {
        SCOPED_TRACE(c.name);
        system.refuseUnregister = {old};
        if (!c.newOneReleases) {
            // Refuses the reference that the registration below is about to get.
            system.refuseUnregister.insert(system.next);
        }
        const HotkeyShortcut changed{static_cast<std::uint16_t>(c.newOneReleases ? 11 : 12), HotkeyShortcut::kCommand};
        EXPECT_EQ(service->registerShortcut(Action::quickImprove, changed), Result::failed(-9876));
        EXPECT_EQ(service->registrations().at(Action::quickImprove), (HotkeyService::Registration{kDefault, old}));
        EXPECT_EQ(service->pendingRemoval().size(), c.pending);
        // The key the service gave up on is still grabbed, yet does nothing.
        const auto statuses = system.press(changed);
        // Key 11 is no longer live, so no status comes back. Key 12 is, but 102 is not the
        // registered reference, so the handler declines it once.
        EXPECT_EQ(statuses, std::vector<HotkeyService::OSStatus>(c.pending, HotkeyService::kEventNotHandledErr));
        EXPECT_EQ(palettePresses, 0);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("UnregisterEventHotKey failed for action 1: -9876")));
    system.press(kDefault);
    EXPECT_EQ(palettePresses, 1);
}

TEST_F(HotkeyServiceTest, OnlyOurSignatureAndKnownRegisteredIdsAreHandled)
{
    ASSERT_TRUE(service->registerShortcut(kDefault));
    const auto reference = service->registrations().at(Action::quickImprove).reference;
    // The three calls differ in what is wrong: a foreign signature, an id that no action has, then
    // a valid id whose action has no key. The reference is a live one throughout, so it alone
    // cannot be the cause.
    EXPECT_EQ(system.handler({0x41424344, 1}, reference), HotkeyService::kEventNotHandledErr);
    EXPECT_EQ(system.handler({HotkeyService::kSignature, 3}, reference), HotkeyService::kEventNotHandledErr);
    EXPECT_EQ(system.handler(kLauncher, reference), HotkeyService::kEventNotHandledErr);  // no launcher key
    EXPECT_EQ(palettePresses + launcherPresses, 0);

    // Handled even without a callback.
    service->onHotkeyPressed = nullptr;
    EXPECT_EQ(system.handler(kPalette, reference), HotkeyService::kNoErr);

    ASSERT_TRUE(service->registerShortcut(Action::launcher, kOther).succeeded());
    system.press(kOther);
    EXPECT_EQ(launcherPresses, 1);
}

TEST_F(HotkeyServiceTest, UnregisterWithoutRegistrationIsTrueAndARefusalKeepsTheRegistration)
{
    EXPECT_TRUE(service->unregister(Action::launcher));
    ASSERT_TRUE(service->registerShortcut(kDefault));
    // Forgetting a key that the system still holds would leave it grabbed with nothing to release
    // it by, so the registration stays until a later call succeeds.
    system.refuseUnregister = {service->registrations().at(Action::quickImprove).reference};
    EXPECT_FALSE(service->unregister(Action::quickImprove));
    EXPECT_TRUE(service->registrations().contains(Action::quickImprove));
    system.refuseUnregister.clear();
    EXPECT_TRUE(service->unregister(Action::quickImprove));
    EXPECT_TRUE(system.live.empty());
}

TEST_F(HotkeyServiceTest, ShutdownRemovesTheHandlerOnlyOnceEverythingIsReleased)
{
    ASSERT_TRUE(service->registerShortcut(kDefault));
    const auto held = service->registrations().at(Action::quickImprove).reference;
    system.refuseUnregister = {held};
    // A key that is still grabbed can still send events, so the handler has to stay installed. The
    // shutdown is unfinished rather than over: the same call below completes it once the release
    // is allowed.
    EXPECT_FALSE(service->shutdown());
    EXPECT_TRUE(service->handlerInstalled());
    EXPECT_EQ(system.removes, 0);
    // The callbacks are gone either way.
    EXPECT_EQ(system.press(kDefault), std::vector<HotkeyService::OSStatus>{HotkeyService::kNoErr});
    EXPECT_EQ(palettePresses, 0);

    system.refuseUnregister.clear();
    EXPECT_TRUE(service->shutdown());
    EXPECT_FALSE(service->handlerInstalled());
    EXPECT_EQ(system.removes, 1);
    EXPECT_TRUE(system.live.empty());
}

TEST_F(HotkeyServiceTest, ShutdownRetriesQueuedReferences)
{
    ASSERT_TRUE(service->registerShortcut(kDefault));
    // Refuses both the old reference and the coming one, so the failed change leaves two keys
    // live: the registered one and the queued one. Shutdown has to release both.
    system.refuseUnregister = {service->registrations().at(Action::quickImprove).reference, system.next};
    ASSERT_FALSE(service->registerShortcut(kOther));
    ASSERT_EQ(service->pendingRemoval().size(), 1u);
    system.refuseUnregister.clear();
    EXPECT_TRUE(service->shutdown());
    EXPECT_TRUE(service->pendingRemoval().empty());
    EXPECT_TRUE(system.live.empty());
}

TEST_F(HotkeyServiceTest, ReleasingTheServiceLetsGoOfEverythingAndAPressAfterwardsIsNotHandled)
{
    ASSERT_TRUE(service->registerShortcut(kDefault));
    ASSERT_TRUE(service->registerShortcut(Action::launcher, kOther).succeeded());
    // Taken before the reset, because removing the handler empties the one in system. Called
    // afterwards with an id and reference that were valid, the copy has to notice that the service
    // is gone.
    auto handler = system.handler;
    const auto reference = service->registrations().at(Action::quickImprove).reference;
    service.reset();
    EXPECT_TRUE(system.live.empty());
    EXPECT_EQ(system.removes, 1);
    EXPECT_EQ(handler(kPalette, reference), HotkeyService::kEventNotHandledErr);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
