#include "platform/SystemClipboard.h"

#include "foundation/MainThread.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace scrivlet {

namespace {

using namespace std::chrono_literals;

struct TypeMapping {
    QStringView identifier;
    QStringView mimeType;
};

// Both URL types travel as text/uri-list; read back, a list is a URL list.
constexpr std::array<TypeMapping, 7> kTypeMappings = {{
    {ClipboardSnapshot::kPlainText, u"text/plain"},
    {ClipboardSnapshot::kHTML, u"text/html"},
    {ClipboardSnapshot::kRTF, u"text/rtf"},
    {ClipboardSnapshot::kPNG, u"image/png"},
    {ClipboardSnapshot::kTIFF, u"image/tiff"},
    {ClipboardSnapshot::kURL, u"text/uri-list"},
    {ClipboardSnapshot::kFileURL, u"text/uri-list"},
}};

// Names that X11 selection owners list beside their real types (meta targets
// and the legacy names of plain text, which Qt already offers as text/plain),
// and Qt's own alias for an image it can decode. None is content of its own.
constexpr std::array<QStringView, 9> kIgnoredFormats = {
    u"TARGETS", u"TIMESTAMP", u"MULTIPLE", u"SAVE_TARGETS",          u"UTF8_STRING",
    u"STRING",  u"TEXT",      u"COMPOUND_TEXT", u"application/x-qt-image",
};

// How long a waiting read sleeps between looks at its cancel test.
constexpr auto kCancelPollInterval = 5ms;

std::atomic<std::int64_t> clipboardChangeCount{0};

// The clipboard of the GUI application; none without one. Main thread only.
QClipboard* generalClipboard()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return nullptr;
    }
    return QGuiApplication::clipboard();
}

std::optional<bool> ownershipOverride;

// Main thread only, like every look at QClipboard.
bool clipboardIsOurs(const QClipboard& clipboard)
{
    return ownershipOverride.value_or(clipboard.ownsClipboard());
}

// dataChanged is emitted for the Clipboard mode only, for other processes'
// copies and for our own. While the clipboard is ours a notification is an
// echo of our own selection (Wayland on focus, a clipboard manager on X11)
// and changes no content; our writes count themselves.
void countClipboardChanges()
{
    requireMainThread();
    static QPointer<QClipboard> watched;
    QClipboard* clipboard = generalClipboard();
    if (clipboard == nullptr || watched == clipboard) {
        return;
    }
    QObject::connect(clipboard, &QClipboard::dataChanged, clipboard, [clipboard] {
        if (!clipboardIsOurs(*clipboard)) {
            clipboardChangeCount.fetch_add(1, std::memory_order_relaxed);
        }
    });
    watched = clipboard;
}

void noteOwnWrite()
{
    clipboardChangeCount.fetch_add(1, std::memory_order_relaxed);
}

// Runs `read` on the main thread and waits for its value; none when
// `abandoned` turns true first, or is already true when the main thread gets
// to the read. The main thread never waits for a reader, so this cannot
// deadlock.
template <typename T>
std::optional<T> readOnMainThread(std::function<std::optional<T>()> read, const std::function<bool()>& abandoned)
{
    if (abandoned()) {
        return std::nullopt;
    }
    if (isMainThread()) {
        return read();
    }
    // Without an application nothing would ever run the read.
    if (QCoreApplication::instance() == nullptr) {
        return std::nullopt;
    }
    struct Exchange {
        std::mutex mutex;
        std::condition_variable done;
        // The caller's test, reachable only while the caller still waits.
        const std::function<bool()>* abandoned = nullptr;
        bool finished = false;
        std::optional<T> value;
    };
    // Shared: the main thread may get to a read its caller already gave up on.
    auto exchange = std::make_shared<Exchange>();
    exchange->abandoned = &abandoned;
    postToMainThread([exchange, read = std::move(read)] {
        {
            std::lock_guard lock(exchange->mutex);
            if (exchange->abandoned == nullptr || (*exchange->abandoned)()) {
                exchange->finished = true;
                exchange->done.notify_all();
                return;
            }
        }
        std::optional<T> value = read();
        std::lock_guard lock(exchange->mutex);
        exchange->value = std::move(value);
        exchange->finished = true;
        exchange->done.notify_all();
    });
    std::unique_lock lock(exchange->mutex);
    while (!exchange->finished && !abandoned()) {
        exchange->done.wait_for(lock, kCancelPollInterval);
    }
    exchange->abandoned = nullptr;
    return exchange->finished ? std::move(exchange->value) : std::nullopt;
}

using Manifest = std::vector<std::vector<ClipboardSnapshotType>>;

// The clipboard's one QMimeData as a snapshot reader sees it: one item (or
// none when it offers nothing), every flavour immediately available.
class SystemClipboardSnapshotReader final : public ClipboardSnapshotReading {
public:
    // `abandoned` must outlive the reader.
    explicit SystemClipboardSnapshotReader(const std::function<bool()>& abandoned) : abandoned_(abandoned) {}

    std::int64_t changeCount() const override { return clipboardChangeCount.load(std::memory_order_relaxed); }

    std::optional<Manifest> manifest() override
    {
        const std::optional<QStringList> formats = readOnMainThread<QStringList>(
            []() -> std::optional<QStringList> {
                QClipboard* clipboard = generalClipboard();
                if (clipboard == nullptr) {
                    return std::nullopt;
                }
                const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
                return data != nullptr ? data->formats() : QStringList();
            },
            abandoned_);
        if (!formats) {
            return std::nullopt;
        }
        std::vector<ClipboardSnapshotType> types;
        for (const QString& format : *formats) {
            if (std::ranges::find(kIgnoredFormats, QStringView(format)) != kIgnoredFormats.end()) {
                continue;
            }
            // An unmapped type keeps its MIME name, which no snapshot allows.
            types.push_back(ClipboardSnapshotType{snapshotTypeForMimeType(format).value_or(format), true});
        }
        itemCount_ = types.empty() ? 0 : 1;
        return types.empty() ? Manifest() : Manifest{std::move(types)};
    }

