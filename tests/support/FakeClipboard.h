#pragma once

#include "services/clipboard/ClipboardBroker.h"
#include "services/clipboard/ClipboardSnapshot.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace scrivlet::test {

// A clipboard in memory. Its change count moves on every accepted write and
// whenever "another application" copies something.
class FakePasteboard final : public ClipboardSnapshotWriting {
public:
    std::int64_t changeCount() const override { return count_.load(); }

    bool write(const QString& text) override
    {
        ++writes;
        if (!acceptsWrites) {
            return false;
        }
        this->text = text;
        snapshot.reset();
        ++count_;
        return true;
    }

    bool write(const ClipboardSnapshot& written) override
    {
        ++writes;
        if (!acceptsWrites) {
            return false;
        }
        text.reset();
        snapshot = written;
        ++count_;
        return true;
    }

    void changeByAnotherApplication(const QString& copied = QStringLiteral("copied elsewhere"))
    {
        text = copied;
        snapshot.reset();
        ++count_;
    }

    // What the clipboard holds: the last text or snapshot written to it.
    std::optional<QString> text;
    std::optional<ClipboardSnapshot> snapshot;
    // Write attempts of either kind, refused ones included.
    int writes = 0;
    bool acceptsWrites = true;

private:
    std::atomic<std::int64_t> count_{100};
};

// A clipboard for a snapshot read: items of flavours with their bytes, and
// hooks that let a test change it in the middle of a read.
class FakeSnapshotReader final : public ClipboardSnapshotReading {
public:
    struct Flavour {
        QString identifier;
        QByteArray data;
        bool immediatelyAvailable = true;
    };
    using Items = std::vector<std::vector<Flavour>>;

    explicit FakeSnapshotReader(Items items = {}) : items(std::move(items)) {}

    std::int64_t changeCount() const override { return count; }

    std::optional<std::vector<std::vector<ClipboardSnapshotType>>> manifest() override
    {
        ++manifestCalls;
        if (onManifest) {
            onManifest(manifestCalls);
        }
        if (!listable) {
            return std::nullopt;
        }
        std::vector<std::vector<ClipboardSnapshotType>> listed;
        for (const auto& item : items) {
            std::vector<ClipboardSnapshotType> types;
            for (const auto& flavour : item) {
                types.push_back(ClipboardSnapshotType{flavour.identifier, flavour.immediatelyAvailable});
            }
            listed.push_back(std::move(types));
        }
        return listed;
    }

    std::optional<QByteArray> data(int item, const QString& type) override
    {
        ++dataCalls;
        if (onData) {
            onData(item, type);
        }
        if (item < 0 || static_cast<std::size_t>(item) >= items.size()) {
            return std::nullopt;
        }
        for (const auto& flavour : items[static_cast<std::size_t>(item)]) {
            if (flavour.identifier == type && !missingData) {
                return flavour.data;
            }
        }
        return std::nullopt;
    }

    Items items;
    std::int64_t count = 7;
    bool listable = true;
    bool missingData = false;
    // Run at the start of every call; the manifest hook gets the call's number.
    std::function<void(int)> onManifest;
    std::function<void(int, const QString&)> onData;
    int manifestCalls = 0;
    int dataCalls = 0;
};

// A snapshot of these items, read through the real capture.
inline ClipboardSnapshot snapshotOf(FakeSnapshotReader::Items items)
{
    FakeSnapshotReader reader(std::move(items));
    return ClipboardSnapshot::capture(reader, reader.count, [] { return false; }).value();
}

// Answers every read with the snapshot it was given. A held read waits, on
// the broker's queue, until the test releases it; nothing here sleeps.
class FakeMaterializer final : public ClipboardSnapshotMaterializing {
public:
    std::optional<ClipboardSnapshot> capture(std::int64_t changeCount,
                                             const std::function<bool()>& isCancelled) override
    {
        std::unique_lock lock(mutex_);
        ++calls_;
        lastChangeCount_ = changeCount;
        released_.wait(lock, [this] { return !held_; });
        sawCancel_ = isCancelled();
        return result_;
    }

    void setResult(std::optional<ClipboardSnapshot> result)
    {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }

    void hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }

    void release()
    {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }

    int calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::int64_t lastChangeCount() const
    {
        std::lock_guard lock(mutex_);
        return lastChangeCount_;
    }

    // Whether the last read, once let go, found itself cancelled.
    bool sawCancel() const
    {
        std::lock_guard lock(mutex_);
        return sawCancel_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::optional<ClipboardSnapshot> result_;
    bool held_ = false;
    int calls_ = 0;
    std::int64_t lastChangeCount_ = -1;
    bool sawCancel_ = false;
};

} // namespace scrivlet::test
