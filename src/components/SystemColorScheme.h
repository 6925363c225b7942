#pragma once

#include "components/Appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariant>

#include <optional>

namespace scrivlet {

// The desktop's colour-scheme preference as the freedesktop settings portal
// states it ("org.freedesktop.appearance" "color-scheme"), kept current from
// the portal's SettingChanged signal. The first answer arrives after the
// portal replies (the call never blocks the window); until then, and without
// a portal or with a value it does not define, there is no answer and
// "system" falls back to the desktop palette's lightness. Main thread only.
class SystemColorScheme final : public QObject {
    Q_OBJECT

public:
    // Asks the portal at once; a reply later than `timeoutMs` counts as none.
    explicit SystemColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(), int timeoutMs = 2000,
                               QObject* parent = nullptr);

    std::optional<DesktopColorScheme> scheme() const { return scheme_; }
    // Whether the first read has ended, with an answer or without one.
    bool isSettled() const { return settled_; }

    // The portal's reply value unwrapped: ReadOne answers a variant, the older
    // Read a variant inside a variant.
    static std::optional<DesktopColorScheme> schemeFromReply(const QVariant& value);

Q_SIGNALS:
    void schemeChanged();
    // Once, when the first read ends; after schemeChanged when it brought an answer.
    void settled();

private Q_SLOTS:
    // The signal's arguments: the group, the key and the value as a variant.
    void onSettingChanged(const QDBusMessage& message);

private:
    void read(const QString& method);
    void setScheme(std::optional<DesktopColorScheme> scheme);
    void settle();

    QDBusConnection bus_;
    int timeoutMs_;
    // A change signalled before the first reply is newer than that reply.
    bool changeSeen_ = false;
    bool settled_ = false;
    std::optional<DesktopColorScheme> scheme_;
};

} // namespace scrivlet
