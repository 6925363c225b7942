/*
 * Follows a pick through PromptLauncherController from opening to outcome, with a fake system and
 * clipboard behind the rig. activate opens a session, prepareExactSelection takes a ticket, and
 * selectExact uses it up and starts the work that writes the prompt and may then paste it. The
 * session is over when sessionID is empty again, and lastOutcome says how it ended. That work
 * needs the event loop, so tests run it until sessionID is empty before they look at results. The
 * last test covers the functions that connect the controller to the settings store.
 */
#include "services/launcher/PromptLauncherController.h"

#include "FakeLauncherSystem.h"
#include "LauncherControllerRig.h"
#include "stores/SettingsStore.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Controller = PromptLauncherController;
using Outcome = Controller::Outcome;
using CopyReason = Controller::CopyReason;
using AdapterReason = LauncherTargetAdapter::CopyReason;
using BrokerOutcome = ClipboardBroker::Outcome;
using Attribute = LauncherTargetAdapter::Attribute;

// How often a signal was emitted since this was made.
int* countEmissions(Controller& launcher, void (Controller::*signal)())
{
    // On the heap because the connected lambda goes on writing to it after this function returns.
    // It is deleted when the launcher is destroyed, so the returned pointer may be read only while
    // the launcher lives.
    auto* count = new int(0);
    QObject::connect(&launcher, signal, &launcher, [count] { ++*count; });
    QObject::connect(&launcher, &QObject::destroyed, [count] { delete count; });
    return count;
}

Outcome copied(CopyReason reason)
{
    return Outcome::copiedOnly(reason);
}

Outcome target(AdapterReason reason)
{
    // Wrapped because the controller has reasons of its own, such as pasteDisabled, besides those
    // it takes over from the adapter.
    return copied(CopyReason::ofTarget(reason));
}

class PromptLauncherControllerTest : public ::testing::Test {
protected:
    // Declared before rig, whose initialiser calls system.operations(); rig in turn comes before
    // launcher, which refers to the rig's controller.
    test::FakeLauncherSystem system;
    test::LauncherControllerRig rig{system.operations()};
    Controller& launcher = *rig.controller;
};

// The whole path without disturbance: clipboard text, keys, usage count and restore. Restoring is
// offered once. The first call brings the earlier snapshot back, and a second finds nothing to
// restore.
TEST_F(PromptLauncherControllerTest, APickWritesThePromptPastesItAndKeepsThePreviousClipboardOnce)
{
    EXPECT_EQ(rig.pick(), Outcome::pasteSent());
    EXPECT_EQ(rig.pasteboard->text, QStringLiteral("Summarise this.\r\n"));
    EXPECT_EQ(system.posted, (std::vector<bool>{true, false}));
    EXPECT_EQ(rig.counted, std::vector<Uuid>{rig.recipeID});
    EXPECT_GE(rig.hides, 1);

    ASSERT_TRUE(launcher.canRestore());
    EXPECT_EQ(launcher.restorePreviousClipboard(), ClipboardBroker::RestoreOutcome::Restored);
    EXPECT_EQ(rig.pasteboard->snapshot, rig.previous);
    EXPECT_FALSE(launcher.canRestore());
    EXPECT_EQ(launcher.restorePreviousClipboard(), ClipboardBroker::RestoreOutcome::Unavailable);
}

