#pragma once

#include <QString>

#include <functional>

namespace scrivlet {

// The one logging facade. Category is the type name of the caller; every line
// carries the application identifier as its subsystem. Lines go to stderr
// (journald keeps them) unless a sink is installed. Never log prompt text,
// agent output or clipboard content.
class Log {
public:
    static constexpr const char* kSubsystem = "org.scrivlet.Scrivlet";

    enum class Level { Debug, Info, Notice, Error, Fault };

    struct Entry {
        Level level = Level::Notice;
        QString category;
        QString message;
        bool operator==(const Entry&) const = default;
    };

    using Sink = std::function<void(const Entry&)>;

    explicit Log(QString category) : category_(std::move(category)) {}

    const QString& category() const { return category_; }

    void debug(const QString& message) const { write(Level::Debug, message); }
    void info(const QString& message) const { write(Level::Info, message); }
    void notice(const QString& message) const { write(Level::Notice, message); }
    void error(const QString& message) const { write(Level::Error, message); }
    void fault(const QString& message) const { write(Level::Fault, message); }
    void write(Level level, const QString& message) const;

    // Replaces where lines go, for every Log in the process; an empty sink
    // restores stderr. Returns the sink it replaced. Safe from any thread.
    static Sink setSink(Sink sink);

    static const char* levelName(Level level);

private:
    QString category_;
};

} // namespace scrivlet
