/*
 * Keeps the list of repositories the user has opened, newest first, with an optional pinned path,
 * and stores it as one JSON document in the user defaults. load reads that document or, when its
 * key is absent, builds a library from the older path list and saves it at once. Encoding and
 * decoding are all or nothing, so a partly readable library is never returned. Problems come back
 * as a text to show, and save takes the current one to decide whether it may write.
 */
#include "models/palette/RepositoryLibrary.h"

#include "foundation/Json.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"

#include <QMetaType>
#include <QStringList>
#include <QVariant>

#include <algorithm>

namespace scrivlet {

namespace {

// QString::toUtf8 writes '?' for a lone surrogate; such a path must not be
// stored as if it were another one.
bool libraryHasExactUtf8(const QString& text)
{
    return text::decodeUtf8Strictly(text.toUtf8()) == text;
}

// The old key's value, when it is a list of strings.
std::optional<QStringList> legacyPaths(const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList();
    }
    if (value.typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    QStringList paths;
    for (const QVariant& item : value.toList()) {
        if (item.typeId() != QMetaType::QString) {
            // One item that is not a string rejects the whole list, which load then treats as
            // empty.
            return std::nullopt;
        }
        paths.append(item.toString());
    }
    return paths;
}

} // namespace

const QString RepositoryLibrary::kReadIssue =
    QStringLiteral("The saved repository library could not be read. You can browse for this session.");
// For a library that cannot be encoded; kWriteIssue is for one that was encoded but did not reach
// the file.
const QString RepositoryLibrary::kSaveIssue =
    QStringLiteral("Could not save the repository library. Changes will last for this session.");
const QString RepositoryLibrary::kWriteIssue =
    QStringLiteral("Could not save the repository library. It is saved again at the next change.");

QString RepositoryLibrary::Entry::name() const
{
    qsizetype end = path.size();
    // Stops at one character so that "/" and "///" both give "/", while "/src/app//" gives "app".
    // An empty path gives an empty name.
    while (end > 1 && path.at(end - 1) == u'/') {
        --end;
    }
    const QStringView trimmedPath = QStringView(path).left(end);
    if (trimmedPath == u"/") {
        return QStringLiteral("/");
    }
    const qsizetype slash = trimmedPath.lastIndexOf(u'/');
    return trimmedPath.mid(slash + 1).toString();
}

void RepositoryLibrary::remember(const ImprovementProjectReference& reference)
{
    // The pinned entry must be looked up before the removal below, which may delete it and
    // invalidates the iterator.
    const auto pinned = pinnedPath ? std::find_if(entries.cbegin(), entries.cend(),
                                                  [&](const Entry& entry) { return entry.path == *pinnedPath; })
                                   : entries.cend();
    if (pinned != entries.cend()) {
        // The pin follows a directory that moved: with "/a" pinned, remembering the same identity
        // at "/b" pins "/b".
        if (pinned->identity && *pinned->identity == reference.identity) {
            pinnedPath = reference.path;
        } else if (pinned->path == reference.path) {
            // The path now leads to a different directory, or the entry had no identity to
            // compare, so the pin is dropped rather than passed on.
            pinnedPath.reset();
        }
    }
    // Removing by path and by identity leaves the new entry as the only one with either, and
    // prepending it keeps the newest first.
    entries.removeIf([&](const Entry& entry) {
        return entry.path == reference.path || (entry.identity && *entry.identity == reference.identity);
    });
    entries.prepend(Entry{.path = reference.path, .identity = reference.identity});
}

QList<RepositoryLibrary::Entry> RepositoryLibrary::matching(QStringView filter) const
{
    const QString needle = text::searchFold(text::trimmed(filter));
    if (needle.isEmpty()) {
        return entries;
    }
    QList<Entry> found;
    for (const Entry& entry : entries) {
        // Only the last path component is searched: "web" does not find "/web/api".
        if (text::searchFold(entry.name()).contains(needle)) {
            found.append(entry);
        }
    }
    return found;
}

std::optional<QByteArray> RepositoryLibrary::encoded() const
{
    nlohmann::json list = nlohmann::json::array();
    for (const Entry& entry : entries) {
        if (!libraryHasExactUtf8(entry.path)) {
            // One path that cannot be written exactly fails the whole library instead of being
            // left out silently.
            return std::nullopt;
        }
        nlohmann::json item = {{"path", entry.path}};
        writeOptional(item, "identity", entry.identity);
        list.push_back(std::move(item));
    }
    nlohmann::json document = {{"entries", std::move(list)}};
    if (pinnedPath && !libraryHasExactUtf8(*pinnedPath)) {
        return std::nullopt;
    }
    writeOptional(document, "pinnedPath", pinnedPath);
    const std::string bytes = document.dump();
    // The size is passed explicitly and the bytes are copied, so the result outlives the local
    // string.
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::optional<RepositoryLibrary> RepositoryLibrary::decoded(QByteArrayView bytes)
{
    const std::optional<nlohmann::json> document = parseJson(withoutByteOrderMark(bytes));
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    const auto list = document->find("entries");
    if (list == document->end() || !list->is_array()) {
        return std::nullopt;
    }
    RepositoryLibrary library;
    try {
        // A single bad entry rejects the document. The readers report a wrong type by throwing,
        // which the handler below turns into an empty result.
        for (const nlohmann::json& item : *list) {
            if (!item.is_object() || !item.contains("path")) {
                return std::nullopt;
            }
            library.entries.append(Entry{
                .path = readValue<QString>(item.at("path")),
                .identity = readOptional<ImprovementDirectoryIdentity>(item, "identity"),
            });
        }
        // The pin is not checked against the entries, so it may name a path that has none;
        // remember leaves such a pin alone.
        library.pinnedPath = readOptional<QString>(*document, "pinnedPath");
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return library;
}

RepositoryLibrary::Loaded RepositoryLibrary::load(UserDefaults& defaults)
{
    // A kept file is never written by this run: its own issue says so, and
    // what could be read of it is used meanwhile.
    const std::optional<QString> fileIssue = defaults.issue();
    const QString key = QString::fromLatin1(kStorageKey);
    // Once the new key exists the old one is no longer consulted, even if the stored value cannot
    // be read. Nothing is written on this branch, so an unreadable value stays as it was.
    if (defaults.contains(key)) {
        const QVariant value = defaults.value(key);
        if (value.typeId() == QMetaType::QByteArray) {
            if (auto library = decoded(value.toByteArray())) {
                return Loaded{.library = std::move(*library), .issue = fileIssue};
            }
        }
        return Loaded{.library = {}, .issue = fileIssue ? fileIssue : kReadIssue};
    }

    RepositoryLibrary library;
    const QStringList paths = legacyPaths(defaults.value(QString::fromLatin1(kLegacyKey))).value_or(QStringList());
    for (const QString& path : paths) {
        // Relative paths and exact repeats are dropped and the order is kept: "/a", "b", "~/c",
        // "/a" gives "/a", "~/c".
        const bool absolute = path.startsWith(u'/') || path.startsWith(u'~');
        const bool seen = std::any_of(library.entries.cbegin(), library.entries.cend(),
                                      [&](const Entry& entry) { return entry.path == path; });
        if (absolute && !seen) {
            library.entries.append(Entry{.path = path, .identity = std::nullopt});
        }
    }
    // An empty library is saved too, so that the next load finds the new key and skips this step.
    // The save must precede the move below.
    std::optional<QString> issue = save(defaults, library, fileIssue);
    return Loaded{.library = std::move(library), .issue = std::move(issue)};
}

std::optional<QString> RepositoryLibrary::save(UserDefaults& defaults, const RepositoryLibrary& library,
                                               const std::optional<QString>& issue)
{
    // Returns the same issue without touching the defaults, so the caller can go on showing it.
    if (keepsStored(issue)) {
        return issue;
    }
    const std::optional<QByteArray> bytes = library.encoded();
    if (!bytes) {
        // Nothing has been set yet, so the previously stored library remains.
        return kSaveIssue;
    }
    defaults.setValue(QString::fromLatin1(kStorageKey), *bytes);
    // A write that did not reach the file is not a save, and the next one
    // tries again; a file found kept only now says why itself.
    if (!defaults.sync()) {
        return defaults.issue().value_or(kWriteIssue);
    }
    return std::nullopt;
}

} // namespace scrivlet
