/*
 * Builds replies that match a generation request and installs scripts in a temporary folder that
 * play them back. The failure and incomplete replies are edits of completedReply, and bytesOf
 * turns a reply into the bytes a script prints. FakeRuntimes writes a script under a name, returns
 * the ExecutableReference to launch, and uses that same name to find its pid file or record folder
 * again. The recording script leaves its start conditions on disk for record() to read back, so
 * that call belongs after the process has exited. The free functions at the end compare and print
 * the failure a run ended with.
 */
#pragma once

// Stand-ins for the runtime in the tests of its child processes: replies
// built from a request with the real digest code, and small executables that
// answer with them.

#include "foundation/ChildProcess.h"
#include "foundation/Text.h"
#include "models/improve/ImprovementFailure.h"
#include "models/runtime/QuirnGenerationRequest.h"
#include "models/settings/AppSettings.h"
#include "support/ProcessChecks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <type_traits>
#include <variant>

namespace scrivlet::test {

inline std::string utf8(const QString& text)
{
    return text.toStdString();
}

inline QByteArray bytesOf(const nlohmann::json& json)
{
    return QByteArray::fromStdString(json.dump());
}

// What a runtime reports of the execution it was asked for.
inline nlohmann::json executionFor(const QuirnGenerationRequest& request)
{
    const int schema = request.schemaVersion();
    // A native default names no model, so the requested and effective models are null while the
    // actual one still has a name.
    const bool nativeDefault = request.modelSelection && request.modelSelection->isNativeDefault();
    nlohmann::json execution = {
        {"cli", utf8(request.cli)},
        {"profile", schema == 1 ? "generation_v1" : "generation_native_v1"},
        {"requested_model", nativeDefault ? nlohmann::json() : nlohmann::json(utf8(request.model))},
        {"effective_model", nativeDefault ? nlohmann::json() : nlohmann::json(utf8(request.model))},
        {"actual_model", nativeDefault ? "native-model" : utf8(request.model)},
        {"recipe_sha256", std::string(64, 'a')},
        {"executable_sha256", std::string(64, 'b')},
        {"catalog_sha256", schema == 1 ? nlohmann::json(std::string(64, 'c')) : nlohmann::json()},
        {"admission", "verified"},
    };
    // From schema 2 on, the request must carry a project directory, because it is dereferenced
    // here without a check.
    if (schema >= 2) {
        execution["execution_mode"] = "native";
        execution["project_dir"] = utf8(*request.projectDirectory);
        execution["side_effects_possible"] = true;
        execution["permission_observability"] = "limited";
        execution["fulfillment_verified"] = false;
    }
    if (schema == 3) {
        // The canonical text is parsed again so that the selection nests as JSON rather than as a
        // quoted string. A schema 3 request must have a model selection.
        execution["model_selection"] = nlohmann::json::parse(quirnCanonicalJSON(*request.modelSelection).toStdString());
    }
    return execution;
}

// A reply that passes every check against `request`, exit status 0.
inline nlohmann::json completedReply(const QuirnGenerationRequest& request,
                                     const std::string& output = "Improved text.")
{
    // The id and the digests come from `request` itself, so build the reply from the very request
    // that will be sent; one altered afterwards no longer matches.
    return {
        {"schema_version", request.schemaVersion()},
        {"request_id", utf8(request.requestID.lowerText())},
        {"status", "completed"},
        {"output", output},
        {"truncated", false},
        {"error", nullptr},
        {"duration_ms", 1234},
        {"request_sha256", utf8(request.requestSHA256())},
        {"instructions_sha256", utf8(request.instructionsSHA256())},
        {"input_sha256", utf8(request.inputSHA256())},
        {"execution", executionFor(request)},
        {"warnings", nlohmann::json::array()},
    };
}

// A failure report: "failed" (exit 1 or 2), "cancelled" (130), "timed_out" (124).
inline nlohmann::json failureReply(const QuirnGenerationRequest& request, const std::string& status,
                                   const std::string& code)
{
    // Starting from a completed reply keeps the id, digests and execution matching, so the outcome
    // fields are all that differ.
    nlohmann::json reply = completedReply(request);
    reply["status"] = status;
    reply["output"] = nullptr;
    reply["error"] = {{"code", code}, {"message", "It went wrong."}, {"retry_after_seconds", nullptr}};
    return reply;
}

// An "incomplete" reply (exit 3) whose code is `code`.
inline nlohmann::json incompleteReply(const QuirnGenerationRequest& request, const std::string& code)
{
    nlohmann::json reply = completedReply(request, "Partial text.");
    reply["status"] = "incomplete";
    // Only "output_limit" counts as truncation; with another code the partial text is still sent
    // but the flag stays false.
    reply["truncated"] = code == "output_limit";
    reply["error"] = {{"code", code}, {"message", "It stopped."}, {"retry_after_seconds", nullptr}};
    return reply;
}

// How a recording runtime was started, as the kernel gave it.
struct RuntimeRecord {
    QStringList arguments;  // without argv[0]
    QString workingDirectory;
    int workingDirectoryMode = 0;
    Environment environment;
    QByteArray input;
    QString inputTarget;  // what standard input was
    std::uint64_t blockedSignals = 0;  // the mask it started with, one bit per signal
};

// Executables that stand in for the runtime, in a folder of their own.
class FakeRuntimes {
public:
    // The canonical path has its symbolic links resolved, so it can be compared with paths the
    // kernel reports, such as a script's working directory.
    FakeRuntimes() : root_(QDir(dir_.path()).canonicalPath()) {}

