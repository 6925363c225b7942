#pragma once

#include "services/launcher/PromptLauncherController.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QString>

#include <functional>
#include <optional>

namespace scrivlet {

// Which keyboard input source is in effect, as the palette's slot keys need
// it: without an input-method framework every key types its character, so
// the source is a plain layout; with fcitx5 or IBus running, the engine each
// has selected tells a layout from an input method that composes text. A
// framework that runs but cannot be read answers unknown, which keeps slot
// keys off.
class InputSourceReader {
public:
    // One framework's answer.
    struct Answer {
        enum class Kind {
            NotRunning,
            Unreadable,
            Engine, // `engine`: the name of the selected engine
        };
        Kind kind = Kind::NotRunning;
        QString engine = {};

        static Answer notRunning() { return {Kind::NotRunning}; }
        static Answer unreadable() { return {Kind::Unreadable}; }
        static Answer selected(QString engine) { return {Kind::Engine, std::move(engine)}; }
        bool operator==(const Answer&) const = default;
    };

    struct Operations {
        std::function<Answer()> fcitx5;
        std::function<Answer()> ibus;

        // The session bus and IBus's own bus of this login.
        static Operations live();
    };

    // Where IBus records its bus, as IBus itself finds the file.
    struct IBusLocation {
        std::optional<QString> addressFile; // IBUS_ADDRESS_FILE
        std::optional<QString> waylandDisplay;
        std::optional<QString> display;
        QString machineID;
        QString configHome; // $XDG_CONFIG_HOME, else ~/.config
    };
    // The IBus address file named by the environment; none without a display.
    static std::optional<QString> ibusAddressFile(const IBusLocation& location);
    // The "IBUS_ADDRESS=" and "IBUS_DAEMON_PID=" lines of that file.
    struct IBusAddress {
        QString address;
        std::optional<qint64> daemonPID;
        bool operator==(const IBusAddress&) const = default;
    };
    static std::optional<IBusAddress> parseIBusAddress(const QByteArray& contents);

    // fcitx5's controller on `session`.
    static Answer readFcitx5(const QDBusConnection& session, int timeoutMs);
    // IBus's global engine on its own bus.
    static Answer readIBus(const QDBusConnection& ibusBus, int timeoutMs);

    // fcitx5 first (it also serves IBus's clients), then IBus.
    static PromptLauncherController::InputSource classify(const Operations& operations);
    static PromptLauncherController::InputSource current();

    static constexpr int kTimeoutMs = 200;
};

} // namespace scrivlet
