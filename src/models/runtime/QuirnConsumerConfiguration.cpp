#include "models/runtime/QuirnConsumerConfiguration.h"

#include "foundation/Descriptor.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "models/runtime/AgentFamily.h"
#include "models/settings/AppSettings.h"
#include "models/runtime/QuirnJSONReader.h"
#include "models/runtime/QuirnRuntimeManifest.h"

#include <QFile>
#include <QList>

#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scrivlet {

namespace {

using Error = QuirnConsumerConfigurationError;

constexpr qsizetype kReadChunk = 8192;

std::unexpected<Error> refused(QuirnSetupError error = QuirnSetupError::ProtectedConfiguration)
{
    return std::unexpected(Error(error));
}

// Removes the temporary name on every path out of a publication unless the
// name is known to be gone already.
class TemporaryName {
public:
    TemporaryName(int folder, QByteArray name) : folder_(folder), name_(std::move(name)) {}
    ~TemporaryName()
    {
        if (armed_) {
            ::unlinkat(folder_, name_.constData(), 0);
        }
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

    void arm() { armed_ = true; }
    void disarm() { armed_ = false; }
    // Removes it now; a name that is already gone counts as removed.
    bool remove()
    {
        armed_ = false;
        return ::unlinkat(folder_, name_.constData(), 0) == 0 || errno == ENOENT;
    }
    const QByteArray& name() const { return name_; }

private:
    int folder_;
    QByteArray name_;
    bool armed_ = false;
};

bool isPrivateToUs(const struct stat& status)
{
    return status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// The folder descriptor still names the folder at `path` (the last component
// not followed).
bool verifyDirectory(int folder, const QByteArray& path)
{
    struct stat opened {};
    struct stat named {};
    if (::fstat(folder, &opened) != 0 || ::lstat(path.constData(), &named) != 0) {
        return false;
    }
    return S_ISDIR(named.st_mode) && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Walks `path` from "/" one component at a time without following a symbolic
// link, creating missing folders when `create` is true. The innermost two
// folders must be ours and closed to others; the ones above may be anybody's
// (the home folder's parents are root's).
std::expected<Descriptor, Error> openDirectory(const QString& path, bool create)
{
    if (!path.startsWith(u'/') || text::containsNul(path)) {
        return refused();
    }
    const QByteArray encoded = QFile::encodeName(path);
    const QList<QByteArray> components = encoded.split('/');
    std::vector<QByteArray> names;
    for (const QByteArray& component : components) {
        if (component.isEmpty()) {
            continue;
        }
        if (component == "." || component == "..") {
            return refused();
        }
        names.push_back(component);
    }

    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Descriptor current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid()) {
        return refused();
    }
    for (std::size_t index = 0; index < names.size(); ++index) {
        const char* name = names[index].constData();
        bool created = false;
        int fd = ::openat(current.get(), name, kFlags);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(current.get(), name, 0700) == 0) {
                created = true;
            } else if (errno != EEXIST) {
                return refused();
            }
            fd = ::openat(current.get(), name, kFlags);
        }
        if (fd < 0) {
            return refused();
        }
        Descriptor next(fd);
        const bool innermost = index + 2 >= names.size();
        if (innermost || created) {
            struct stat status {};
            if (::fstat(next.get(), &status) != 0) {
                return refused();
            }
            if (innermost && !isPrivateToUs(status)) {
                return refused();
            }
            // The umask may have narrowed a folder we just made below 0700;
            // only a folder that is ours is touched.
            if (created && status.st_uid == ::geteuid() && (status.st_mode & 07777) != 0700 &&
                ::fchmod(next.get(), 0700) != 0) {
                return refused();
            }
        }
        current = std::move(next);
    }
    if (!verifyDirectory(current.get(), encoded)) {
        return refused();
    }
    return current;
}

// What a configuration file must be before and after it is read.
bool acceptableFile(const struct stat& status)
{
    return S_ISREG(status.st_mode) && isPrivateToUs(status) && status.st_nlink == 1 && status.st_size >= 0 &&
           status.st_size <= QuirnConsumerConfiguration::kMaximumFileBytes;
}

// The bytes of `name` in `folder`, none when there is no such name.
std::expected<std::optional<QByteArray>, Error> readFile(int folder, const QByteArray& name,
                                                         const QuirnConsumerConfiguration::Operations& operations)
{
    Descriptor file(::openat(folder, name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT) {
            return std::optional<QByteArray>();
        }
        return refused();
    }
    struct stat before {};
    if (::fstat(file.get(), &before) != 0 || !acceptableFile(before)) {
        return refused();
    }

    QByteArray bytes;
    std::array<char, kReadChunk> buffer {};
    for (;;) {
        const ssize_t got = operations.read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return refused();
        }
        if (got == 0) {
            break;
        }
        if (std::size_t(got) > buffer.size()) {
            return refused();
        }
        bytes.append(buffer.data(), qsizetype(got));
        if (bytes.size() > QuirnConsumerConfiguration::kMaximumFileBytes) {
            return refused();
        }
    }