    const QString& root() const { return root_; }
    QString path(const QString& name) const { return root_ + QLatin1Char('/') + name; }
    QString pidFile(const QString& name) const { return path(name + QStringLiteral(".pid")); }

    // Records how it was started and what it read to its end on standard
    // input (Python, so nothing is added to its environment), then prints
    // `reply` and exits with `status`.
    ExecutableReference recording(const QString& name, const QByteArray& reply, int status = 0)
    {
        const QString record = path(name + QStringLiteral(".record"));
        const QString replyFile = path(name + QStringLiteral(".reply"));
        write(replyFile, reply, 0644);
        // The record folder is made after standard input has reached its end, so a run that never
        // gets end of input leaves none. os.mkdir fails if the folder exists, so a second run
        // under the same name stops there without printing the reply.
        QByteArray script = R"(#!/usr/bin/python3 -IS
import os, sys
record = RECORD
with open('/proc/self/environ', 'rb') as f: environ = f.read()
with open('/proc/self/status', 'rb') as f:
    blocked = next(line for line in f if line.startswith(b'SigBlk:')).split()[1]
data = sys.stdin.buffer.read()
os.mkdir(record)
items = {'argv': b'\0'.join(os.fsencode(a) for a in sys.argv[1:]),
         'cwd': os.getcwdb(),
         'cwdmode': b'%d' % (os.stat('.').st_mode & 0o7777),
         'environ': environ, 'stdin': data, 'sigblk': blocked,
         'stdintarget': os.fsencode(os.readlink('/proc/self/fd/0'))}
for key, value in items.items():
    with open(os.path.join(record, key.encode()), 'wb') as f: f.write(value)
with open(REPLY, 'rb') as f: sys.stdout.buffer.write(f.read())
sys.stdout.flush()
sys.exit(STATUS)
)";
        // The placeholders are matched by case, which leaves the script's lowercase `record`
        // alone. Paths go in as hex escapes, so an inserted path can't contain the text of a later
        // placeholder.
        script.replace("RECORD", pythonBytes(record));
        script.replace("REPLY", pythonBytes(replyFile));
        script.replace("STATUS", QByteArray::number(status));
        return install(name, script);
    }

