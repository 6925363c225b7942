#pragma once

#include "foundation/Files.h"
#include "models/runtime/QuirnErrors.h"
#include "models/runtime/QuirnJSONReader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <variant>

namespace scrivlet {

// The manifest "runtime-manifest.json" that the bundled runtime ships in its
// folder "QuirnRuntime". Nothing runs the bundled runtime before its manifest
// has been read with a change-proof read and has passed every rule here; the
// same read and check run again before every launch. No instances: a holder of
// the read, the validation and the small value tests the capability reply
// shares. read() opens and reads the file; everything else is pure.
struct QuirnRuntimeManifest {
    QuirnRuntimeManifest() = delete;

    // Device, inode, size, mode and both times of a file; equal only when all
    // eight fields are. Also the identity of agent executables and of the
    // managed repository's nodes.
    using FileIdentity = scrivlet::FileIdentity;

    // The bytes and the identity that one read saw together.
    struct FileSnapshot {
        QByteArray bytes;
        FileIdentity identity;

        bool operator==(const FileSnapshot&) const = default;
    };

    // A refused manifest: a wrong JSON type or key set is a protocol error
    // (invalidResponse, or the reader's own error); a well-formed document with
    // an unacceptable value is QuirnSetupError::RuntimeInvalid.
    using Error = std::variant<QuirnProtocolError, QuirnSetupError>;

    // The low-level read: read(2)'s contract, errno set on a negative result.
    using ReadFunction = std::function<ssize_t(int fd, void* buffer, size_t count)>;

    static constexpr qsizetype kByteLimit = 65'536;
    static constexpr qsizetype kReadChunk = 8'192;
    static constexpr qsizetype kMaximumDependencies = 128;

    // The fixed values a manifest must carry on this build. "architecture" is
    // the machine this build targets, as `uname -m` names it; empty on a machine
    // we do not know, so that no manifest passes there.
    static const QString& expectedArchitecture();
    // "minimum_macos" keeps its fixed text, so one manifest format serves
    // every build; there is no macOS version to compare on Linux.
    static constexpr QStringView kMinimumSystemVersion = u"14.0";
    // The minor version of the interpreter the runtime bundles (Debian 12's
    // python3); "python"."version" must be this, a full stop and digits.
    static constexpr QStringView kPythonMinorVersion = u"3.11";
    static constexpr QStringView kPythonExecutable = u"python/bin/python3";
    static constexpr QStringView kQuirnVersion = u"0.2.0";
    static constexpr QStringView kLicensesPath = u"licenses";
    static constexpr QStringView kGenerationProfile = u"generation_native_v1";

    // The manifest at `path` as one snapshot of at most kByteLimit bytes:
    // opened without following a link in the last component, a regular file,
    // read to the end through one kReadChunk buffer and compared again, by
    // descriptor and by path, with the identity taken when it was opened.
    // Every failure is RuntimeInvalid and nothing partial is returned.
    // `readBytes` is the system read unless a test passes another.
    static std::expected<FileSnapshot, QuirnSetupError> read(const QString& path);
    static std::expected<FileSnapshot, QuirnSetupError> read(const QString& path, const ReadFunction& readBytes);

    // Succeeds when the bytes are a manifest this build accepts; otherwise
    // fails on the first rule broken.
    static std::expected<void, Error> validate(QByteArrayView bytes);

    // A string of 1 to `limit` UTF-8 bytes without NUL. Missing or not a
    // string: invalidResponse; empty, too long or holding NUL: RuntimeInvalid.
    static std::expected<QString, Error> text(const std::optional<QuirnJSON>& value, qsizetype limit);

    // A string of exactly 64 ASCII digits and lower-case letters a to f.
    static bool hash(const std::optional<QuirnJSON>& value);
    // The same for exactly `count` digits.
    static bool hex(const std::optional<QuirnJSON>& value, qsizetype count);
    // A number written exactly as `expected`'s decimal text: 2 matches 2,
    // while 2.0 and 02 do not.
    static bool integer(const std::optional<QuirnJSON>& value, std::int64_t expected);

    // The running system is one this runtime supports. The macOS version floor
    // has no counterpart on Linux, so this holds wherever the build runs; the
    // machine itself is pinned by "architecture".
    static bool runningSystemSupported();
};

} // namespace scrivlet
