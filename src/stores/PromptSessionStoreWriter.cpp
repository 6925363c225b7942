/*
 * Turns session envelopes into file bytes and back, leaving the file work and the latched issue to
 * DocumentWriterCore. A load ends in an accepted envelope or in an empty, protected one. A write
 * checks its generation, encodes within the byte bound, places the bytes and settles the issue; a
 * reset first secures the recovery copy and then takes the same path. The store admits generations
 * from the main thread while this code runs on the queue, so a newer change can overtake a write
 * at several points.
 */
#include "stores/PromptSessionStoreWriter.h"

#include "foundation/Json.h"

#include <utility>

namespace scrivlet {

namespace {


StorageIssue issueOfDecode(const SessionDecodeError& error)
{
    return DocumentWriterCore::issueOfDecode(std::holds_alternative<SessionEnvelopeIssue>(error));
}

} // namespace

SessionFileOperations SessionFileOperations::live()
{
    return {DocumentFileOperations::live({.unopenableIsUnreadable = false, .unreplaceableIsWriteFailed = false})};
}

SessionWriter::SessionWriter(QString url, SessionFileOperations files, StorageHealth::Mode mode, const Clock& clock)
    : core_(std::move(url), std::move(files), mode, QStringLiteral("PromptSessionStore"), QStringLiteral("Session")),
      clock_(clock)
{
}

SessionWriter::Load SessionWriter::load()
{
    const PromptSessionEnvelope empty;
    // A mode that does not read the file starts empty and unprotected, so later changes are
    // accepted.
    if (!core_.readsFile()) {
        return {empty, false, std::nullopt};
    }
    const auto emptyBytes = empty.boundedData();
    const auto read = core_.readOrCreate(kReadLimit, emptyBytes ? std::optional(emptyBytes->data) : std::nullopt);
    // Two levels of absence: a failed read protects the file, while a read without bytes keeps the
    // empty envelope.
    if (!read) {
        return {empty, true, core_.latched()};
    }
    PromptSessionEnvelope envelope = empty;
    if (*read) {
        auto decoded = PromptSessionEnvelope::decode(**read);
        releaseMemoryAfterReading((*read)->size());
        if (!decoded) {
            core_.latch(issueOfDecode(decoded.error()));
            return {empty, true, core_.latched()};
        }
        envelope = std::move(*decoded);
    }
    // Requests that were running when the file was written will never finish.
    if (envelope.session) {
        envelope.session->interruptRunning(clock_.now());
    }
    core_.unlatch();
    return {std::move(envelope), false, std::nullopt};
}

SessionWriteOutcome SessionWriter::write(const SessionWrite& write, bool recovering)
{
    const std::uint64_t generation = write.envelope.generation;
    // Evaluated afresh at every call: if 8 is admitted while 7 is being encoded, the next check
    // for 7 fails.
    const auto current = [&] { return isCurrent(generation); };
    const auto skipped = [&](const PromptSessionEnvelope& envelope) {
        return SessionWriteOutcome{write.ticket, envelope, false, std::nullopt};
    };
    if (!current()) {
        return skipped(write.envelope);
    }
    PromptSessionEnvelope reported = write.envelope;
    DocumentWriterCore::Placement placed;
    auto bounded = write.envelope.boundedData();
    if (!bounded) {
        // An encoding failure never reaches place(), but still goes through settle() below like a
        // failed file write.
        placed.failure = StorageIssue{StorageIssue::Operation::Write,
                                      std::holds_alternative<SessionInputIssue>(bounded.error())
                                          ? StorageIssue::Reason::UnrepresentableValue
                                          : StorageIssue::Reason::WriteFailed};
    } else {
        reported = bounded->envelope;
        // Encoding a large session takes a while; a newer one may be waiting.
        if (!current()) {
            return skipped(reported);
        }
        placed = core_.place(bounded->data, write.removesBackup, current);
        if (placed.skipped) {
            return skipped(reported);
        }
    }
    lastOutcome_ = SessionWriteOutcome{write.ticket, std::move(reported), placed.committed,
                                       core_.settle(placed.failure, recovering)};
    return *lastOutcome_;
}

SessionWriteOutcome SessionWriter::reset(const SessionWrite& write, bool replaceBackup)
{
    if (const auto refused =
            core_.keepRecoveryCopy(replaceBackup, kReadLimit, DocumentWriterCore::Unreadable::Refused)) {
        return SessionWriteOutcome{write.ticket, write.envelope, false, refused};
    }
    // The generation check applies here too, so the store must admit the reset's generation before
    // calling, or the write is skipped.
    return this->write(write, true);
}

} // namespace scrivlet
