/*
 * Diverts the log into a list guarded by a mutex for as long as an object lives, then puts the
 * former sink back. The queries work on a copy of the list, so lines logged meanwhile do not
 * disturb them.
 */
#pragma once

#include "foundation/Log.h"

#include <QStringList>

#include <mutex>
#include <vector>

namespace scrivlet::test {

// Collects every log line while it lives, instead of printing them.
class LogCapture {
public:
    LogCapture()
    {
        previous_ = Log::setSink([this](const Log::Entry& entry) {
            std::lock_guard lock(mutex_);
            entries_.push_back(entry);
        });
    }
    ~LogCapture() { Log::setSink(std::move(previous_)); }

    // The sink holds this object's address, and a copy's destructor would set the former sink a
    // second time.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Log::Entry> entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    QStringList messages() const
    {
        QStringList list;
        for (const auto& entry : entries()) {
            list << entry.message;
        }
        return list;
    }
    bool contains(const QString& fragment) const
    {
        for (const auto& entry : entries()) {
            if (entry.message.contains(fragment)) {
                return true;
            }
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Log::Entry> entries_;
    Log::Sink previous_;
};

} // namespace scrivlet::test
