/*
 * Holds the fixed table of agent command-line tools and the small conversions around run and
 * verdict records: enum values to and from text, version output to a label, an age to words.
 * catalogue() builds the table for a given home folder, known() keeps one built copy, and core(),
 * byID() and catalogueIndex() read that copy, so they agree on order and contents. The order of
 * entries carries meaning: core() takes a leading slice, and the verdict statistics break ties by
 * position.
 */
#include "models/providers/Provider.h"

#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "models/common/PlatformWording.h"
#include "models/improve/AgentTool.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace scrivlet {

namespace {

// Applies to the first-line fallback in versionLabel(); a matched version number is returned
// uncut.
constexpr qsizetype kVersionLabelLength = 24;

// The agent-tool install folders in their order of preference, then the
// tool's own hidden folder where it has one.
QStringList candidates(const QString& home, const QString& binary, bool ownFolder)
{
    QStringList paths;
    for (const QString& folder : agentToolInstallFolders(home)) {
        paths << folder + QLatin1Char('/') + binary;
    }
    // With home "/home/u" and binary "claude" this adds "/home/u/.claude/bin/claude". It goes
    // last, so a copy in one of the install folders is preferred.
    if (ownFolder) {
        paths << home + QStringLiteral("/.") + binary + QStringLiteral("/bin/") + binary;
    }
    return paths;
}

} // namespace

// The initializers are designated, so fields must follow the declaration order in Provider, and a
// field left out takes its default, as oneShotEnvironment does for every tool but gemini.
// Inserting a tool among the first four pushes another out of core() and shifts the positions that
// catalogueIndex() returns; appending one changes neither.
std::vector<Provider> Provider::catalogue(const QString& home)
{
    return {
        Provider{
            .id = QStringLiteral("claude"),
            .name = QStringLiteral("Claude Code"),
            .glyph = QStringLiteral("CC"),
            .colorHex = 0xBD00FF,
            .binaryName = QStringLiteral("claude"),
            .candidatePaths = candidates(home, QStringLiteral("claude"), true),
            .oneShotArgs = {QStringLiteral("--print"), QStringLiteral("--output-format"), QStringLiteral("text")},
            .promptViaStdin = true,
            .loginCommand = QStringLiteral("claude  # then /login"),
            .installHint = QStringLiteral("npm install -g @anthropic-ai/claude-code"),
        },
        Provider{
            .id = QStringLiteral("codex"),
            .name = QStringLiteral("Codex CLI"),
            .glyph = QStringLiteral("CX"),
            .colorHex = 0x00D9FF,
            .binaryName = QStringLiteral("codex"),
            .candidatePaths = candidates(home, QStringLiteral("codex"), false),
            .oneShotArgs = {QStringLiteral("exec"), QStringLiteral("--skip-git-repo-check"), QStringLiteral("--color"),
                            QStringLiteral("never"), QStringLiteral("-")},
            .promptViaStdin = true,
            .loginCommand = QStringLiteral("codex login"),
            .installHint = QStringLiteral("npm install -g @openai/codex"),
        },
        Provider{
            .id = QStringLiteral("gemini"),
            .name = QStringLiteral("Gemini CLI"),
            .glyph = QStringLiteral("GM"),
            .colorHex = 0x00FF9F,
            .binaryName = QStringLiteral("gemini"),
            .candidatePaths = candidates(home, QStringLiteral("gemini"), false),
            .oneShotArgs = {},
            .promptViaStdin = true,
            // Headless, it refuses a folder not trusted ahead of time, and
            // each run's folder is a fresh empty one of ours. The variable
            // trusts it for that run; versions without folder trust ignore
            // it, where "--skip-trust" would fail their strict option check.
            .oneShotEnvironment = {{QStringLiteral("GEMINI_CLI_TRUST_WORKSPACE"), QStringLiteral("true")}},
            .loginCommand = QStringLiteral("gemini  # then /auth"),
            .installHint = QStringLiteral("npm install -g @google/gemini-cli"),
        },
        Provider{
            .id = QStringLiteral("aider"),
            .name = QStringLiteral("Aider"),
            .glyph = QStringLiteral("AD"),
            .colorHex = 0xFF6B35,
            .binaryName = QStringLiteral("aider"),
            .candidatePaths = candidates(home, QStringLiteral("aider"), false),
            // The prompt follows as the single token "--message=<prompt>".
            .oneShotArgs = {QStringLiteral("--no-git"), QStringLiteral("--yes-always"),
                            QStringLiteral("--no-auto-commits"), QStringLiteral("--no-pretty"),
                            QStringLiteral("--message")},
            .promptViaStdin = false,
            .loginCommand = QStringLiteral("aider --api-key PROVIDER=KEY  # see aider's API key documentation"),
            .installHint = platformWording(u"brew install aider"),
        },
        Provider{
            .id = QStringLiteral("llm"),
            .name = QStringLiteral("llm"),
            .glyph = QStringLiteral("LM"),
            .colorHex = 0x8B949E,
            .binaryName = QStringLiteral("llm"),
            .candidatePaths = candidates(home, QStringLiteral("llm"), false),
            .oneShotArgs = {},
            .promptViaStdin = true,
            .loginCommand = QStringLiteral("llm keys set openai"),
            .installHint = platformWording(u"brew install llm"),
        },
    };
}