// Opening a session empties lastOutcome, which counts as a change if there was one. So the three
// emissions are the cancellation by the second activate, the clearing by the third, and the copy;
// the very first activate has nothing to clear.
TEST_F(PromptLauncherControllerTest, SessionsOpenOneAtATimeAndEndOnce)
{
    const int* outcomes = countEmissions(launcher, &Controller::lastOutcomeChanged);
    ASSERT_TRUE(launcher.activate(Qt::NoModifier, true));
    const auto first = launcher.sessionID();
    ASSERT_TRUE(first);
    EXPECT_TRUE(launcher.isChoosing());

    // Activating again ends the open session and opens none.
    EXPECT_FALSE(launcher.activate(Qt::NoModifier, true));
    EXPECT_FALSE(launcher.sessionID());
    EXPECT_EQ(launcher.lastOutcome(), Outcome::cancelled());

    ASSERT_TRUE(launcher.activate(Qt::NoModifier, true));
    EXPECT_NE(launcher.sessionID(), first);
    EXPECT_FALSE(launcher.lastOutcome());

    // A selection needs a prepared ticket and is taken once.
    EXPECT_FALSE(launcher.selectExact(rig.snapshot(), false));
    // The refused selection left the session open, so a ticket can still be taken.
    ASSERT_TRUE(launcher.prepareExactSelection());
    ASSERT_TRUE(launcher.selectExact(rig.snapshot(), true));
    EXPECT_FALSE(launcher.isChoosing());
    // An accepted selection takes the session past choosing, and from then on it gives out no
    // further ticket.
    EXPECT_FALSE(launcher.prepareExactSelection());
    EXPECT_FALSE(launcher.selectExact(rig.snapshot(), true));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !launcher.sessionID(); }));
    EXPECT_EQ(launcher.lastOutcome(), copied(CopyReason::copyRequested()));

    launcher.shutdown();
    EXPECT_FALSE(launcher.activate(Qt::NoModifier, true));
    EXPECT_FALSE(launcher.sessionID());
    EXPECT_FALSE(launcher.prepareExactSelection());
    EXPECT_EQ(*outcomes, 3);  // cancelled, cleared, copied; nothing at shutdown without a session
}

// The same call has two effects. With only a ticket taken, it gives the ticket up and the session
// goes on choosing. Once a selection is accepted, it ends the whole session as cancelled.
TEST_F(PromptLauncherControllerTest, AbandoningEndsTheTicketBeforeASelectionAndTheSessionAfterIt)
{
    ASSERT_TRUE(launcher.activate(Qt::NoModifier, true));
    ASSERT_TRUE(launcher.prepareExactSelection());
    launcher.abandonExactSelection();
    EXPECT_TRUE(launcher.isChoosing());
    // The ticket is gone: a selection now needs a new one.
    EXPECT_FALSE(launcher.selectExact(rig.snapshot(), false));
    // No paste ticket holds automatic copies off any longer.
    EXPECT_EQ(rig.broker->write(QStringLiteral("result"), rig.broker->begin(ClipboardBroker::Intent::Automatic)),
              BrokerOutcome::Written);

    ASSERT_TRUE(launcher.prepareExactSelection());
    // Keeps the write from finishing, so that abandoning meets a session still at work.
    rig.materializer->hold();
    ASSERT_TRUE(launcher.selectExact(rig.snapshot(), false));
    launcher.abandonExactSelection();
    EXPECT_FALSE(launcher.sessionID());
    EXPECT_EQ(launcher.lastOutcome(), Outcome::cancelled());
}

