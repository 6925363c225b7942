/*
 * Copies a clipboard in two passes over one manifest: the first only judges the listed flavours,
 * the second fetches their bytes in the same order. The caller's change count ties the passes
 * together, being compared again before each fetch and at the end. A single refusal discards what
 * was gathered, so no partial snapshot gets out.
 */
#include "ClipboardSnapshot.h"

#include <algorithm>

namespace scrivlet {

bool ClipboardSnapshot::isAllowedType(QStringView identifier)
{
    return std::ranges::find(kAllowedTypes, identifier) != kAllowedTypes.end();
}

std::optional<ClipboardSnapshot> ClipboardSnapshot::capture(ClipboardSnapshotReading& reader, std::int64_t changeCount,
                                                            const std::function<bool()>& isCancelled)
{
    const auto interrupted = [&] { return isCancelled() || reader.changeCount() != changeCount; };

    if (interrupted()) {
        return std::nullopt;
    }
    const auto manifest = reader.manifest();
    // An empty manifest passes and ends as a snapshot without items, which is distinct from none.
    if (!manifest || manifest->size() > kMaximumItems) {
        return std::nullopt;
    }

    // Every item passes the type tests before any byte is copied.
    for (const auto& flavours : *manifest) {
        if (flavours.empty() || flavours.size() > kMaximumFlavoursPerItem) {
            return std::nullopt;
        }
        for (auto flavour = flavours.begin(); flavour != flavours.end(); ++flavour) {
            if (!flavour->isImmediatelyAvailable || !isAllowedType(flavour->identifier)) {
                return std::nullopt;
            }
            const auto sameIdentifier = [&](const ClipboardSnapshotType& other) {
                return other.identifier == flavour->identifier;
            };
            // Looks only at earlier flavours of this item, so two items may share an identifier.
            if (std::any_of(flavours.begin(), flavour, sameIdentifier)) {
                return std::nullopt;
            }
        }
    }

    std::vector<Item> items;
    items.reserve(manifest->size());
    qsizetype total = 0;
    for (std::size_t index = 0; index < manifest->size(); ++index) {
        Item item;
        for (const auto& flavour : (*manifest)[index]) {
            if (interrupted()) {
                return std::nullopt;
            }
            std::optional<QByteArray> data = reader.data(static_cast<int>(index), flavour.identifier);
            if (!data || isCancelled()) {
                return std::nullopt;
            }
            // Limits are inclusive: four flavours of 1,048,576 bytes reach exactly 4,194,304 and
            // pass, and one more byte in a fifth is refused.
            if (data->size() > kMaximumRepresentationBytes || total + data->size() > kMaximumTotalBytes) {
                return std::nullopt;
            }
            total += data->size();
            item.representations.push_back(Representation{flavour.identifier, std::move(*data)});
        }
        items.push_back(std::move(item));
    }

    // The clipboard must still be the one the manifest described.
    if (interrupted()) {
        return std::nullopt;
    }
    // The change count is read after the second manifest, so a change during that listing is
    // noticed too.
    const auto confirmation = reader.manifest();
    if (!confirmation || *confirmation != *manifest || reader.changeCount() != changeCount) {
        return std::nullopt;
    }
    return ClipboardSnapshot(std::move(items));
}

} // namespace scrivlet