const std::vector<Provider>& Provider::known()
{
    // Initialised on the first call, once even when threads race. The home folder is read only
    // then, so a later change of it does not reach the candidate paths.
    static const std::vector<Provider> providers = catalogue(paths::homeFolder());
    return providers;
}

std::vector<Provider> Provider::core()
{
    const auto& all = known();
    // Copies claude, codex, gemini and aider, and leaves llm out. The iterator arithmetic needs a
    // table of at least four entries; with fewer the range would run past the end.
    return {all.begin(), all.begin() + 4};
}

std::optional<Provider> Provider::byID(const QString& id)
{
    for (const Provider& provider : known()) {
        if (provider.id == id) {
            // A copy, so the caller can alter it without touching the shared table.
            return provider;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> Provider::catalogueIndex(const QString& id)
{
    const auto& all = known();
    // Positions count from 0: "claude" gives 0 and "llm" gives 4.
    for (std::size_t index = 0; index < all.size(); ++index) {
        if (all[index].id == id) {
            return index;
        }
    }
    return std::nullopt;
}

QString rawValue(TaskKind kind)
{
    // Without a default case a compiler can warn about a kind that has no text here. The return
    // after the switch gives a null string for a value outside the enumerators.
    switch (kind) {
    case TaskKind::Review: return QStringLiteral("review");
    case TaskKind::Debugging: return QStringLiteral("debugging");
    case TaskKind::Writing: return QStringLiteral("writing");
    case TaskKind::Codegen: return QStringLiteral("codegen");
    case TaskKind::Shell: return QStringLiteral("shell");
    case TaskKind::Docs: return QStringLiteral("docs");
    }
    return {};
}

std::optional<QString> Provider::versionLabel(const QString& output)
{
    const QString trimmed = text::trimmed(output);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    static const QRegularExpression pattern(QStringLiteral("\\d+\\.\\d+(\\.\\d+)?"));
    if (const auto match = pattern.match(trimmed); match.hasMatch()) {
        return QStringLiteral("v") + match.captured(0);
    }
    // A line ends at any line break, so "\r\n" output leaves no CR in the label.
    const auto lineEnd = std::find_if(trimmed.cbegin(), trimmed.cend(), [](QChar unit) {
        return unit == u'\n' || unit == u'\r' || unit == u'\v' || unit == u'\f' || unit == QChar(0x85) ||
               unit == QChar::LineSeparator || unit == QChar::ParagraphSeparator;
    });
    // Without a line break lineEnd is cend(), and the whole trimmed text counts as the first line.
    // The view points into trimmed, which must stay alive until the prefix is taken.
    const QStringView firstLine = QStringView(trimmed).first(lineEnd - trimmed.cbegin());
    return text::graphemePrefix(firstLine, kVersionLabelLength);
}

std::optional<TaskKind> taskKindFromRawValue(QStringView text)
{
    // Comparing with rawValue() keeps both directions on one set of spellings. A kind left out of
    // kAllTaskKinds would never be found here.
    for (const TaskKind kind : kAllTaskKinds) {
        if (text == rawValue(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

QString rawValue(VerdictSource source)
{
    switch (source) {
    case VerdictSource::Compare: return QStringLiteral("compare");
    case VerdictSource::BlindTest: return QStringLiteral("blind test");
    case VerdictSource::SplitTest: return QStringLiteral("split test");
    }
    return {};
}

std::optional<VerdictSource> verdictSourceFromRawValue(QStringView text)
{
    // The sources are listed by hand, so a new one must be added here as well as in rawValue(), or
    // its text would not be read back.
    for (const VerdictSource source : {VerdictSource::Compare, VerdictSource::BlindTest, VerdictSource::SplitTest}) {
        if (text == rawValue(source)) {
            return source;
        }
    }
    return std::nullopt;
}

QString WorkspaceFormat::relative(Date date, Date now)
{
    const double age = now.secondsSince(date);
    // Rounds down to whole units: an age of 3,599 seconds gives "59m ago" and 7,300 gives "2h
    // ago".
    const auto whole = [&](double unit) { return QString::number(static_cast<long long>(std::floor(age / unit))); };
    // Negated rather than written as age < 60 so that a NaN age also ends here; it would fail
    // every later comparison and reach the integer cast, which is undefined for NaN.
    if (!(age >= 60)) {
        return QStringLiteral("just now");
    }
    if (age < 3'600) {
        return whole(60) + QStringLiteral("m ago");
    }
    if (age < 86'400) {
        return whole(3'600) + QStringLiteral("h ago");
    }
    // Means 24 up to 48 hours old, not the previous calendar day: something from 23 hours ago
    // still reads "23h ago". The day count below therefore starts at 2.
    if (age < 172'800) {
        return QStringLiteral("yesterday");
    }
    return whole(86'400) + QStringLiteral("d ago");
}

} // namespace scrivlet