// The limit counts UTF-8 bytes and not characters. é takes two bytes, so 262,142 + 2 = 262,144 is
// just accepted, and 262,143 + 2 = 262,145 is refused although that text has only 262,144
// characters.
TEST_F(PromptLauncherControllerTest, OnlyALiteralPromptOfItsOwnRecipeWithinTheLimitIsSelected)
{
    const struct {
        const char* name;
        std::function<RecipeStoreSnapshot(test::LauncherControllerRig&)> make;
        bool accepted;
    } cases[] = {
        {"literal prompt", [](auto& r) { return r.snapshot(); }, true},
        {"slot template",
         [](auto& r) { return r.snapshot(QStringLiteral("Hi {{name}}"), RecipeContentKind::SlotTemplate); }, false},
        {"revision of another recipe",
         [](auto& r) {
             // Only the revision's side changes, so recipe and revision no longer belong together.
             auto loaded = r.snapshot();
             loaded.revision.recipeID = Uuid::generate();
             return loaded;
         },
         false},
        {"exactly 262,144 bytes", [](auto& r) { return r.snapshot(QString(262'142, QLatin1Char('a')) + QChar(0xE9)); },
         true},
        {"262,145 bytes", [](auto& r) { return r.snapshot(QString(262'143, QLatin1Char('a')) + QChar(0xE9)); }, false},
    };
    for (const auto& entry : cases) {
        test::FakeLauncherSystem fresh;
        test::LauncherControllerRig own(fresh.operations());
        own.controller->activate(Qt::NoModifier, true);
        own.controller->prepareExactSelection();
        EXPECT_EQ(own.controller->selectExact(entry.make(own), true), entry.accepted) << entry.name;
        // A refusal doesn't end the session: it stays open for another pick.
        EXPECT_EQ(own.controller->isChoosing(), !entry.accepted) << entry.name;
    }
}

// The rows stop the paste at different points: by request, by the setting, at the capture, at the
// activation, in the assessment or in the send. The prompt has been written and counted in all of
// them, which is why the outcome is copiedOnly and not failedBeforeCopy.
TEST_F(PromptLauncherControllerTest, EveryReasonToCopyWithoutPastingEndsTheSessionWithThatReason)
{
    using System = test::FakeLauncherSystem;
    using Rig = test::LauncherControllerRig;
    // The fake's attestations in order: 1 in the assessment, 2 in the send.
    const struct {
        const char* name;
        bool copyOnly;
        std::function<void(System&, Rig&)> arrange;
        Outcome expected;
    } cases[] = {
        {"copy requested, no target looked at", true, [](System& s, Rig&) { s.front.reset(); },
         copied(CopyReason::copyRequested())},
        {"paste off when the palette opened", false, [](System&, Rig& r) { r.pasteOn = false; },
         copied(CopyReason::pasteDisabled())},
        {"paste switched off during the assessment", false,
         [](System& s, Rig& r) { s.onAttest = [&r] { r.pasteOn = false; }; }, copied(CopyReason::pasteDisabled())},
        {"paste switched off during the send", false,
         [](System& s, Rig& r) {
             // The timeout is recorded before the hook runs, so the size is the number of the
             // current proof. At the first, 1 < 2 keeps paste on; at the second, 2 < 2 is false
             // and paste goes off.
             s.onAttest = [&s, &r] { r.pasteOn = s.attestTimeouts.size() < 2; };
         },
         copied(CopyReason::pasteDisabled())},
        {"capture: accessibility first", false, [](System& s, Rig&) { s.permissions = {false, false}; },
         target(AdapterReason::AccessibilityRequired)},
        {"capture: launch identity before permissions", false,
         [](System& s, Rig&) { s.front->identity.launchDate.reset(), s.permissions = {false, false}; },
         target(AdapterReason::MissingLaunchIdentity)},
        {"capture: a read reaching the deadline exactly", false,
         [](System& s, Rig&) { s.onRead = [&s](const auto&, Attribute) { s.time = 1000.2; }; },
         target(AdapterReason::DeadlineExceeded)},
        {"activation window missed", false,
         [](System& s, Rig& r) {
             // Hiding comes after the capture, so TextEdit is the target while another process is
             // now in front. Nothing puts TextEdit back, and the wait runs out.
             r.onHide = [&s] { s.front = System::Application{std::make_shared<int>(0), {9, Date(1.0), {}}}; };
         },
         target(AdapterReason::ActivationTimedOut)},
        {"focus moved after the pick", false,
         [](System& s, Rig& r) {
             // A new element takes the focus between the capture and the assessment.
             r.onHide = [&s] { s.set(s.appElement, Attribute::FocusedControl, System::element()); };
         },
         target(AdapterReason::FocusChanged)},
        {"proof at the send differs", false,
         [](System& s, Rig&) {
             s.onAttest = [&s] {
                 // The assessment's proof has to pass unchanged, or the pick would never get as
                 // far as the send.
                 if (s.attestTimeouts.size() < 2) {
                     return;
                 }
                 auto proof = test::textEditProof();
                 proof.codeDirectoryHash = QByteArrayLiteral("other");
                 s.attestation = LauncherTextEditPolicy::Attestation::verified(proof);
             };
         },
         target(AdapterReason::IdentityRejected)},
        {"authority lost before the assessment", false,
         [](System&, Rig& r) { r.onHide = [&r] { r.pasteboard->changeByAnotherApplication(); }; },
         target(AdapterReason::ClipboardChanged)},
        {"authority lost during the assessment", false,
         [](System& s, Rig& r) {
             s.onAttest = [&s, &r] {
                 // At the first proof, so the change falls into the assessment, after the prompt
                 // was written.
                 if (s.attestTimeouts.size() == 1) {
                     r.pasteboard->changeByAnotherApplication();
                 }
             };
         },
         target(AdapterReason::ClipboardChanged)},
        {"authority lost during the send", false,
         [](System& s, Rig& r) {
             s.onAttest = [&s, &r] {
                 // At the second proof, when the assessment is over and the send has to notice the
                 // change by itself.
                 if (s.attestTimeouts.size() == 2) {
                     r.pasteboard->changeByAnotherApplication();
                 }
             };
         },
         target(AdapterReason::ClipboardChanged)},
        {"identity unavailable", false,
         [](System& s, Rig&) { s.attestation = LauncherTextEditPolicy::Attestation::unavailable(-67072); },
         target(AdapterReason::IdentityUnavailable)},
    };
    for (const auto& entry : cases) {
        System fresh;
        Rig own(fresh.operations());
        // Arranged before activate, because the target is captured there. Changes meant for a
        // later moment are put into hooks.
        entry.arrange(fresh, own);
        own.controller->activate(Qt::NoModifier, true);
        // The hook of the deadline row sets the clock to 1000.2 at each read. It is meant for the
        // capture only; a later read would set the clock back.
        fresh.onRead = nullptr;
        own.controller->prepareExactSelection();
        // The selection is accepted even where a paste is already ruled out, since the prompt can
        // still be copied.
        ASSERT_TRUE(own.controller->selectExact(own.snapshot(), entry.copyOnly)) << entry.name;
        ASSERT_TRUE(test::runEventLoopUntil([&] { return !own.controller->sessionID(); })) << entry.name;
        EXPECT_EQ(own.controller->lastOutcome(), entry.expected) << entry.name;
        // The prompt was written and counted once, and nothing was pasted; it
        // stays on the clipboard unless someone else copied since.
        if (entry.expected != target(AdapterReason::ClipboardChanged)) {
            EXPECT_EQ(own.pasteboard->text, QStringLiteral("Summarise this.\r\n")) << entry.name;
        }
        EXPECT_EQ(own.counted.size(), 1u) << entry.name;
        EXPECT_TRUE(fresh.posted.empty()) << entry.name;
        // A requested copy ends without an assessment, so no proof was asked for.
        if (entry.copyOnly) {
            EXPECT_TRUE(fresh.attestTimeouts.empty()) << entry.name;
        }
    }
}

// Two ways for the write to fail. A clipboard that refuses it gives WriteFailed, with no use
// counted and no receipt to restore from. A change by another application while the ticket is held
// gives ClipboardChanged.
TEST_F(PromptLauncherControllerTest, ARefusedWriteEndsTheSessionBeforeAnyCopy)
{
    rig.pasteboard->acceptsWrites = false;
    EXPECT_EQ(rig.pick(), Outcome::failedBeforeCopy(BrokerOutcome::WriteFailed));
    EXPECT_TRUE(rig.counted.empty());
    EXPECT_FALSE(launcher.restoreReceipt());

    rig.pasteboard->acceptsWrites = true;
    launcher.activate(Qt::NoModifier, true);
    launcher.prepareExactSelection();
    // Has to come after prepareExactSelection, because the write is checked against the clipboard
    // as it was when the ticket was taken.
    rig.pasteboard->changeByAnotherApplication();
    ASSERT_TRUE(launcher.selectExact(rig.snapshot(), false));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !launcher.sessionID(); }));
    EXPECT_EQ(launcher.lastOutcome(), Outcome::failedBeforeCopy(BrokerOutcome::ClipboardChanged));
}

// cancel publishes the outcome itself without waiting for the task. The task is still held at that
// point and goes on later in a session that has ended, where it may neither publish nor paste.
TEST_F(PromptLauncherControllerTest, CancellingDuringTheWriteEndsAtOnceAndTheTaskPublishesNothingMore)
{
    const int* outcomes = countEmissions(launcher, &Controller::lastOutcomeChanged);
    rig.materializer->hold();
    ASSERT_TRUE(rig.select());
    // Lets the task get under way, so the cancellation doesn't merely meet one that hasn't begun.
    test::drainPostedEvents();
    ASSERT_TRUE(launcher.sessionID());

    launcher.cancel();
    EXPECT_FALSE(launcher.sessionID());
    EXPECT_EQ(launcher.lastOutcome(), Outcome::cancelled());
    // Taken after the cancellation, so its own emission is included and only later ones would
    // show.
    const int published = *outcomes;

    rig.materializer->release();
    rig.scheduler.advance(300ms);
    test::drainPostedEvents();
    test::drainPostedEvents();
    EXPECT_EQ(*outcomes, published);
    EXPECT_EQ(launcher.lastOutcome(), Outcome::cancelled());
    EXPECT_TRUE(system.posted.empty());
}

TEST_F(PromptLauncherControllerTest, CancellingDuringTheActivationWaitEndsTheSleepEarly)
{
    // With nothing in front once the palette hides, the task has to go into the activation wait.
    rig.onHide = [this] { system.front.reset(); };
    // Makes the hook cancel once, even if the fake were to sleep again.
    bool cancelled = false;
    system.onSleep = [&](int) {
        if (!cancelled) {
            cancelled = true;
            launcher.cancel();
        }
    };
    ASSERT_TRUE(rig.select());
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !launcher.sessionID(); }));
    // Gives leftover work a chance to run, so that a second sleep would show in the count below.
    test::drainPostedEvents();
    EXPECT_EQ(launcher.lastOutcome(), Outcome::cancelled());
    EXPECT_EQ(system.sleeps.size(), 1u);
}

// The offer to restore ends when the next ticket is taken, not when the next text is written. No
// selection follows here, yet the old clipboard is already out of reach.
TEST_F(PromptLauncherControllerTest, PreparingANewPickEndsTheEarlierRestore)
{
    ASSERT_EQ(rig.pick(true), copied(CopyReason::copyRequested()));
    ASSERT_TRUE(launcher.canRestore());
    launcher.activate(Qt::NoModifier, true);
    ASSERT_TRUE(launcher.prepareExactSelection());
    EXPECT_FALSE(launcher.canRestore());
    EXPECT_EQ(launcher.restorePreviousClipboard(), ClipboardBroker::RestoreOutcome::Unavailable);
}

// The wait begins with a modifier held at activation and ends when none is left, even if different
// ones are down by then. The keypad flag only tells where a key sits, so it doesn't count as held.
TEST_F(PromptLauncherControllerTest, HeldModifiersMustBeReleasedBeforeSlotKeys)
{
    launcher.updateModifiers(Qt::NoModifier);
    EXPECT_FALSE(launcher.waitingForModifierRelease());

    ASSERT_TRUE(launcher.activate(Qt::AltModifier | Qt::ControlModifier, true));
    EXPECT_TRUE(launcher.waitingForModifierRelease());
    // Alt and Control are up, but Shift is down now, so the wait goes on.
    launcher.updateModifiers(Qt::ShiftModifier);
    EXPECT_TRUE(launcher.waitingForModifierRelease());
    launcher.updateModifiers(Qt::KeypadModifier);
    EXPECT_FALSE(launcher.waitingForModifierRelease());

    launcher.cancel();
    ASSERT_TRUE(launcher.activate(Qt::MetaModifier, true));
    launcher.cancel();
    launcher.updateModifiers(Qt::NoModifier);
    EXPECT_TRUE(launcher.waitingForModifierRelease());  // no session: unchanged

    // A new session works the flag out afresh and drops the true left over from the last one.
    ASSERT_TRUE(launcher.activate(Qt::KeypadModifier, true));
    EXPECT_FALSE(launcher.waitingForModifierRelease());
}

// Small letters become capitals and digits stay as they are. é and ß are single letters too, but
// outside ASCII, so they give no slot.
TEST_F(PromptLauncherControllerTest, ASlotIsOneAsciiLetterOrDigit)
{
    const struct {
        std::optional<QString> characters;
        std::optional<QString> slot;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("a"), QStringLiteral("A")},
        {QStringLiteral("A"), QStringLiteral("A")},
        {QStringLiteral("z"), QStringLiteral("Z")},
        {QStringLiteral("7"), QStringLiteral("7")},
        {QStringLiteral("0"), QStringLiteral("0")},
        {QStringLiteral("ab"), std::nullopt},
        {QStringLiteral("é"), std::nullopt},
        {QStringLiteral("ß"), std::nullopt},
        {QStringLiteral("-"), std::nullopt},
        {QStringLiteral(" "), std::nullopt},
    };
    for (const auto& entry : cases) {
        const auto slot = Controller::selector(entry.characters);
        EXPECT_EQ(slot ? std::optional(slot->rawValue()) : std::nullopt, entry.slot)
            << entry.characters.value_or(QStringLiteral("<none>")).toStdString();
    }
}

