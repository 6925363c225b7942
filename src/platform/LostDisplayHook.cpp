#include "platform/LostDisplayHook.h"

#include <QString>

#include <thread>
#include <utility>

namespace scrivlet {

namespace {

struct Installed {
    std::function<void()> action;
    QtMessageHandler previous = nullptr;
    std::thread::id thread;
};

// Set and cleared on the main thread; read by the handler, which the toolkit
// calls on whatever thread logs.
Installed* installed = nullptr;

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Installed* hook = installed;
    if (!hook) {
        return;
    }
    if (hook->previous) {
        hook->previous(type, context, message);
    }
    // The toolkit's connection warns on the thread that installed the hook;
    // the same words from elsewhere cannot run what needs that thread.
    if (type == QtWarningMsg && message.startsWith(QLatin1String(LostDisplayHook::kBrokenConnectionWarning)) &&
        hook->action && std::this_thread::get_id() == hook->thread) {
        std::function<void()> action = std::exchange(hook->action, {});
        action();
    }
}

} // namespace

LostDisplayHook::LostDisplayHook(std::function<void()> action)
{
    if (installed) {
        return;
    }
    installed = new Installed{std::move(action), nullptr, std::this_thread::get_id()};
    installed->previous = qInstallMessageHandler(&handleMessage);
    installed_ = true;
}

LostDisplayHook::~LostDisplayHook()
{
    if (!installed_) {
        return;
    }
    qInstallMessageHandler(installed->previous);
    delete std::exchange(installed, nullptr);
}

} // namespace scrivlet