    std::optional<QByteArray> data(int item, const QString& type) override
    {
        const std::optional<QString> mimeType = mimeTypeForSnapshotType(type);
        if (item < 0 || item >= itemCount_ || !mimeType) {
            return std::nullopt;
        }
        return readOnMainThread<QByteArray>(
            [mimeType = *mimeType]() -> std::optional<QByteArray> {
                QClipboard* clipboard = generalClipboard();
                const QMimeData* data = clipboard != nullptr ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
                if (data == nullptr || !data->hasFormat(mimeType)) {
                    return std::nullopt;
                }
                QByteArray bytes = data->data(mimeType);
                // Another owner's type that yields no array at all is a
                // conversion that failed or timed out, not empty content.
                if (bytes.isNull() && !clipboardIsOurs(*clipboard)) {
                    return std::nullopt;
                }
                return bytes;
            },
            abandoned_);
    }

private:
    const std::function<bool()>& abandoned_;
    int itemCount_ = 0;
};

// A snapshot's item as one QMimeData that hands back every representation's
// bytes exactly as they were read (QMimeData::setData would re-encode a URI
// list).
class SnapshotMimeData final : public QMimeData {
public:
    bool add(const QString& mimeType, const QByteArray& bytes)
    {
        if (formats_.contains(mimeType)) {
            return false;
        }
        formats_.append(mimeType);
        bytes_.push_back(bytes);
        return true;
    }

    QStringList formats() const override { return formats_; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        Q_UNUSED(type);
        const qsizetype index = formats_.indexOf(mimeType);
        return index < 0 ? QVariant() : QVariant(bytes_[static_cast<std::size_t>(index)]);
    }

private:
    QStringList formats_;
    std::vector<QByteArray> bytes_;
};

} // namespace

std::optional<QString> readClipboardText()
{
    requireMainThread();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) {
        return std::nullopt;
    }
    return data->text();
}

void overrideClipboardOwnership(std::optional<bool> owned)
{
    requireMainThread();
    ownershipOverride = owned;
}

std::optional<QString> mimeTypeForSnapshotType(QStringView identifier)
{
    const auto found = std::ranges::find(kTypeMappings, identifier, &TypeMapping::identifier);
    return found != kTypeMappings.end() ? std::optional(found->mimeType.toString()) : std::nullopt;
}

std::optional<QString> snapshotTypeForMimeType(QStringView mimeType)
{
    const auto found = std::ranges::find(kTypeMappings, mimeType, &TypeMapping::mimeType);
    return found != kTypeMappings.end() ? std::optional(found->identifier.toString()) : std::nullopt;
}

SystemClipboardPasteboard::SystemClipboardPasteboard()
{
    countClipboardChanges();
}

std::int64_t SystemClipboardPasteboard::changeCount() const
{
    return clipboardChangeCount.load(std::memory_order_relaxed);
}

bool SystemClipboardPasteboard::write(const QString& text)
{
    requireMainThread();
    QClipboard* clipboard = generalClipboard();
    if (clipboard == nullptr) {
        return false;
    }
    auto* data = new QMimeData;
    data->setText(text);
    clipboard->setMimeData(data, QClipboard::Clipboard);
    noteOwnWrite();
    // QClipboard reports no failure; the clipboard holding our data (on X11:
    // us owning the selection) is the acceptance.
    return clipboard->mimeData(QClipboard::Clipboard) == data;
}

bool SystemClipboardPasteboard::write(const ClipboardSnapshot& snapshot)
{
    requireMainThread();
    QClipboard* clipboard = generalClipboard();
    if (clipboard == nullptr) {
        return false;
    }
    const auto& items = snapshot.items();
    if (items.empty()) {
        clipboard->clear(QClipboard::Clipboard);
        noteOwnWrite();
        return true;
    }
    // The clipboard holds one set of types; more items cannot be put back.
    if (items.size() > 1) {
        return false;
    }
    // Built whole before the clipboard is touched.
    auto data = std::make_unique<SnapshotMimeData>();
    QStringList expected;
    for (const auto& representation : items.front().representations) {
        const std::optional<QString> mimeType = mimeTypeForSnapshotType(representation.type);
        if (!mimeType || !data->add(*mimeType, representation.data)) {
            return false;
        }
        expected.append(*mimeType);
    }
    if (data->formats() != expected) {
        return false;
    }
    SnapshotMimeData* handedOver = data.release();
    clipboard->setMimeData(handedOver, QClipboard::Clipboard);
    noteOwnWrite();
    return clipboard->mimeData(QClipboard::Clipboard) == handedOver;
}

SystemClipboardSnapshotMaterializer::SystemClipboardSnapshotMaterializer(const Clock& clock) : clock_(clock)
{
    countClipboardChanges();
}

std::optional<ClipboardSnapshot> SystemClipboardSnapshotMaterializer::capture(std::int64_t changeCount,
                                                                              const std::function<bool()>& isCancelled)
{
    using Budget = std::chrono::duration<double>;
    const MonotonicTime deadline = clock_.monotonicNow() + std::chrono::duration_cast<MonotonicTime::duration>(
                                                               Budget(ClipboardBroker::kCaptureBudget));
    const std::function<bool()> abandoned = [&] { return isCancelled() || clock_.monotonicNow() >= deadline; };
    SystemClipboardSnapshotReader reader(abandoned);
    return ClipboardSnapshot::capture(reader, changeCount, abandoned);
}

} // namespace scrivlet
