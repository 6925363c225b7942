#pragma once

#include "models/common/StorageHealth.h"
#include "stores/LocalPromptDraftStoreWriter.h"
#include "stores/PromptSessionStoreWriter.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <variant>
#include <vector>

// Fakes shared by the session and local draft store tests: an in-memory folder
// behind the stores' file operations, and acknowledgements the test delivers.
namespace scrivlet {

inline void PrintTo(const StorageIssue& issue, std::ostream* os)
{
    *os << StorageIssue::rawValue(issue.operation).toStdString() << "/"
        << StorageIssue::rawValue(issue.reason).toStdString();
}

namespace test {

inline StorageIssue issue(StorageIssue::Operation operation, StorageIssue::Reason reason)
{
    return StorageIssue{operation, reason};
}

// A store opened on a folder that can be read but not written: in memory,
// failed as having nowhere to write, write-protected only when its file was
// `refused` (that issue shown instead).
template <class Store>
void expectKeptInMemory(const Store& store, const std::optional<StorageIssue>& refused)
{
    EXPECT_EQ(store.isWriteProtected(), refused.has_value());
    EXPECT_EQ(store.storageHealth().mode(), StorageHealth::Mode::MemoryOnly);
    EXPECT_EQ(store.storageHealth().issue(),
              refused.value_or(issue(StorageIssue::Operation::Read, StorageIssue::Reason::Unavailable)));
    EXPECT_EQ(store.fileURL(), QString());
}

// Files by path, shared between the test (main thread) and the store's queue.
class FakeDocumentFolder {
public:
    using Error = std::variant<FileError, StorageIssueError>;

