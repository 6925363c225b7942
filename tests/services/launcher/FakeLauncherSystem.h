/*
 * Stands in for the desktop that the launcher's target adapter works on. Elements are bare
 * identities, and what is known about them lies in one map from element and attribute to value,
 * which the read operation looks up. operations() returns functions that work on this object's
 * public fields at the time they are called, so a test can change the desktop between calls, or
 * during one through onRead, onAttest and onSleep. The object must stay in place and outlive every
 * adapter that holds those functions.
 */
#pragma once

#include "LauncherTesting.h"
#include "services/launcher/LauncherTargetAdapter.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace scrivlet::test {

// A desktop in memory: one TextEdit in front with focus in a text area of a
// scroll area of its main window, and the adapter's operations over it. Time
// moves only when a read, an attestation or a sleep makes it.
class FakeLauncherSystem {
public:
    using Adapter = LauncherTargetAdapter;
    using Attribute = Adapter::Attribute;
    using Element = Adapter::Element;
    using Application = Adapter::Application;
    using Attestation = LauncherTextEditPolicy::Attestation;

    // Builds the path an adapter can walk: the application element leads to the focused window and
    // control, and Parent leads from text area to scroll area to window. The text area also names
    // its window directly, so a test can make the two routes disagree by changing one entry.
    FakeLauncherSystem()
    {
        set(window, Attribute::Role, QStringLiteral("AXWindow"));
        set(window, Attribute::Subrole, QStringLiteral("AXStandardWindow"));
        set(window, Attribute::Main, true);
        set(window, Attribute::Modal, false);
        set(scrollArea, Attribute::Role, QStringLiteral("AXScrollArea"));
        set(scrollArea, Attribute::Subrole, QString());
        set(scrollArea, Attribute::Parent, window);
        set(textArea, Attribute::Role, QStringLiteral("AXTextArea"));
        set(textArea, Attribute::Subrole, QString());
        set(textArea, Attribute::Enabled, true);
        set(textArea, Attribute::ValueSettable, true);
        set(textArea, Attribute::Parent, scrollArea);
        set(textArea, Attribute::Window, window);
        set(appElement, Attribute::FocusedWindow, window);
        set(appElement, Attribute::FocusedControl, textArea);
    }

    // The allocation is the identity and the number in it means nothing. Copies share it and
    // compare as the same element, while two calls give different elements even for one process.
    static Element element(std::int32_t processID = kTextEditPID)
    {
        return Element{std::make_shared<int>(0), processID};
    }

    // Adds or replaces an entry. The key is a bare address that does not keep the element alive,
    // so the caller must hold the element as long as the entry matters.
    void set(const Element& on, Attribute attribute, Adapter::AttributeValue value)
    {
        attributes[{on.reference.get(), attribute}] = std::move(value);
    }
    // Reading a removed attribute gives std::nullopt.
    void unset(const Element& on, Attribute attribute) { attributes.erase({on.reference.get(), attribute}); }

    Adapter::Operations operations()
    {
        Adapter::Operations ops;
        ops.permissions = [this] { return permissions; };
        ops.frontmostApplication = [this] { return front; };
        ops.currentIdentity = [this](const Application& application) -> std::optional<Adapter::ApplicationIdentity> {
            // Applications are told apart by reference, so another one with the same process id
            // has no identity here.
            if (gone || application.reference != textEdit.reference) {
                return std::nullopt;
            }
            return currentIdentity.value_or(application.identity);
        };
        ops.sameApplication = [](const Application& a, const Application& b) { return a.reference == b.reference; };
        ops.applicationElement = [this](const Application&) { return appElement; };
        ops.sameElement = [](const Element& a, const Element& b) { return a.reference == b.reference; };
        ops.read = [this](const Element& on, Attribute attribute,
                          double timeout) -> std::optional<Adapter::AttributeValue> {
            // Count, timeout and hook come before the lookup, so a change made in onRead is
            // already seen by the read that triggered it.
            ++reads;
            readTimeouts.push_back(timeout);
            if (onRead) {
                onRead(on, attribute);
            }
            const auto found = attributes.find({on.reference.get(), attribute});
            if (found == attributes.end()) {
                return std::nullopt;
            }
            return found->second;
        };
        // The lambda just forwards to a static coroutine. Its parameters are kept in the coroutine
        // frame, whereas the captures of a lambda that is itself a coroutine end with the closure.
        ops.attest = [this](const Application&, double timeout) { return attest(this, timeout); };
        // Activation is counted even when refused, and it does not change front: a test that wants
        // the application to come forward sets front itself, for example in onSleep.
        ops.activate = [this](const Application&) {
            ++activations;
            return activationAccepted;
        };
        ops.makePasteEvent = [this](bool keyDown) -> std::optional<Adapter::Event> {
            if (!eventsAvailable) {
                return std::nullopt;
            }
            return std::make_shared<bool>(keyDown);
        };
        // The event is a shared bool behind an untyped pointer, so a key pressed and released
        // leaves true, then false in posted.
        ops.post = [this](const Adapter::Event& event) { posted.push_back(*static_cast<const bool*>(event.get())); };
        ops.now = [this] { return time; };
        ops.sleep = [this](double seconds, LauncherCancellation cancellation) {
            return sleep(this, seconds, std::move(cancellation));
        };
        return ops;
    }

    Application textEdit{std::make_shared<int>(0),
                         {kTextEditPID, kTextEditLaunch, QStringLiteral("com.apple.TextEdit")}};
    // A copy that shares textEdit's reference, so both count as the same application. It needs
    // textEdit to be declared first.
    std::optional<Application> front = textEdit;
    std::optional<Adapter::ApplicationIdentity> currentIdentity;  // the identity read afresh, when it differs
    bool gone = false;
    Adapter::Permissions permissions{true, true};
    Element appElement = element();
    Element window = element();
    Element scrollArea = element();
    Element textArea = element();
    std::map<std::pair<const void*, Attribute>, Adapter::AttributeValue> attributes;

    // In seconds. Sleeps add to it by themselves; reads and attestations move it only if their
    // hooks do.
    double time = 1000.0;
    std::function<void(const Element&, Attribute)> onRead;
    int reads = 0;
    std::vector<double> readTimeouts;

    Attestation attestation = Attestation::verified(textEditProof());
    std::function<void()> onAttest;
    std::vector<double> attestTimeouts;

    bool activationAccepted = true;
    int activations = 0;
    std::function<void(int)> onSleep;  // given the sleep's number
    std::vector<double> sleeps;

    bool eventsAvailable = true;
    std::vector<bool> posted;  // key down or up, in order

private:
    static QCoro::Task<Attestation> attest(FakeLauncherSystem* system, double timeout)
    {
        system->attestTimeouts.push_back(timeout);
        // The hook runs before the answer is copied, so it can still change attestation for this
        // call.
        if (system->onAttest) {
            system->onAttest();
        }
        // A copy: QCoro moves from a named value that is co_returned.
        Attestation answer = system->attestation;
        co_return answer;
    }

    // Finishes without waiting and ignores the cancellation it is given.
    static QCoro::Task<void> sleep(FakeLauncherSystem* system, double seconds, LauncherCancellation)
    {
        // Recorded and added to the time before the hook runs: a first sleep of 0.5 from 1000.0
        // calls onSleep(1) with time at 1000.5.
        system->sleeps.push_back(seconds);
        system->time += seconds;
        if (system->onSleep) {
            system->onSleep(static_cast<int>(system->sleeps.size()));
        }
        co_return;
    }
};

} // namespace scrivlet::test