    // A shell script; "$PID" in `body` is replaced by the quoted pid file.
    ExecutableReference shell(const QString& name, QString body)
    {
        body.replace(QStringLiteral("$PID"), text::shellQuoted(pidFile(name)));
        // PATH is set in the script so that cat and sleep are found whatever environment the child
        // was given.
        return install(name, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body.toUtf8() + "\n");
    }

    // Plays the runtime's own answer to SIGTERM: writes its pid, reads the
    // request, then waits; SIGTERM makes it print `reply` and exit `status`.
    ExecutableReference answeringTerm(const QString& name, const QByteArray& reply, int status)
    {
        // The trap is set before the pid is written, so a test that has seen the pid can send
        // SIGTERM without killing the shell unanswered. The sleep runs in the background because a
        // shell puts off a trap until a foreground command ends, while `wait` is interrupted at
        // once. Its output goes to /dev/null so that a sleep outliving the shell doesn't hold the
        // reply pipe open.
        return shell(name,
                     QStringLiteral("reply=%1\n"
                                    "trap 'printf %s \"$reply\"; exit %2' TERM\n"
                                    "printf '%s\\n' $$ > $PID\n"
                                    "cat > /dev/null\n"
                                    "while :; do sleep 1 >/dev/null 2>&1 & wait $!; done")
                         .arg(text::shellQuoted(QString::fromUtf8(reply)), QString::number(status)));
    }

    // Reads the request and runs a fixture with `arguments`.
    ExecutableReference fixtureAfterInput(const QString& name, const char* fixtureName, const QStringList& arguments)
    {
        QString command = text::shellQuoted(fixture(fixtureName));
        for (const QString& argument : arguments) {
            command += QLatin1Char(' ') + text::shellQuoted(argument);
        }
        // exec keeps the shell's process id, so signals sent to the launched process reach the
        // fixture directly.
        return shell(name, QStringLiteral("cat > /dev/null\nexec ") + command);
    }

    bool ran(const QString& name) const { return QFileInfo::exists(path(name + QStringLiteral(".record"))); }
    // The shell creates the file before printf fills it, so a true result can come just before the
    // pid is readable.
    bool started(const QString& name) const { return QFileInfo::exists(pidFile(name)); }

    std::optional<RuntimeRecord> record(const QString& name) const
    {
        const QString folder = path(name + QStringLiteral(".record"));
        if (!QFileInfo::exists(folder)) {
            return std::nullopt;
        }
        // An item that can't be opened reads as empty, the same as one recorded empty.
        const auto read = [&](const char* item) {
            QFile file(folder + QLatin1Char('/') + QLatin1String(item));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        RuntimeRecord record;
        const QByteArray arguments = read("argv");
        // Splitting empty bytes would give one empty argument, so a start without arguments is
        // kept apart here.
        if (!arguments.isEmpty()) {
            for (const QByteArray& argument : arguments.split('\0')) {
                record.arguments << QFile::decodeName(argument);
            }
        }
        record.workingDirectory = QFile::decodeName(read("cwd"));
        // The script writes the mode in decimal: 0700 arrives as "448" and compares equal to 0700
        // again.
        record.workingDirectoryMode = read("cwdmode").toInt();
        // The kernel ends the block with a NUL, so the last piece is empty and is dropped for
        // having no '='. The first '=' divides an entry: "A=b=c" gives A the value "b=c".
        for (const QByteArray& entry : read("environ").split('\0')) {
            const qsizetype equals = entry.indexOf('=');
            if (equals > 0) {
                record.environment[QFile::decodeName(entry.left(equals))] = QFile::decodeName(entry.mid(equals + 1));
            }
        }
        record.input = read("stdin");
        record.inputTarget = QFile::decodeName(read("stdintarget"));
        // The mask is hexadecimal, with signal n at bit n - 1: SIGTERM, 15, alone reads as 0x4000.
        record.blockedSignals = read("sigblk").toULongLong(nullptr, 16);
        return record;
    }

private:
    // Spells a path as a Python bytes literal in which every byte is escaped, so quotes,
    // backslashes and non-ASCII names need no special care: "/a" becomes b'\x2f\x61'.
    static QByteArray pythonBytes(const QString& path)
    {
        QByteArray literal = "b'";
        for (const char byte : QFile::encodeName(path)) {
            // Without the unsigned cast, a byte from 0x80 up could be negative where char is
            // signed and print as more than two digits.
            literal += "\\x" + QByteArray::number(static_cast<unsigned char>(byte), 16).rightJustified(2, '0');
        }
        return literal + '\'';
    }

    // Returns void because the ASSERT macros leave by a plain return. They end this function
    // alone: the test is marked failed, but the caller carries on.
    static void write(const QString& path, const QByteArray& bytes, mode_t mode)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
        // Closed before anything can launch it, since Linux refuses to execute a file that is open
        // for writing. The chmod then sets the exact mode, whatever the umask.
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }

