/*
 * Translates storage operations and failure reasons to text and back through two constant tables,
 * and moves a store's health between saved, saving and failed. Every state change goes through
 * assignState, whose result tells the caller whether anything changed. Once failed, the state
 * refuses all moves except recover().
 */
#include "models/common/StorageHealth.h"

#include <array>
#include <utility>

namespace scrivlet {

namespace {

// The length is written out, so a new operation needs a row and a larger count. Too many rows do
// not compile, but a count larger than the rows compiles and leaves entries with an empty name.
constexpr std::array<std::pair<StorageIssue::Operation, QStringView>, 5> kOperationNames = {{
    {StorageIssue::Operation::Read, u"read"},
    {StorageIssue::Operation::Write, u"write"},
    {StorageIssue::Operation::Backup, u"backup"},
    {StorageIssue::Operation::Reset, u"reset"},
    {StorageIssue::Operation::Open, u"open"},
}};

struct ReasonRow {
    StorageIssue::Reason reason;
    QStringView name;
    QStringView guidance;
};

constexpr std::array<ReasonRow, 10> kReasons = {{
    {StorageIssue::Reason::Unreadable, u"unreadable",
     u"The original file could not be read. Check access, then retry."},
    {StorageIssue::Reason::InvalidFormat, u"invalidFormat",
     u"The original settings file is invalid and has been preserved. Repair it and retry, or reset with a backup."},
    {StorageIssue::Reason::UnsupportedFormat, u"unsupportedFormat",
     u"This settings format needs a newer app. The original file has been preserved."},
    {StorageIssue::Reason::WriteFailed, u"writeFailed",
     u"Check available disk space and access, then retry saving the latest changes."},
    {StorageIssue::Reason::BackupFailed, u"backupFailed",
     u"The original file could not be backed up and verified. Reset was stopped."},
    {StorageIssue::Reason::UnrepresentableValue, u"unrepresentableValue",
     u"Extra settings values could not be preserved. The previous file has been kept."},
    {StorageIssue::Reason::DiscardRequired, u"discardRequired",
     u"Confirm discarding this session's edits before reloading the original file."},
    {StorageIssue::Reason::ConfirmationRequired, u"confirmationRequired",
     u"Confirm reset before replacing settings with defaults."},
    {StorageIssue::Reason::Unavailable, u"unavailable",
     u"Persistent storage is unavailable. Changes are kept for this session."},
    {StorageIssue::Reason::DatabaseFailure, u"databaseFailure",
     u"Copy any output you need to keep. Check disk space and access, repair local storage, then restart the app. "
     u"Unsaved changes are not replayed automatically."},
}};

// The reference points into the static table, so it outlives the call.
const ReasonRow& rowFor(StorageIssue::Reason reason)
{
    for (const auto& row : kReasons) {
        if (row.reason == reason) {
            return row;
        }
    }
    // Every enumerator has a row; a value cast from outside the enumeration does not.
    return kReasons.front();
}

} // namespace

QString StorageIssue::guidance(Reason reason)
{
    return rowFor(reason).guidance.toString();
}

QString StorageIssue::rawValue(Operation operation)
{
    for (const auto& [value, name] : kOperationNames) {
        if (value == operation) {
            return name.toString();
        }
    }
    // Reached only by a value outside the enumeration, which then reads as "read".
    return kOperationNames.front().second.toString();
}

QString StorageIssue::rawValue(Reason reason)
{
    return rowFor(reason).name.toString();
}

// Unlike rawValue, this has no fallback row. The comparison is exact, so "read" gives Read while
// "Read" gives none.
std::optional<StorageIssue::Operation> StorageIssue::operationFromRawValue(QStringView text)
{
    for (const auto& [value, name] : kOperationNames) {
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<StorageIssue::Reason> StorageIssue::reasonFromRawValue(QStringView text)
{
    for (const auto& row : kReasons) {
        if (row.name == text) {
            return row.reason;
        }
    }
    return std::nullopt;
}

namespace {

// Equality covers the issue as well as the kind, so two failed states with different issues count
// as different.
bool assignState(StorageHealth::State& state, StorageHealth::State next)
{
    if (state == next) {
        return false;
    }
    state = std::move(next);
    return true;
}

} // namespace

// The Failed test comes first and stops the assignment. From saved this returns true; a second
// call while saving returns false.
bool StorageHealth::beginSaving()
{
    return state_.kind() != State::Kind::Failed && assignState(state_, State::saving());
}

// Saving need not have begun: on a state already saved this changes nothing and returns false.
bool StorageHealth::didSave()
{
    return state_.kind() != State::Kind::Failed && assignState(state_, State::saved());
}

// A second failure returns false even with a different issue, so the user keeps seeing the first
// cause.
bool StorageHealth::fail(StorageIssue issue)
{
    return state_.kind() != State::Kind::Failed && assignState(state_, State::failed(issue));
}

// The one operation without the Failed test. It drops the stored issue along with the failure, and
// returns false when the state was already saved.
bool StorageHealth::recover()
{
    return assignState(state_, State::saved());
}

} // namespace scrivlet