    // The same file, unchanged, still under the same name. The rules are
    // checked again too: a link or mode change while reading is refused.
    struct stat after {};
    struct stat named {};
    if (::fstat(file.get(), &after) != 0 || !acceptableFile(after) || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino || after.st_size != before.st_size || bytes.size() != before.st_size) {
        return refused();
    }
    if (::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != before.st_dev ||
        named.st_ino != before.st_ino) {
        return refused();
    }
    return std::optional<QByteArray>(std::move(bytes));
}

bool isEmptyArray(const QuirnJSON& value)
{
    return value.isArray() && value.arrayValue()->empty();
}

// Checks the document and gives its allowed roots, in order.
std::expected<std::vector<QString>, Error> validateDocument(QByteArrayView bytes, QStringView cli,
                                                            QStringView command)
{
    if (bytes.size() > QuirnConsumerConfiguration::kMaximumFileBytes) {
        return refused();
    }
    const auto parsed = QuirnJSONParser(withoutByteOrderMark(bytes)).parse();
    if (!parsed) {
        return std::unexpected(Error(parsed.error()));
    }
    const auto members = parsed->object(
        {u"adapter", u"allowed_roots", u"command", u"generation_native", u"name", u"schema_version"});
    if (!members) {
        return std::unexpected(Error(members.error()));
    }
    const auto member = [&](QStringView key) { return std::optional<QuirnJSON>(members->find(key)->second); };

    if (!QuirnRuntimeManifest::integer(member(u"schema_version"), 1)) {
        return refused();
    }
    for (const QStringView key : {QStringView(u"name"), QStringView(u"adapter")}) {
        const auto value = QuirnJSON::string(member(key));
        if (!value) {
            return std::unexpected(Error(value.error()));
        }
        if (*value != cli) {
            return refused();
        }
    }
    const auto commandValue = QuirnJSON::string(member(u"command"));
    if (!commandValue) {
        return std::unexpected(Error(commandValue.error()));
    }
    if (*commandValue != command) {
        return refused();
    }

    const QuirnJSON roots = *member(u"allowed_roots");
    if (!roots.isArray() || qsizetype(roots.arrayValue()->size()) > QuirnConsumerConfiguration::kMaximumRoots) {
        return refused();
    }
    std::vector<QString> result;
    for (const QuirnJSON& entry : *roots.arrayValue()) {
        auto root = QuirnRuntimeManifest::text(entry, QuirnConsumerConfiguration::kMaximumRootBytes);
        if (!root) {
            return std::unexpected(root.error());
        }
        if (!root->startsWith(u'/')) {
            return refused();
        }
        result.push_back(std::move(*root));
    }

    const auto native = QuirnJSON::object(member(u"generation_native"), {u"inherit_env", u"required_env"});
    if (!native) {
        return std::unexpected(Error(native.error()));
    }
    if (!isEmptyArray(native->find(u"inherit_env")->second) || !isEmptyArray(native->find(u"required_env")->second)) {
        return refused();
    }
    return result;
}

bool isAgentFamilyName(QStringView cli)
{
    return AgentFamilies::fromRawValue(cli).has_value();
}