    ExecutableReference install(const QString& name, const QByteArray& script)
    {
        write(path(name), script, 0755);
        return AppSettings::executableIdentity(path(name));
    }

    // Must stay declared before root_, whose initializer reads it. Its destructor deletes the
    // folder, so this object has to outlive the processes using its scripts.
    QTemporaryDir dir_;
    QString root_;
};

// Which failure a result holds, for assertions.
template <typename Failure, typename Result>
std::optional<Failure> failureAs(const Result& result)
{
    // Success is ruled out first because a successful result has no error to look at.
    if (result || !std::holds_alternative<Failure>(result.error())) {
        return std::nullopt;
    }
    return std::get<Failure>(result.error());
}

template <typename Result>
bool isCancellation(const Result& result)
{
    return failureAs<CancellationError>(result).has_value();
}

// A failure as text, for messages.
inline std::string describe(const GenerationError& error)
{
    // The branches are chosen at compile time, so a failure type needs just the members its own
    // branch uses.
    return std::visit(
        [](const auto& failure) -> std::string {
            using Failure = std::decay_t<decltype(failure)>;
            if constexpr (std::is_same_v<Failure, CancellationError>) {
                return "cancellation";
            } else if constexpr (std::is_same_v<Failure, QuirnProtocolError>) {
                return "protocol error " + std::to_string(int(failure.kind())) + " " + failure.code().toStdString();
            } else if constexpr (std::is_same_v<Failure, QuirnSetupError>) {
                return "setup error " + std::to_string(int(failure));
            } else if constexpr (std::is_same_v<Failure, ScrivletError>) {
                return "ScrivletError: " + failure.userMessage().toStdString();
            } else {
                return "unexpected error";
            }
        },
        error);
}

// Same alternative and value; ScrivletErrors (which have no equality) by their message.
inline bool sameFailure(const GenerationError& left, const GenerationError& right)
{
    // Equal indexes mean both hold the same alternative, so std::get on `right` below can't throw.
    if (left.index() != right.index()) {
        return false;
    }
    return std::visit(
        [&](const auto& failure) {
            using Failure = std::decay_t<decltype(failure)>;
            if constexpr (std::is_same_v<Failure, ScrivletError>) {
                return failure.userMessage() == std::get<Failure>(right).userMessage();
            } else {
                return failure == std::get<Failure>(right);
            }
        },
        left);
}

// Meant for EXPECT_TRUE, which prints the message naming the expected failure and what came
// instead.
template <typename Result>
::testing::AssertionResult failedWith(const Result& result, const GenerationError& expected)
{
    if (result) {
        return ::testing::AssertionFailure() << "succeeded; expected " << describe(expected);
    }
    if (!sameFailure(result.error(), expected)) {
        return ::testing::AssertionFailure()
            << "failed with " << describe(result.error()) << "; expected " << describe(expected);
    }
    return ::testing::AssertionSuccess();
}

// The folders a run left in the temporary base.
inline QStringList leftovers(const QString& base)
{
    // Hidden and System bring in dotfiles, sockets and broken links, which a plain listing would
    // miss. A base that doesn't exist also gives an empty list.
    return QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace scrivlet::test
