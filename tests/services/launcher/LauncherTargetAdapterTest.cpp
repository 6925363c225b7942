/*
 * Runs LauncherTargetAdapter against a fake system whose clock, focus, permissions and identity
 * proofs the tests set by hand. The path under test is capture, then assessAndRestore, then send,
 * with the result of one step going into the next. A capture reports trouble in copyOnlyReason, an
 * assessment gives either a VerifiedTarget or a reason, and a send gives no value when the
 * keystroke went out. A capture is good for one assessment and one send by the adapter that made
 * it. The table tests build a new fake and adapter per row and disturb them at a chosen moment.
 */
#include "services/launcher/LauncherTargetAdapter.h"

#include "FakeLauncherSystem.h"
#include "LauncherTesting.h"

#include <gtest/gtest.h>

#include <functional>

namespace scrivlet {

// GoogleTest finds this overload through the namespace of the enum's class, so it has to stay in
// scrivlet and outside the unnamed namespace. A failed expectation then prints the reason's raw
// name instead of a bare value.
inline void PrintTo(LauncherTargetAdapter::CopyReason reason, std::ostream* os)
{
    *os << LauncherTargetAdapter::rawValue(reason).toStdString();
}

namespace {
namespace SCRIVLET_FILE_LOCAL {

using Adapter = LauncherTargetAdapter;
using Reason = Adapter::CopyReason;
using Attribute = Adapter::Attribute;
using Attestation = LauncherTextEditPolicy::Attestation;

// Generated anew on each run, so tests compare with this constant and not with a literal.
const Uuid kSession = Uuid::generate();

// GoogleTest builds a new fixture for each test, so used captures, the clock and posted keys don't
// carry over. system must stay declared before adapter, because members are initialised in that
// order and the adapter's initialiser calls system.operations().
class LauncherTargetAdapterTest : public ::testing::Test {
protected:
    Adapter::Capture capture() { return adapter.capture(kSession); }

    // The assessment's reason; none when verified.
    std::optional<Reason> assess(const Adapter::Capture& captured)
    {
        // isCurrent and cancellation are the fixture's own, so a test can cancel from inside a
        // hook while the task is still running. The task is a named local because settle takes it
        // by reference.
        auto task = adapter.assessAndRestore(captured, isCurrent, cancellation);
        const Adapter::Assessment assessment = test::settle(task);
        if (const auto* target = std::get_if<Adapter::VerifiedTarget>(&assessment)) {
            // Written on success only. After a refused assessment, verified still holds the target
            // of an earlier one, if there was any.
            verified = *target;
            return std::nullopt;
        }
        return std::get<Reason>(assessment);
    }

    Adapter::SendResult send(const Adapter::VerifiedTarget& target)
    {
        // No value means the keystroke was posted, a reason means the send stopped. The target is
        // a parameter and not the member verified, so tests can also hand in targets they put
        // together themselves.
        auto task = adapter.send(target, isCurrent, hasAuthority, cancellation);
        return test::settle(task);
    }

    // Capture, assessment and send from the start; the first reason met.
    std::optional<Reason> paste()
    {
        const auto captured = capture();
        if (captured.copyOnlyReason) {
            return captured.copyOnlyReason;
        }
        if (const auto reason = assess(captured)) {
            return reason;
        }
        return send(*verified);
    }

