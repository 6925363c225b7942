#pragma once

#include "models/common/StorageHealth.h"
#include "models/workspace/WorkspaceStorageStatus.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace scrivlet {

class KitText;
class StorageStatusBanner;
class StyledButton;

// The row under the Workspace's header that always says how the session
// file is kept, the last recovery action's result, and offers Retry, Reset
// with Recovery Copy and Clear Session. It draws what it is given; the root
// view decides what each button does.
class WorkspaceStorageBar final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> onRetry;
        std::function<void()> onReset;
        std::function<void()> onClear;
    };

    explicit WorkspaceStorageBar(Actions actions, QWidget* parent = nullptr);

    // Each button shows only while the status offers it. The feedback is
    // shown unless the detail already says it.
    void setInputs(const WorkspaceStorageStatus& status, const std::optional<QString>& lastFeedback);

    KitText* title() const { return title_; }
    KitText* modeQualifier() const { return mode_; }
    KitText* detail() const { return detail_; }
    KitText* feedback() const { return feedback_; }
    StyledButton* retryButton() const { return retry_; }
    StyledButton* resetButton() const { return reset_; }
    StyledButton* clearButton() const { return clear_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Actions actions_;
    KitText* title_;
    KitText* mode_;
    KitText* detail_;
    KitText* feedback_;
    StyledButton* retry_;
    StyledButton* reset_;
    StyledButton* clear_;
};

// The banners of the other stores the Workspace writes, the settings
// document, the verdict log and the window and library defaults file, each
// shown only while that store is degraded. Without a banner the row takes no
// height.
class WorkspaceStorageWarnings final : public QWidget {
    Q_OBJECT

public:
    // `openSettings` is the first two banners' "Settings" action,
    // `resetDefaults` the defaults banner's "Reset with Backup".
    explicit WorkspaceStorageWarnings(std::function<void()> openSettings, std::function<void()> resetDefaults = {},
                                      QWidget* parent = nullptr);

    // `defaultsIssue`: why the defaults file is kept as it is, if it is.
    // `readOnlyFolder`: the data folder when it cannot be written; the
    // banners then leave naming it to the storage bar and say only their
    // status, and send nobody to Settings, which cannot help.
    void setInputs(const StorageHealth& settingsHealth, const StorageHealth& verdictHealth,
                   const std::optional<QString>& defaultsIssue = std::nullopt,
                   const std::optional<ReadOnlyFolder>& readOnlyFolder = std::nullopt);
    // Whether any banner is shown.
    bool hasStorageWarning() const { return hasWarning_; }

    StorageStatusBanner* settingsBanner() const { return settings_; }
    StorageStatusBanner* verdictBanner() const { return verdicts_; }
    StorageStatusBanner* defaultsBanner() const { return defaults_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> openSettings_;
    std::function<void()> resetDefaults_;
    StorageStatusBanner* settings_;
    StorageStatusBanner* verdicts_;
    StorageStatusBanner* defaults_;
    bool hasWarning_ = false;
};

} // namespace scrivlet
