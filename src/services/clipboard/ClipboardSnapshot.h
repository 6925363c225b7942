#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace scrivlet {

// One flavour of one clipboard item as a reader lists it.
struct ClipboardSnapshotType {
    QString identifier;
    // False for anything the clipboard would have to produce on request
    // (promised or translated data).
    bool isImmediatelyAvailable = false;

    bool operator==(const ClipboardSnapshotType&) const = default;
};

// A clipboard as a reader sees it: item by item, flavour by flavour, while its
// change count holds. Made for one read and used on one thread only.
class ClipboardSnapshotReading {
public:
    virtual ~ClipboardSnapshotReading() = default;

    virtual std::int64_t changeCount() const = 0;
    // One entry per item, each listing its flavours in order; none when the
    // clipboard cannot be listed.
    virtual std::optional<std::vector<std::vector<ClipboardSnapshotType>>> manifest() = 0;
    // The bytes of one flavour of the item at `item` in the last manifest.
    virtual std::optional<QByteArray> data(int item, const QString& type) = 0;
};

// A bounded copy of the clipboard, kept so that a paste can put back what the
// user had. It may hold anything the user copied, passwords included: never
// log it or write it anywhere.
class ClipboardSnapshot {
public:
    struct Representation {
        QString type;
        QByteArray data;

        bool operator==(const Representation&) const = default;
    };

    struct Item {
        std::vector<Representation> representations;

        bool operator==(const Item&) const = default;
    };

    static constexpr std::size_t kMaximumItems = 8;
    static constexpr std::size_t kMaximumFlavoursPerItem = 16;
    static constexpr qsizetype kMaximumRepresentationBytes = 1'048'576;
    static constexpr qsizetype kMaximumTotalBytes = 4'194'304;

    static constexpr QStringView kPlainText = u"public.utf8-plain-text";
    static constexpr QStringView kHTML = u"public.html";
    static constexpr QStringView kRTF = u"public.rtf";
    static constexpr QStringView kPNG = u"public.png";
    static constexpr QStringView kTIFF = u"public.tiff";
    static constexpr QStringView kURL = u"public.url";
    static constexpr QStringView kFileURL = u"public.file-url";
    // The only flavours a snapshot keeps, in this order.
    static constexpr std::array<QStringView, 7> kAllowedTypes = {kPlainText, kHTML, kRTF, kPNG,
                                                                 kTIFF,      kURL,  kFileURL};

    static bool isAllowedType(QStringView identifier);

    // Reads the whole clipboard through `reader`, or nothing: any item or
    // flavour outside the limits, any change of the clipboard from
    // `changeCount` during the read, or a cancel seen at one of the checks
    // between flavours gives none. No data is read before every item's
    // flavours have passed the type tests.
    static std::optional<ClipboardSnapshot> capture(ClipboardSnapshotReading& reader, std::int64_t changeCount,
                                                    const std::function<bool()>& isCancelled);

    // In the clipboard's item order; empty for an empty clipboard.
    const std::vector<Item>& items() const { return items_; }

    bool operator==(const ClipboardSnapshot&) const = default;

private:
    explicit ClipboardSnapshot(std::vector<Item> items) : items_(std::move(items)) {}

    std::vector<Item> items_;
};

// Reads the clipboard for the broker, off the main thread.
class ClipboardSnapshotMaterializing {
public:
    virtual ~ClipboardSnapshotMaterializing() = default;

    // Called on the broker's materializer queue; `isCancelled` turns true
    // once the broker no longer waits for the result.
    virtual std::optional<ClipboardSnapshot> capture(std::int64_t changeCount,
                                                     const std::function<bool()>& isCancelled) = 0;
};

// The flag a background read polls to learn that nobody waits for it any
// more. Set once, never cleared; safe from any thread.
class ClipboardCaptureCancellation {
public:
    void cancel()
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
    }

    bool isCancelled() const
    {
        std::lock_guard guard(lock_);
        return cancelled_;
    }

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
};

} // namespace scrivlet