    test::FakeLauncherSystem system;
    Adapter adapter{system.operations()};
    // This callback and the next agree by default, so a refusal comes from what the test itself
    // changed.
    Adapter::IsCurrent isCurrent = [](const Uuid& id) { return id == kSession; };
    Adapter::HasClipboardAuthority hasAuthority = [] { return true; };
    LauncherCancellation cancellation;
    std::optional<Adapter::VerifiedTarget> verified;
};

// The undisturbed path, with TextEdit in front from start to end. It pins the side effects: one
// key down, one key up, no activation request, and one identity proof for each of the two later
// steps.
TEST_F(LauncherTargetAdapterTest, PastesIntoTheCapturedTextAreaWithOneCtrlVDownAndUp)
{
    const auto captured = capture();
    EXPECT_FALSE(captured.copyOnlyReason);
    ASSERT_TRUE(captured.window && captured.control);
    EXPECT_EQ(captured.control->reference, system.textArea.reference);

    EXPECT_EQ(assess(captured), std::nullopt);
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->sessionID, kSession);
    EXPECT_EQ(verified->identityProof, test::textEditProof());
    // Checked between the two steps, so an assessment that posted keys by itself would fail here.
    EXPECT_TRUE(system.posted.empty());

    EXPECT_EQ(send(*verified), std::nullopt);
    // true is the key down and false the key up, in the order they were posted.
    EXPECT_EQ(system.posted, (std::vector<bool>{true, false}));
    // TextEdit was in front already, so nothing had to be brought back.
    EXPECT_EQ(system.activations, 0);
    // Every accessibility read gets its own small limit of at most 0.04 s. Zero or less would mean
    // reading after the step's time had run out.
    for (const double timeout : system.readTimeouts) {
        EXPECT_GT(timeout, 0);
        EXPECT_LE(timeout, 0.04);
    }
    // One entry comes from the assessment and one from the send, which asks for a proof of its own
    // instead of relying on the first.
    EXPECT_EQ(system.attestTimeouts, (std::vector<double>{0.2, 0.2}));
}

// Rows with two faults pin the order of the checks. Process 0 without permissions gives
// MissingLaunchIdentity, so identity comes before permissions. With both permissions missing the
// answer is AccessibilityRequired, so accessibility comes before event posting.
TEST_F(LauncherTargetAdapterTest, CaptureNamesWhyTheFrontmostApplicationCanNeverBePastedInto)
{
    using System = test::FakeLauncherSystem;
    // In the last row the clock lands on the deadline and not beyond it, and that already counts
    // as exceeded.
    const struct {
        const char* name;
        std::function<void(System&)> change;
        Reason expected;
    } cases[] = {
        {"nothing in front (or this application)", [](System& s) { s.front.reset(); }, Reason::NoTarget},
        {"process 0, before permissions",
         [](System& s) { s.front->identity.processID = 0, s.permissions = {false, false}; },
         Reason::MissingLaunchIdentity},
        {"no launch date", [](System& s) { s.front->identity.launchDate.reset(); }, Reason::MissingLaunchIdentity},
        {"no permission at all", [](System& s) { s.permissions = {false, false}; }, Reason::AccessibilityRequired},
        {"no event posting", [](System& s) { s.permissions.postEvents = false; },
         Reason::PostEventPermissionRequired},
        {"relaunched under the same process",
         [](System& s) { s.currentIdentity = Adapter::ApplicationIdentity{test::kTextEditPID, Date(1.0), {}}; },
         Reason::TargetChanged},
        {"application element of another process", [](System& s) { s.appElement.processID = 7; },
         Reason::FocusChanged},
        {"focused window of another process",
         [](System& s) { s.set(s.appElement, Attribute::FocusedWindow, System::element(7)); }, Reason::FocusChanged},
        {"focused control unreadable", [](System& s) { s.unset(s.appElement, Attribute::FocusedControl); },
         Reason::AccessibilityUnavailable},
        {"focused control not an element",
         [](System& s) { s.set(s.appElement, Attribute::FocusedControl, QStringLiteral("AXTextArea")); },
         Reason::FocusChanged},
        {"permission withdrawn while reading",
         [](System& s) { s.onRead = [&s](const auto&, Attribute) { s.permissions.postEvents = false; }; },
         Reason::PermissionChanged},
        {"deadline reached exactly by a read",
         [](System& s) { s.onRead = [&s](const auto&, Attribute) { s.time = 1000.2; }; }, Reason::DeadlineExceeded},
    };
    for (const auto& entry : cases) {
        test::FakeLauncherSystem fresh;
        // Applied before the capture, since the capture itself has to notice. Some rows install a
        // hook that refers to fresh, which lives until the end of the row.
        entry.change(fresh);
        Adapter own{fresh.operations()};
        const auto captured = own.capture(kSession);
        EXPECT_EQ(captured.copyOnlyReason, entry.expected) << entry.name;
        // The capture keeps the application found and the permissions first read.
        EXPECT_EQ(captured.application.has_value(), fresh.front.has_value()) << entry.name;
    }
}

// Use is tracked for each capture and each step. The posted count stays at 2, one down and one up,
// through the refused sends that follow the good one.
TEST_F(LauncherTargetAdapterTest, ACaptureIsUsedForOneAssessmentAndOneSendOnly)
{
    auto captured = capture();
    ASSERT_EQ(assess(captured), std::nullopt);
    const auto target = *verified;

    // A second assessment changes nothing: the verified target can still send.
    EXPECT_EQ(assess(captured), Reason::AlreadyUsed);
    EXPECT_EQ(send(target), std::nullopt);
    // The first send used the capture up, so the same target can't paste twice.
    EXPECT_EQ(send(target), Reason::AlreadyUsed);
    EXPECT_EQ(system.posted.size(), 2u);

    // A send before any assessment.
    const auto unassessed = capture();
    // Put together by hand with the accepted proof, so the missing assessment is what stops it.
    EXPECT_EQ(send(Adapter::VerifiedTarget{kSession, unassessed, test::textEditProof()}), Reason::AlreadyUsed);

    // Another adapter's capture.
    Adapter other{system.operations()};
    // Shares the fake system and the session id with the first adapter, so neither of them can be
    // what tells the captures apart. An adapter takes only captures it made itself.
    const auto foreign = other.capture(kSession);
    EXPECT_EQ(assess(foreign), Reason::AlreadyUsed);
    EXPECT_EQ(send(Adapter::VerifiedTarget{kSession, foreign, test::textEditProof()}), Reason::AlreadyUsed);
    EXPECT_EQ(system.posted.size(), 2u);
}

// The permission is back before the assessment, yet the answer is still the reason found at the
// capture: a failed capture is not examined again. That assessment also uses the capture up, so
// the send finds AlreadyUsed and not the old reason.
TEST_F(LauncherTargetAdapterTest, AFailedCaptureSpendsItsAttemptOnTheSameReason)
{
    system.permissions.postEvents = false;
    const auto captured = capture();
    system.permissions.postEvents = true;
    EXPECT_EQ(assess(captured), Reason::PostEventPermissionRequired);
    EXPECT_EQ(send(Adapter::VerifiedTarget{kSession, captured, test::textEditProof()}), Reason::AlreadyUsed);
    EXPECT_TRUE(system.posted.empty());
}

// Another application comes to the front after the capture, so the assessment has to ask for
// TextEdit and then poll. With 0.125 s between polls, two sleeps end at 0.25 s, in time. The sixth
// ends at 6 × 0.125 = 0.75 s and leaves nothing, so TextEdit arriving at that very moment is too
// late.
TEST_F(LauncherTargetAdapterTest, ActivationWaitsForTheTargetWithinItsWindow)
{
    // Binary fractions keep the clock arithmetic exact.
    Adapter::Limits limits;
    limits.activationPollInterval = 0.125;
    // Another process with another launch date, so it can't pass for the captured TextEdit.
    const auto elsewhere = Adapter::Application{std::make_shared<int>(0), {99, Date(5.0), {}}};
    const struct {
        const char* name;
        bool accepted;
        int frontAfterSleep;  // 0: never
        std::optional<Reason> expected;
    } cases[] = {
        {"refused", false, 0, Reason::ActivationFailed},
        {"in front after two polls", true, 2, std::nullopt},
        {"never in front", true, 0, Reason::ActivationTimedOut},
        // Six polls use up the 0.75 s exactly.
        {"in front just as time runs out", true, 6, Reason::ActivationTimedOut},
    };
    for (const auto& entry : cases) {
        test::FakeLauncherSystem fresh;
        Adapter own{fresh.operations(), limits};
        const auto ownCapture = own.capture(kSession);
        // Moved away only after the capture, which takes whatever is in front as its target.
        fresh.front = elsewhere;
        fresh.activationAccepted = entry.accepted;
        fresh.onSleep = [&](int count) {
            if (count == entry.frontAfterSleep) {
                fresh.front = fresh.textEdit;
            }
        };
        auto task = own.assessAndRestore(ownCapture, isCurrent, cancellation);
        const auto assessment = test::settle(task);
        const auto* reason = std::get_if<Reason>(&assessment);
        EXPECT_EQ(reason ? std::optional(*reason) : std::nullopt, entry.expected) << entry.name;
        // A refused request counts as well, and an accepted one is not repeated while polling.
        EXPECT_EQ(fresh.activations, 1) << entry.name;
        for (const double slept : fresh.sleeps) {
            EXPECT_LE(slept, 0.125) << entry.name;
        }
    }
}

// A sleep is the shorter of the poll interval and the time left. Here 0.75 - 0.6875 = 0.0625 s
// remain, less than the interval of 0.125 s, so there is a single sleep of 0.0625 s and then the
// timeout.
TEST_F(LauncherTargetAdapterTest, ThePollNeverSleepsPastTheTimeLeft)
{
    Adapter::Limits limits;
    limits.activationPollInterval = 0.125;
    auto ops = system.operations();
    // Bringing the application forward uses up most of the window itself, which shows that the
    // time runs from before the request and not from its return.
    ops.activate = [this](const Adapter::Application&) {
        system.time += 0.6875;  // 0.0625 s of the 0.75 s left
        return true;
    };
    Adapter own{ops, limits};
    const auto ownCapture = own.capture(kSession);
    system.front.reset();
    auto task = own.assessAndRestore(ownCapture, isCurrent, cancellation);
    EXPECT_EQ(std::get<Reason>(test::settle(task)), Reason::ActivationTimedOut);
    EXPECT_EQ(system.sleeps, (std::vector<double>{0.0625}));
}

// The hook cancels inside the first sleep. One recorded sleep shows that the wait looks at the
// cancellation before sleeping again. The reason is the same as for a session that is no longer
// live.
TEST_F(LauncherTargetAdapterTest, CancellingDuringTheActivationWaitEndsAsAStaleSession)
{
    const auto captured = capture();
    // Only after the capture, which would otherwise find no target.
    system.front.reset();
    system.onSleep = [this](int) { cancellation.cancel(); };
    EXPECT_EQ(assess(captured), Reason::StaleSession);
    EXPECT_EQ(system.sleeps.size(), 1u);
}

// Each row starts from a good capture and changes the system afterwards, or during the proof
// through onAttest. The reasons keep the kinds of failure apart: an element that moved gives
// FocusChanged, a parent chain or role that can't be used gives AccessibilityUnavailable, and a
// control or release outside the policy gives UnverifiedControl.
TEST_F(LauncherTargetAdapterTest, AssessmentRefusesWhateverNoLongerHolds)
{
    using System = test::FakeLauncherSystem;
    const struct {
        const char* name;
        std::function<void(System&, const Adapter::Capture&)> change;
        Reason expected;
    } cases[] = {
        {"session no longer live", [](System&, const auto&) {}, Reason::StaleSession},
        {"permission changed", [](System& s, const auto&) { s.permissions.accessibility = false; },
         Reason::PermissionChanged},
        {"application quit", [](System& s, const auto&) { s.gone = true; }, Reason::TargetChanged},
        {"focus moved to another text area",
         [](System& s, const auto&) {
             // The role is the same but the element is new: the control has to be the captured
             // one, not merely one of the same kind.
             const auto other = System::element();
             s.set(other, Attribute::Role, QStringLiteral("AXTextArea"));
             s.set(s.appElement, Attribute::FocusedControl, other);
         },
         Reason::FocusChanged},
        {"control moved to another window",
         [](System& s, const auto&) { s.set(s.textArea, Attribute::Window, System::element()); },
         Reason::FocusChanged},
        {"parent chain loops",
         [](System& s, const auto&) { s.set(s.scrollArea, Attribute::Parent, s.textArea); },
         Reason::AccessibilityUnavailable},
        {"parent of another process",
         [](System& s, const auto&) { s.set(s.textArea, Attribute::Parent, System::element(7)); },
         Reason::FocusChanged},
        {"window beyond twelve parents",
         [](System& s, const auto&) {
             // Puts twelve groups between the text area and the window, which becomes the
             // thirteenth parent, and the search gives up before reaching it. The groups get a
             // role and a subrole so that the length of the chain is what the row tests.
             System::Element below = s.textArea;
             for (int i = 0; i < 12; ++i) {
                 const auto group = System::element();
                 s.set(group, Attribute::Role, QStringLiteral("AXGroup"));
                 s.set(group, Attribute::Subrole, QString());
                 s.set(below, Attribute::Parent, group);
                 below = group;
             }
             s.set(below, Attribute::Parent, s.window);
         },
         Reason::AccessibilityUnavailable},
        {"a role that is not text", [](System& s, const auto&) { s.set(s.textArea, Attribute::Role, true); },
         Reason::AccessibilityUnavailable},
        {"a text field",
         [](System& s, const auto&) { s.set(s.textArea, Attribute::Role, QStringLiteral("AXTextField")); },
         Reason::UnverifiedControl},
        {"another TextEdit build",
         [](System& s, const auto&) {
             // The attestation itself succeeds, but build 410 instead of 409 fails the policy.
             // Hence UnverifiedControl and not IdentityRejected.
             auto proof = test::textEditProof();
             proof.build = QStringLiteral("410");
             s.attestation = Attestation::verified(proof);
         },
         Reason::UnverifiedControl},
        {"identity unavailable", [](System& s, const auto&) { s.attestation = Attestation::unavailable(-4); },
         Reason::IdentityUnavailable},
        {"identity rejected", [](System& s, const auto&) { s.attestation = Attestation::rejected(-67050); },
         Reason::IdentityRejected},
        {"identity timed out", [](System& s, const auto&) { s.attestation = Attestation::timedOut(); },
         Reason::IdentityTimedOut},
        {"identity busy", [](System& s, const auto&) { s.attestation = Attestation::busy(); }, Reason::IdentityBusy},
        {"proof outlasting the deadline", [](System& s, const auto&) { s.onAttest = [&s] { s.time += 0.35; }; },
         Reason::DeadlineExceeded},
        {"left the front during the proof", [](System& s, const auto&) { s.onAttest = [&s] { s.front.reset(); }; },
         Reason::TargetChanged},
    };
    for (const auto& entry : cases) {
        test::FakeLauncherSystem fresh;
        Adapter own{fresh.operations()};
        const auto ownCapture = own.capture(kSession);
        // Without a good capture the row would only repeat the capture's reason and say nothing
        // about the assessment.
        ASSERT_FALSE(ownCapture.copyOnlyReason) << entry.name;
        entry.change(fresh, ownCapture);
        // The stale row changes nothing in the system. Its expected reason makes isCurrent answer
        // false, and only from the assessment on.
        const bool stale = entry.expected == Reason::StaleSession;
        auto task = own.assessAndRestore(ownCapture, [stale](const Uuid& id) { return !stale && id == kSession; },
                                         cancellation);
        const auto assessment = test::settle(task);
        const auto* reason = std::get_if<Reason>(&assessment);
        // ASSERT and not EXPECT, because the next line dereferences the pointer.
        ASSERT_TRUE(reason) << entry.name;
        EXPECT_EQ(*reason, entry.expected) << entry.name;
    }
}

// The assessment succeeds first, then something is lost before the keys go out. The empty posted
// list matters as much as the reason: not even a lone key down may be left behind.
TEST_F(LauncherTargetAdapterTest, SendPostsNothingOnceAnyLastCheckFails)
{
    using System = test::FakeLauncherSystem;
    const struct {
        const char* name;
        // The send asks about the authority at three points, and the numbers 1 to 3 pick the
        // question that is answered with no.
        int authorityLostAtCall;  // 0: kept
        std::function<void(System&)> change;
        Reason expected;
    } cases[] = {
        {"authority lost before the fresh proof", 1, nullptr, Reason::ClipboardChanged},
        {"authority lost after the fresh proof", 2, nullptr, Reason::ClipboardChanged},
        {"authority lost after validation", 3, nullptr, Reason::ClipboardChanged},
        {"another code directory hash", 0,
         [](System& s) {
             // A new proof that verifies, but with a different hash from the one accepted in the
             // assessment, counts as another identity.
             auto proof = test::textEditProof();
             proof.codeDirectoryHash = QByteArrayLiteral("\x09");
             s.attestation = Attestation::verified(proof);
         },
         Reason::IdentityRejected},
        {"no key event", 0, [](System& s) { s.eventsAvailable = false; }, Reason::EventAllocationFailed},
        {"focus moved before the send",
         0, [](System& s) { s.set(s.appElement, Attribute::FocusedWindow, System::element()); },
         Reason::FocusChanged},
        {"send past its deadline", 0, [](System& s) { s.onAttest = [&s] { s.time += 0.25; }; },
         Reason::DeadlineExceeded},
    };
    for (const auto& entry : cases) {
        test::FakeLauncherSystem fresh;
        Adapter own{fresh.operations()};
        auto assessing = own.assessAndRestore(own.capture(kSession), isCurrent, cancellation);
        const auto assessment = test::settle(assessing);
        ASSERT_TRUE(std::holds_alternative<Adapter::VerifiedTarget>(assessment)) << entry.name;
        // The rows about authority leave change empty, and calling an empty std::function would
        // throw.
        if (entry.change) {
            entry.change(fresh);
        }
        int calls = 0;
        // With lostAt 2 the first call gives 1 < 2, true, and the second 2 < 2, false. With 0 the
        // comparison fails each time, and the second half of the condition keeps the authority.
        const int lostAt = entry.authorityLostAtCall;
        auto sending = own.send(std::get<Adapter::VerifiedTarget>(assessment), isCurrent,
                                [&calls, lostAt] { return ++calls < lostAt || lostAt == 0; }, cancellation);
        EXPECT_EQ(test::settle(sending), entry.expected) << entry.name;
        EXPECT_TRUE(fresh.posted.empty()) << entry.name;
    }
}

// Raw values have to survive the round trip, so no two reasons may share one. The loop relies on
// consecutive enumerators ending with IdentityBusy; a reason added after it needs a new upper
// bound.
TEST_F(LauncherTargetAdapterTest, CopyReasonsReadBackFromTheirRawValues)
{
    for (int i = 0; i <= static_cast<int>(Reason::IdentityBusy); ++i) {
        const auto reason = static_cast<Reason>(i);
        EXPECT_EQ(Adapter::copyReason(Adapter::rawValue(reason)), reason);
    }
    EXPECT_EQ(Adapter::rawValue(Reason::PostEventPermissionRequired), QStringLiteral("postEventPermissionRequired"));
    // The enumerator's own name is not accepted as a raw value.
    EXPECT_EQ(Adapter::copyReason(u"NoTarget"), std::nullopt);
    EXPECT_EQ(Adapter::copyReason(u""), std::nullopt);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
