#pragma once

#include "services/editing/EditingSession.h"

namespace scrivlet {

// A text that is only shown and copied, never edited: every user edit is
// refused, so the characters a view copies are exactly the ones set here
// (CR, CR LF, U+2028 and U+00A0 included). Main thread only.
class ReadOnlyTextSession final : public EditingSession {
    Q_OBJECT

public:
    explicit ReadOnlyTextSession(QString label, QObject* parent = nullptr);

    QString accessibleLabel() const override { return label_; }
    // Shows `text` from its start; the same text leaves the selection alone.
    void setText(const QString& text);

protected:
    bool accepts(const QString&) override { return false; }
    void userEdited() override {}
    void undoCompleted() override {}

private:
    QString label_;
};

} // namespace scrivlet
