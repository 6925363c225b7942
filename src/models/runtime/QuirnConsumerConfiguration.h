#pragma once

#include "models/settings/ExecutableReference.h"
#include "models/improve/ImprovementProjectReference.h"
#include "models/runtime/QuirnErrors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <variant>

// The runtime's per-tool consumer configuration files, which
// QuirnConsumerConfiguration reads, checks and writes on disk.
namespace scrivlet {

// A refused consumer configuration: a document of the wrong JSON type or key
// set is QuirnProtocolError::invalidResponse; everything else is a
// QuirnSetupError (mostly ProtectedConfiguration).
using QuirnConsumerConfigurationError = std::variant<QuirnProtocolError, QuirnSetupError>;

// The private file the bundled runtime reads for one agent tool,
// "<tool>.json" in the consumer configuration folder
// ("Scrivlet/Quirn/cli_clients" under the data folder; callers pass it in).
// It is written once, when missing, and never changed here: a file that does
// not say exactly what we would have written, or that we cannot prove to be
// ours, is preserved and reported for repair. Every path is walked one
// component at a time without following symbolic links, and every file is
// re-checked by identity after it was read. No state; callable from any
// thread; blocks on the file system.
class QuirnConsumerConfiguration {
public:
    QuirnConsumerConfiguration() = delete;

    static constexpr qsizetype kMaximumFileBytes = 65536;
    static constexpr qsizetype kMaximumRoots = 512;
    static constexpr qsizetype kMaximumRootBytes = 4096;

    // What `inspect` answers: the file's bytes (absent when there is no file)
    // and whether the project lies inside one of its allowed roots.
    struct Inspection {
        std::optional<QByteArray> bytes;
        bool allowed = false;

        bool operator==(const Inspection&) const = default;
    };

    // The calls that tests replace; live() is the real system.
    struct Operations {
        // read(2) of the configuration file being read.
        std::function<ssize_t(int fd, void* buffer, size_t count)> read;
        // renameat2(2) with RENAME_NOREPLACE inside one folder: 0, or -1 with errno.
        std::function<int(int folder, const char* from, const char* to)> renameExclusive;

        static Operations live();
    };

    // `cli` is an agent family's raw value ("codex", "claude", "agy", "grok").
    //
    // Makes sure a valid file for `cli` and this executable exists in
    // `directory`, creating missing folders (0700) and, when there is no file,
    // publishing a new one (0600) whose only allowed root is `initialRoot`'s
    // path, or none. An existing file is validated, never rewritten; with an
    // `initialRoot` an existing file is refused, since a file is never
    // re-rooted. Two callers racing without a root both succeed with one file.
    static std::expected<void, QuirnConsumerConfigurationError> prepare(
        const QString& directory, const QString& cli, const ExecutableReference& nativeExecutable,
        const std::optional<ImprovementProjectReference>& initialRoot,
        const Operations& operations = Operations::live());

    // Reads and validates the file for `cli` without creating or changing
    // anything, and tells whether `project` lies inside one of its roots.
    // Every root must name an existing folder by its canonical path. Both
    // refuse a project or root that is no longer current.
    static std::expected<Inspection, QuirnConsumerConfigurationError> inspect(
        const QString& directory, const QString& cli, const ExecutableReference& nativeExecutable,
        const ImprovementProjectReference& project, const Operations& operations = Operations::live());

    // Whether `bytes` are exactly an acceptable document for `cli` whose
    // command is `command` (any list of well-formed roots passes). A leading
    // byte-order mark is not part of the document; the size limit counts it.
    static std::expected<void, QuirnConsumerConfigurationError> validate(QByteArrayView bytes, QStringView cli,
                                                                         QStringView command);

    // The bytes of a new file: compact JSON, keys sorted, every "/" written as
    // "\/". None when a text has no exact UTF-8 form (a lone surrogate).
    static std::optional<QByteArray> document(QStringView cli, QStringView command,
                                              const std::optional<QString>& root);

};

} // namespace scrivlet
