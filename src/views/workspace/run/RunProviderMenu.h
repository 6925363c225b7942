#pragma once

#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "models/providers/Provider.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

namespace scrivlet {

class KitText;
class ProviderDot;
class WorkspaceState;

// The capsule above the composer that names the agent the next Run uses and
// opens the provider menu.
class ProviderPickerButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit ProviderPickerButton(QWidget* parent = nullptr);

    // Shows `provider`; nothing is redrawn when it is the one shown.
    void showProvider(const Provider& provider);
    const QString& providerName() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    std::optional<QString> shownID_;
    ProviderDot* dot_ = nullptr;
    KitText* name_ = nullptr;
    QWidget* chevron_ = nullptr;
};

// One row of the provider menu: an installed agent with its dot, name, a
// short caption and its key hint; a click runs the row's action.
class ProviderMenuRow final : public QAbstractButton {
    Q_OBJECT

public:
    ProviderMenuRow(const ProviderStatus& status, bool isActive, const QString& meta, const QString& keyHint,
                    std::function<void()> action, QWidget* parent = nullptr);

    const ProviderStatus& status() const { return status_; }
    bool isActive() const { return isActive_; }
    bool isBroken() const { return status_.health.kind() == ProviderHealth::Kind::AuthExpired; }
    bool isHovered() const { return isHovered_; }
    const QString& meta() const { return meta_; }
    const QString& keyHint() const { return keyHint_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    ProviderStatus status_;
    bool isActive_;
    QString meta_;
    QString keyHint_;
    bool isHovered_ = false;
};

// The drop-down below the picker: a heading, one row per installed agent and
// the way to the Providers screen. It reads the state and the verdict log
// when it is built; the Run screen builds it afresh whenever they change.
class ProviderMenu final : public QWidget {
    Q_OBJECT

public:
    // The narrowest the menu is drawn.
    static constexpr int kWidth = 264;

    explicit ProviderMenu(WorkspaceState& state, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace scrivlet
