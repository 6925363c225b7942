#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace scrivlet {

// Which storage operation failed and why. Every store returns its storage
// failures as an optional StorageIssue (none means success) and never throws
// one across its boundary.
struct StorageIssue {
    // Raw values equal the case names ("read", "write", ...), in this order.
    enum class Operation { Read, Write, Backup, Reset, Open };

    // Raw values equal the case names ("unreadable", "invalidFormat", ...).
    enum class Reason {
        Unreadable,
        InvalidFormat,
        UnsupportedFormat,
        WriteFailed,
        BackupFailed,
        UnrepresentableValue,
        DiscardRequired,
        ConfirmationRequired,
        Unavailable,
        DatabaseFailure,
    };

    Operation operation = Operation::Read;
    Reason reason = Reason::Unreadable;

    // The advice shown to the user. It depends on the reason alone, so two
    // issues with one reason read the same sentence while staying unequal.
    QString guidance() const { return guidance(reason); }
    static QString guidance(Reason reason);

    // The case names as text, for log lines.
    static QString rawValue(Operation operation);
    static QString rawValue(Reason reason);
    // The case with that exact raw text; none for any other text.
    static std::optional<Operation> operationFromRawValue(QStringView text);
    static std::optional<Reason> reasonFromRawValue(QStringView text);

    bool operator==(const StorageIssue&) const = default;
};

// The value a store throws inside its own file work when it knows the exact
// issue, so that its reader reports that issue instead of a generic one.
struct StorageIssueError {
    StorageIssue issue;

    bool operator==(const StorageIssueError&) const = default;
};

// A store's persistence as the user sees it. The mode is fixed when the value
// is made; the state moves only through the four operations below, and a
// failure latches until recover(). It keeps no write generation: a store that
// saves asynchronously fences its own saves.
class StorageHealth {
public:
    enum class Mode {
        Persistent,  // the data reaches disk
        MemoryOnly,  // the store runs on an in-memory replacement of its file or database
    };

    // saved, saving, or failed with the issue that caused it.
    class State {
    public:
        enum class Kind { Saved, Saving, Failed };

        static State saved() { return State(Kind::Saved, std::nullopt); }
        static State saving() { return State(Kind::Saving, std::nullopt); }
        static State failed(StorageIssue issue) { return State(Kind::Failed, issue); }

        Kind kind() const { return kind_; }
        // The issue of a failed state; none otherwise.
        const std::optional<StorageIssue>& issue() const { return issue_; }

        bool operator==(const State&) const = default;

    private:
        State(Kind kind, std::optional<StorageIssue> issue) : kind_(kind), issue_(issue) {}

        Kind kind_;
        std::optional<StorageIssue> issue_;
    };

    StorageHealth(Mode mode, State state) : mode_(mode), state_(state) {}

    Mode mode() const { return mode_; }
    const State& state() const { return state_; }
    // The issue of a failed state; none for saved and saving.
    const std::optional<StorageIssue>& issue() const { return state_.issue(); }

    // Each returns whether the state changed, which is when observers are due.
    // Saving, unless failed.
    bool beginSaving();
    // Saved, unless failed.
    bool didSave();
    // Failed with `issue`, unless already failed: the first issue is kept.
    bool fail(StorageIssue issue);
    // Saved, whatever the state: the only way out of a failure.
    bool recover();

    bool operator==(const StorageHealth&) const = default;

private:
    Mode mode_;
    State state_;
};

} // namespace scrivlet
