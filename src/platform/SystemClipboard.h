#pragma once

#include "foundation/Clock.h"
#include "services/clipboard/ClipboardBroker.h"
#include "services/clipboard/ClipboardSnapshot.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace scrivlet {

// The general clipboard on Linux: QClipboard in its Clipboard mode (never the
// X11 primary selection). Its change count is ours: it moves on every write of
// our own and on every dataChanged while the clipboard is not ours (the
// compositor echoing our own selection, or a clipboard manager announcing it
// again, changes nothing). Made and used on the main thread, under a
// QGuiApplication.
class SystemClipboardPasteboard final : public ClipboardSnapshotWriting {
public:
    SystemClipboardPasteboard();

    std::int64_t changeCount() const override;
    // One QMimeData with the text replaces the whole clipboard in one step.
    bool write(const QString& text) override;
    // One QMimeData with every representation of the snapshot's one item; an
    // empty snapshot empties the clipboard. A snapshot the clipboard cannot
    // hold as given (more than one item, a type without a MIME type, two
    // types of one MIME type) is refused and the clipboard left as it was.
    bool write(const ClipboardSnapshot& snapshot) override;
};

// Reads the general clipboard for a snapshot. QClipboard belongs to the GUI
// thread, so each look at it (the list of types, one type's bytes) is handed
// to the main thread while the caller's thread waits, polling its cancel
// test: an abandoned read stops at its next check instead of waiting for the
// main thread, so it never holds up the broker that gave up on it. Called on
// the main thread it reads directly.
//
// A read also ends, with no snapshot, once ClipboardBroker::kCaptureBudget has
// passed since it began: a GUI thread stuck in a slow X11 conversion cannot
// run the broker's timeout, so the read keeps its own deadline. A look handed
// to the main thread checks the cancel test and the deadline again before it
// touches the clipboard. One limit remains: QMimeData::data() hands a type
// over whole, so an oversized type is fetched before its size is tested.
class SystemClipboardSnapshotMaterializer final : public ClipboardSnapshotMaterializing {
public:
    // Main thread; starts counting the clipboard's changes. The deadline runs
    // on `clock`'s monotonic time.
    explicit SystemClipboardSnapshotMaterializer(const Clock& clock = Clock::live());

    std::optional<ClipboardSnapshot> capture(std::int64_t changeCount,
                                             const std::function<bool()>& isCancelled) override;

private:
    const Clock& clock_;
};

// The general clipboard's plain text; none when it offers no text. Main thread.
std::optional<QString> readClipboardText();

// Whether the clipboard's content is ours is the platform's answer
// (QClipboard::ownsClipboard()) unless `owned` stands in for it; none puts
// the platform's answer back. The offscreen platform never owns a clipboard,
// so tests use this to stand in for a desktop. Main thread.
void overrideClipboardOwnership(std::optional<bool> owned);

// The MIME type a snapshot type is stored under on Linux, and the snapshot
// type of an offered MIME type; none for anything outside the allowed list.
std::optional<QString> mimeTypeForSnapshotType(QStringView identifier);
std::optional<QString> snapshotTypeForMimeType(QStringView mimeType);

} // namespace scrivlet
