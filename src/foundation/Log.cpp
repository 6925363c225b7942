/*
 * Writes each line under one process-wide mutex, either to the installed sink or as text to
 * stderr. The mutex and the sink are function statics, built on first use, so logging works during
 * static initialization too. A sink receives debug entries whatever the environment says; only the
 * stderr path filters them.
 */
#include "foundation/Log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace scrivlet {

namespace {

std::mutex& sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

Log::Sink& currentSink()
{
    static Log::Sink sink;
    return sink;
}

bool debugEnabled()
{
    static const bool enabled = [] {
        const char* value = std::getenv("SCRIVLET_LOG_DEBUG");
        // Unset, empty or starting with "0" means off. The answer is kept from the first call, so
        // later changes to the environment do nothing.
        return value != nullptr && value[0] != '\0' && value[0] != '0';
    }();
    return enabled;
}

} // namespace

const char* Log::levelName(Level level)
{
    switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Notice: return "notice";
    case Level::Error: return "error";
    case Level::Fault: return "fault";
    }
    return "notice";
}

void Log::write(Level level, const QString& message) const
{
    // The lock also keeps lines from different threads whole.
    std::lock_guard lock(sinkMutex());
    // The sink runs with the lock held, so it must not log or call setSink() itself.
    if (const Sink& sink = currentSink()) {
        sink(Entry{level, category_, message});
        return;
    }
    if (level == Level::Debug && !debugEnabled()) {
        return;
    }
    const QByteArray line = QStringLiteral("%1[%2] %3: %4\n")
                                .arg(QLatin1String(kSubsystem), category_, QLatin1String(levelName(level)), message)
                                .toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

Log::Sink Log::setSink(Sink sink)
{
    std::lock_guard lock(sinkMutex());
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

} // namespace scrivlet