// A report equal to the current value is dropped, so Composing reported twice gives one signal.
TEST_F(PromptLauncherControllerTest, TheInputSourceIsWhatThePaletteLastReported)
{
    const int* updates = countEmissions(launcher, &Controller::inputSourceUpdated);
    EXPECT_EQ(launcher.inputSource(), Controller::InputSource::Unknown);
    launcher.inputSourceChanged(Controller::InputSource::Composing);
    launcher.inputSourceChanged(Controller::InputSource::Composing);
    EXPECT_EQ(launcher.inputSource(), Controller::InputSource::Composing);
    EXPECT_EQ(*updates, 1);
}

// Both functions are made once and then used across changes to the store and even after its end.
// The setting is read at each call, so a switch shows at once.
TEST(PromptLauncherSettingsTest, PasteFollowsTheCurrentSettingAndAWriteIsCountedEvenWhenItsSaveFails)
{
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    // No file: the store works in memory, and every save reports its issue.
    auto store = std::make_unique<SettingsStore>(QString(), SettingsStore::FileOperations::live(), 500ms, &scheduler);
    const auto pasteEnabled = Controller::automaticPasteSetting(*store);
    const auto record = Controller::usageRecorder(*store);

    EXPECT_FALSE(pasteEnabled());
    store->updateSettings([](AppSettings& settings) { settings.launcherAutomaticPasteEnabled = true; });
    EXPECT_TRUE(pasteEnabled());

    // Switched on before the log capture starts, so the message found later comes from record and
    // not from this change.
    PromptUsageRecorder(*store).setEnabled(true);
    test::LogCapture log;
    const Uuid recipe = Uuid::generate();
    record(recipe);
    const auto usage = store->settings().promptUsage;
    ASSERT_TRUE(usage);
    // The use is in the settings although saving it failed: the failed save doesn't undo the
    // count.
    ASSERT_EQ(usage->records().size(), 1);
    EXPECT_EQ(usage->records().front().entryID(), recipe);
    EXPECT_EQ(usage->records().front().successfulLauncherWriteCount(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Saved prompt usage persistence failed: read/unavailable")));

    // Destroys the store while both functions still exist. pasteEnabled then answers false instead
    // of reaching for a store that is gone.
    store.reset();
    EXPECT_FALSE(pasteEnabled());
    record(recipe);  // nothing to count into, and no crash
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
