#pragma once

#include "components/ScrivletTheme.h"
#include "components/ToastCenter.h"

#include <QWidget>

namespace scrivlet {

class KitText;
class WorkspaceSymbolView;

// The Workspace's one transient message: a symbol and the message in a
// capsule tinted by its kind (success: signal, info: synapse).
class WorkspaceToastView final : public QWidget {
    Q_OBJECT

public:
    explicit WorkspaceToastView(const ToastCenter::Toast& toast, QWidget* parent = nullptr);

    const ToastCenter::Toast& toast() const { return toast_; }
    // The same toast with new words: the message changes in place.
    void reword(const QString& message);
    KitText* message() const { return message_; }
    WorkspaceSymbolView* symbol() const { return symbol_; }
    AdaptiveColor tint() const;
    // The toast's size within `maximumWidth`: one line where the message
    // fits on one, otherwise that width and as tall as its wrapped lines.
    QSize sizeFor(int maximumWidth) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ToastCenter::Toast toast_;
    WorkspaceSymbolView* symbol_;
    KitText* message_;
};

} // namespace scrivlet