// The executable the caller captured is still there and still the same file.
bool usableExecutable(QStringView cli, const ExecutableReference& executable)
{
    if (!isAgentFamilyName(cli)) {
        return false;
    }
    // A NUL would cut the path short at the system call and name another file.
    if (!executable.path.startsWith(u'/') || text::containsNul(executable.path)) {
        return false;
    }
    const QByteArray encoded = QFile::encodeName(executable.path);
    struct stat status {};
    if (::access(encoded.constData(), X_OK) != 0 || ::lstat(encoded.constData(), &status) != 0 ||
        !S_ISREG(status.st_mode)) {
        return false;
    }
    return AppSettings::executableIdentity(executable.path) == executable;
}

// True when the text is well-formed UTF-16, so its UTF-8 form is exact.
bool hasExactUtf8(QStringView text)
{
    for (qsizetype index = 0; index < text.size(); ++index) {
        const QChar unit = text[index];
        if (unit.isHighSurrogate()) {
            if (index + 1 >= text.size() || !text[index + 1].isLowSurrogate()) {
                return false;
            }
            ++index;
        } else if (unit.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

// A JSON string as the Mac's writer spells it: the solidus escaped as "\/",
// the short escapes for the usual control characters, \u00xx in lower case
// for the rest below U+0020, and every other scalar as its own UTF-8 bytes.
void appendString(QByteArray& out, QStringView text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char byte : text.toUtf8()) {
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(byte) < 0x20) {
                out += "\\u00";
                out += kHex[(byte >> 4) & 0xF];
                out += kHex[byte & 0xF];
            } else {
                out += byte;
            }
        }
    }
    out += '"';
}

} // namespace

QuirnConsumerConfiguration::Operations QuirnConsumerConfiguration::Operations::live()
{
    return Operations{
        .read = [](int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); },
        .renameExclusive = [](int folder, const char* from,
                              const char* to) { return ::renameat2(folder, from, folder, to, RENAME_NOREPLACE); },
    };
}

std::optional<QByteArray> QuirnConsumerConfiguration::document(QStringView cli, QStringView command,
                                                               const std::optional<QString>& root)
{
    if (!hasExactUtf8(cli) || !hasExactUtf8(command) || (root && !hasExactUtf8(*root))) {
        return std::nullopt;
    }
    QByteArray out = "{\"adapter\":";
    appendString(out, cli);
    out += ",\"allowed_roots\":[";
    if (root) {
        appendString(out, *root);
    }
    out += "],\"command\":";
    appendString(out, command);
    out += ",\"generation_native\":{\"inherit_env\":[],\"required_env\":[]},\"name\":";
    appendString(out, cli);
    out += ",\"schema_version\":1}";
    return out;
}

std::expected<void, QuirnConsumerConfigurationError> QuirnConsumerConfiguration::validate(QByteArrayView bytes,
                                                                                          QStringView cli,
                                                                                          QStringView command)
{
    const auto roots = validateDocument(bytes, cli, command);
    if (!roots) {
        return std::unexpected(roots.error());
    }
    return {};
}