    // Each call is recorded as "<step> <file name>", e.g. "write current-session.json".
    std::vector<QString> calls() const
    {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    int count(const QString& call) const
    {
        const auto all = calls();
        return int(std::count(all.begin(), all.end(), call));
    }
    void clearCalls()
    {
        std::lock_guard guard(mutex_);
        calls_.clear();
    }

    std::optional<QByteArray> file(const QString& path) const
    {
        std::lock_guard guard(mutex_);
        const auto found = files_.find(path);
        return found == files_.end() ? std::nullopt : std::optional(found->second);
    }
    void put(const QString& path, const QByteArray& bytes)
    {
        std::lock_guard guard(mutex_);
        files_[path] = bytes;
    }
    void erase(const QString& path)
    {
        std::lock_guard guard(mutex_);
        files_.erase(path);
    }
    // `bytes` at `path` (none: nothing there), and no call recorded yet.
    void startWith(const QString& path, const std::optional<QByteArray>& bytes)
    {
        std::lock_guard guard(mutex_);
        files_.erase(path);
        if (bytes) {
            files_[path] = *bytes;
        }
        calls_.clear();
    }
    // Whether every call so far only read.
    bool onlyRead() const
    {
        const auto all = calls();
        return std::all_of(all.begin(), all.end(), [](const QString& call) { return call.startsWith(u"read "); });
    }

    // Makes every later call of `step` ("read", "createDirectory", "write",
    // "remove", "move") on `path` (empty: any path) fail until cleared.
    void failing(const QString& step, const QString& path = {})
    {
        std::lock_guard guard(mutex_);
        failures_.insert({step, path});
    }
    void stopFailing()
    {
        std::lock_guard guard(mutex_);
        failures_.clear();
    }
    // Runs after each step, outside the lock, on the thread that made it.
    void afterEachStep(std::function<void(const QString& step, const QString& path)> hook)
    {
        std::lock_guard guard(mutex_);
        hook_ = std::move(hook);
    }

    template <class Operations>
    Operations operations()
    {
        Operations files;
        files.read = [this](const QString& path, qsizetype limit) -> std::expected<std::optional<QByteArray>, Error> {
            auto result = step(QStringLiteral("read"), path, [&]() -> std::expected<std::optional<QByteArray>, Error> {
                const auto found = files_.find(path);
                if (found == files_.end()) {
                    return std::optional<QByteArray>();
                }
                if (found->second.size() > limit) {
                    return std::unexpected(StorageIssueError{
                        {StorageIssue::Operation::Read, StorageIssue::Reason::InvalidFormat}});
                }
                return std::optional(found->second);
            });
            return result;
        };
        files.createDirectory = [this](const QString& folder) -> std::expected<void, Error> {
            return step(QStringLiteral("createDirectory"), folder, [] { return std::expected<void, Error>(); });
        };
        files.write = [this](const QByteArray& bytes, const QString& path) -> std::expected<void, Error> {
            return step(QStringLiteral("write"), path, [&] {
                files_[path] = bytes;
                return std::expected<void, Error>();
            });
        };
        files.remove = [this](const QString& path) -> std::expected<void, Error> {
            return step(QStringLiteral("remove"), path, [&] {
                files_.erase(path);
                return std::expected<void, Error>();
            });
        };
        if constexpr (requires { files.move; }) {
            files.move = [this](const QString& from, const QString& to) -> std::expected<void, Error> {
                return step(QStringLiteral("move"), from, [&]() -> std::expected<void, Error> {
                    const auto found = files_.find(from);
                    if (found == files_.end()) {
                        return std::unexpected(Error(FileError{ENOENT, QStringLiteral("rename")}));
                    }
                    files_[to] = found->second;
                    files_.erase(from);
                    return {};
                });
            };
        }
        return files;
    }
    // As operations(), in a folder that can be read but not written.
    template <class Operations>
    Operations readOnlyOperations()
    {
        Operations files = operations<Operations>();
        files.readOnlyFolder = [](const QString&) { return std::optional(FileError{EACCES, QStringLiteral("access")}); };
        return files;
    }

private:
    template <class Body>
    auto step(const QString& name, const QString& path, Body body) -> decltype(body())
    {
        decltype(body()) result;
        std::function<void(const QString&, const QString&)> hook;
        {
            std::lock_guard guard(mutex_);
            calls_.push_back(name + QLatin1Char(' ') + path.section(QLatin1Char('/'), -1));
            hook = hook_;
            if (failures_.count({name, path}) > 0 || failures_.count({name, QString()}) > 0) {
                result = std::unexpected(Error(FileError{EIO, name}));
            } else {
                result = body();
            }
        }
        if (hook) {
            hook(name, path);
        }
        return result;
    }

    mutable std::mutex mutex_;
    std::map<QString, QByteArray> files_;
    std::set<std::pair<QString, QString>> failures_;
    std::vector<QString> calls_;
    std::function<void(const QString&, const QString&)> hook_;
};

// Write outcomes held back until the test delivers them on the main thread.
class HeldAcknowledgements {
public:
    std::function<void(std::function<void()>)> function()
    {
        return [this](std::function<void()> work) {
            std::lock_guard guard(mutex_);
            works_.push_back(std::move(work));
            arrived_.notify_all();
        };
    }

    // Waits for the queue to have acknowledged `count` writes in all. Only a
    // guard against a hang: the queue answers in microseconds.
    bool waitFor(std::size_t count)
    {
        std::unique_lock guard(mutex_);
        return arrived_.wait_for(guard, std::chrono::seconds(10), [&] { return received_ + works_.size() >= count; });
    }

    // Runs the held acknowledgements, oldest first.
    void deliver()
    {
        std::vector<std::function<void()>> works;
        {
            std::lock_guard guard(mutex_);
            works.swap(works_);
            received_ += works.size();
        }
        for (auto& work : works) {
            work();
        }
    }

    // Drops the oldest held acknowledgement and returns it, to deliver late.
    std::function<void()> takeOldest()
    {
        std::lock_guard guard(mutex_);
        auto work = std::move(works_.front());
        works_.erase(works_.begin());
        ++received_;
        return work;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::function<void()>> works_;
    std::size_t received_ = 0;
};

} // namespace test

} // namespace scrivlet
