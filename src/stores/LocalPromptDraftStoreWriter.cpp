/*
 * Turns draft envelopes into bytes and back, and reports how each read or write of the file ended.
 * The shared core does the file access and keeps the latched issue, while this code adds the
 * envelope format, the ticket check and the translation of coding errors into storage issues.
 * Loading comes first and may create the file; later writes run only for the admitted ticket, and
 * a reset is a write that first secures a recovery copy.
 */
#include "stores/LocalPromptDraftStoreWriter.h"

#include "foundation/Json.h"

#include <utility>

namespace scrivlet {

namespace {


StorageIssue draftDecodeIssue(const LocalPromptDraftCodingError& error)
{
    // Only an unknown version is unsupported; anything else (not JSON, not
    // decodable, a draft or source that breaks its rules) is invalid.
    const auto* issue = std::get_if<LocalPromptDraftIssue>(&error);
    return DocumentWriterCore::issueOfDecode(issue && *issue == LocalPromptDraftIssue::UnsupportedVersion);
}

// The draft's own rules, the library's rules for its source, or the bound:
// the value cannot be stored. Anything else is a failure of the write itself.
StorageIssue::Reason reasonOfEncode(const LocalPromptDraftCodingError& error)
{
    return std::holds_alternative<DocumentCodingError>(error) ? StorageIssue::Reason::WriteFailed
                                                              : StorageIssue::Reason::UnrepresentableValue;
}

} // namespace

DraftFileOperations DraftFileOperations::live()
{
    return {DocumentFileOperations::live({.unopenableIsUnreadable = true, .unreplaceableIsWriteFailed = true})};
}

LocalDraftWriter::LocalDraftWriter(QString url, DraftFileOperations files, StorageHealth::Mode mode)
    : core_(std::move(url), std::move(files), mode, QStringLiteral("LocalPromptDraftStore"),
            QStringLiteral("Local draft"))
{
}

LocalDraftWriter::Load LocalDraftWriter::load()
{
    const LocalPromptDraftEnvelope empty;
    if (!core_.readsFile()) {
        return {empty, std::nullopt};
    }
    // These bytes are what a missing file is created with; if they cannot be encoded, none are
    // passed on.
    const auto emptyBytes = empty.boundedData();
    const auto read = core_.readOrCreate(kReadLimit, emptyBytes ? std::optional(*emptyBytes) : std::nullopt);
    if (!read) {
        return {empty, read.error()};
    }
    // The result has two layers: an error means the read failed, while an empty value means there
    // are no bytes to decode, which is no issue.
    if (!*read) {
        return {empty, std::nullopt};
    }
    auto decoded = LocalPromptDraftEnvelope::decode(**read);
    releaseMemoryAfterReading((*read)->size());
    if (!decoded) {
        const StorageIssue issue = draftDecodeIssue(decoded.error());
        // Decoding happens outside the core, so its failure is latched here; later outcomes then
        // repeat it until a recovering write is committed.
        core_.latch(issue);
        return {empty, issue};
    }
    return {std::move(*decoded), std::nullopt};
}

std::expected<LocalPromptDraftEnvelope, StorageIssue> LocalDraftWriter::readEnvelope()
{
    if (!core_.readsFile()) {
        return LocalPromptDraftEnvelope();
    }
    const auto read = core_.read(kReadLimit);
    if (!read) {
        return std::unexpected(read.error());
    }
    // A file that has gone missing counts as an empty envelope, so a retry can go on and write the
    // held draft.
    if (!*read) {
        return LocalPromptDraftEnvelope();
    }
    auto decoded = LocalPromptDraftEnvelope::decode(**read);
    releaseMemoryAfterReading((*read)->size());
    if (!decoded) {
        return std::unexpected(draftDecodeIssue(decoded.error()));
    }
    return std::move(*decoded);
}

DraftWriteOutcome LocalDraftWriter::write(const DraftWrite& write, bool recovering)
{
    // The check is also passed to place(), because the main thread may admit a newer ticket while
    // this write is under way. If A and B are queued and B is admitted, A ends as skipped.
    const auto current = [&] { return admitted_.is(write.ticket); };
    const DraftWriteOutcome skipped{write.ticket, false, std::nullopt, std::nullopt};
    if (!current()) {
        return skipped;
    }
    DocumentWriterCore::Placement placed;
    const auto bytes = write.envelope.boundedData();
    if (!bytes) {
        // An encoding failure goes through settle() below like a disk failure, so it is latched
        // and reported the same way.
        placed.failure = StorageIssue{StorageIssue::Operation::Write, reasonOfEncode(bytes.error())};
    } else {
        placed = core_.place(*bytes, write.removesBackup, current);
        if (placed.skipped) {
            return skipped;
        }
    }
    // The two issues can differ: if one write fails and the next ordinary one succeeds, the second
    // outcome is committed with the old issue latched and no attempt issue.
    lastOutcome_ =
        DraftWriteOutcome{write.ticket, placed.committed, core_.settle(placed.failure, recovering), placed.failure};
    return *lastOutcome_;
}

DraftWriteOutcome LocalDraftWriter::reset(const DraftWrite& write, bool replaceBackup)
{
    // The copy must be secured before write() replaces the file. A refusal returns early and
    // leaves both the file's draft and lastOutcome_ as they were.
    if (const auto refused =
            core_.keepRecoveryCopy(replaceBackup, kReadLimit, DocumentWriterCore::Unreadable::MovedAside)) {
        return DraftWriteOutcome{write.ticket, false, refused, std::nullopt};
    }
    // The parameter hides the method of the same name, hence the explicit this.
    return this->write(write, true);
}

} // namespace scrivlet