std::expected<void, QuirnConsumerConfigurationError> QuirnConsumerConfiguration::prepare(
    const QString& directory, const QString& cli, const ExecutableReference& nativeExecutable,
    const std::optional<ImprovementProjectReference>& initialRoot, const Operations& operations)
{
    if (initialRoot && !initialRoot->isCurrent()) {
        return refused();
    }
    if (!usableExecutable(cli, nativeExecutable)) {
        return refused(QuirnSetupError::NativeMissing);
    }
    auto opened = openDirectory(directory, true);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    const Descriptor folder = std::move(*opened);
    const QByteArray encodedDirectory = QFile::encodeName(directory);
    const QByteArray name = cli.toUtf8() + ".json";
    const QString command = text::shellQuoted(nativeExecutable.path);

    // An existing file is checked, never rewritten, and never re-rooted.
    const auto existing = readFile(folder.get(), name, operations);
    if (!existing) {
        return std::unexpected(existing.error());
    }
    if (*existing) {
        if (initialRoot) {
            return refused();
        }
        if (const auto valid = validate(**existing, cli, command); !valid) {
            return valid;
        }
        return verifyDirectory(folder.get(), encodedDirectory) ? std::expected<void, Error>() : refused();
    }

    const auto bytes = document(cli, command, initialRoot ? std::optional(initialRoot->path) : std::nullopt);
    if (!bytes) {
        return refused();
    }
    // A file we would refuse on the next read is never published.
    if (const auto valid = validate(*bytes, cli, command); !valid) {
        return valid;
    }

    TemporaryName temporary(folder.get(), ".bootstrap-" + Uuid::generate().upperText().toLatin1());
    {
        Descriptor file(::openat(folder.get(), temporary.name().constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid()) {
            return refused();
        }
        temporary.arm();
        // The umask only narrows the mode given to open; this sets it exactly.
        if (::fchmod(file.get(), 0600) != 0 || !writeAll(file.get(), *bytes) || ::fsync(file.get()) != 0 ||
            !file.close()) {
            return refused();
        }
    }
    if (!verifyDirectory(folder.get(), encodedDirectory)) {
        return refused();
    }

    // An exclusive rename publishes the file with its one link at once, so a
    // racing preparer never sees the short-lived second link that a hard
    // link would leave; where the file system cannot rename exclusively, the
    // hard link does the same job.
    int code = 0;
    if (operations.renameExclusive(folder.get(), temporary.name().constData(), name.constData()) == 0) {
        temporary.disarm();
    } else if (code = errno; code == EINVAL || code == ENOSYS || code == EOPNOTSUPP) {
        code = ::linkat(folder.get(), temporary.name().constData(), folder.get(), name.constData(), 0) == 0 ? 0
                                                                                                            : errno;
        if (code == 0 && !temporary.remove()) {
            return refused();
        }
    }
    if (code == 0) {
        return ::fsync(folder.get()) == 0 ? std::expected<void, Error>() : refused();
    }

    // Another preparer published first: its file is used when it is valid.
    if (code != EEXIST || initialRoot) {
        return refused();
    }
    if (!temporary.remove() || ::fsync(folder.get()) != 0) {
        return refused();
    }
    const auto published = readFile(folder.get(), name, operations);
    if (!published) {
        return std::unexpected(published.error());
    }
    if (!*published) {
        return refused();
    }
    if (const auto valid = validate(**published, cli, command); !valid) {
        return valid;
    }
    return verifyDirectory(folder.get(), encodedDirectory) ? std::expected<void, Error>() : refused();
}

std::expected<QuirnConsumerConfiguration::Inspection, QuirnConsumerConfigurationError>
QuirnConsumerConfiguration::inspect(const QString& directory, const QString& cli,
                                    const ExecutableReference& nativeExecutable,
                                    const ImprovementProjectReference& project, const Operations& operations)
{
    if (!isAgentFamilyName(cli) || !project.isCurrent()) {
        return refused();
    }
    auto opened = openDirectory(directory, false);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    const Descriptor folder = std::move(*opened);
    const auto existing = readFile(folder.get(), cli.toUtf8() + ".json", operations);
    if (!existing) {
        return std::unexpected(existing.error());
    }
    if (!*existing) {
        return Inspection{};
    }
    const auto roots = validateDocument(**existing, cli, text::shellQuoted(nativeExecutable.path));
    if (!roots) {
        return std::unexpected(roots.error());
    }
    if (!verifyDirectory(folder.get(), QFile::encodeName(directory))) {
        return refused();
    }

    // Every root must name an existing folder by its canonical path, even
    // after an earlier root already allowed the project.
    bool allowed = false;
    for (const QString& root : *roots) {
        const auto captured = ImprovementProjectReference::capture(root);
        if (!captured || captured->path != root) {
            return refused();
        }
        if (root == u"/" || project.path == root || project.path.startsWith(root + QLatin1Char('/'))) {
            allowed = true;
        }
    }
    return Inspection{.bytes = **existing, .allowed = allowed};
}

} // namespace scrivlet
