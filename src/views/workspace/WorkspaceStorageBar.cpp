/*
 * Shows the state of the Workspace's stores in two widgets that keep no model of their own. Each
 * gets its whole state through setInputs, which rewrites texts and visibility, so it must be
 * called again after a change of state. Button presses go the other way, out through the
 * std::function callbacks given at construction. Lines, buttons and banners are built once and
 * then only shown or hidden.
 */
#include "views/workspace/WorkspaceStorageBar.h"

#include "components/ButtonStyles.h"
#include "components/KitText.h"
#include "components/StyledButton.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "views/settings/StorageStatusBanner.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace scrivlet {

namespace {

namespace BarColors = ScrivletWorkspaceTheme::Colors;
namespace BarFonts = ScrivletWorkspaceTheme::Fonts;

StyledButton* storageBarButton(const QString& title, const QString& accessibleName, QWidget* parent)
{
    auto* button = new StyledButton(title, std::make_unique<RizidezaBorderedButtonStyle>(), parent);
    button->setAccessibleName(accessibleName);
    return button;
}

// An absent text hides the line and leaves its old words in place, so the line's visibility tells
// whether they count. Equal text is not set again.
void setStorageLine(KitText& line, const std::optional<QString>& text)
{
    line.setVisible(text.has_value());
    if (text && line.text() != *text) {
        line.setText(*text);
    }
}

} // namespace

WorkspaceStorageBar::WorkspaceStorageBar(Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions))
{
    setObjectName(QStringLiteral("workspaceStorageBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(12);

    // The column gets its parent when addLayout puts it in the row; the lines in it are children
    // of the bar from the start.
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    title_ = new KitText(QString(), BarFonts::labelMedium(), BarColors::fg2, this);
    mode_ = new KitText(QString(), BarFonts::caption(), BarColors::fg2, this);
    detail_ = new KitText(QString(), BarFonts::caption(), BarColors::fg2, this);
    detail_->setWordWrap(true);
    feedback_ = new KitText(QString(), BarFonts::caption(), BarColors::fg2, this);
    feedback_->setWordWrap(true);
    for (KitText* line : {title_, mode_, detail_, feedback_}) {
        column->addWidget(line);
    }
    // The stretch of 1 gives the spare width to the text, so the detail and feedback lines wrap as
    // late as possible and the buttons keep their own width.
    row->addLayout(column, 1);
    row->addSpacing(8);

    retry_ = storageBarButton(QStringLiteral("Retry"), QStringLiteral("Retry workspace storage"), this);
    reset_ = storageBarButton(QStringLiteral("Reset with Recovery Copy\u2026"),
                              QStringLiteral("Reset workspace storage with a verified recovery copy"), this);
    clear_ = storageBarButton(QStringLiteral("Clear Session\u2026"),
                              QStringLiteral("Clear workspace session and its recovery copy"), this);
    // The three callbacks are called without a check, so the caller must set all of them: an empty
    // std::function throws when called.
    connect(retry_, &QAbstractButton::clicked, this, [this] { actions_.onRetry(); });
    connect(reset_, &QAbstractButton::clicked, this, [this] { actions_.onReset(); });
    connect(clear_, &QAbstractButton::clicked, this, [this] { actions_.onClear(); });
    for (StyledButton* button : {retry_, reset_, clear_}) {
        // Aligned to the top, the buttons stay beside the title when the lines below it wrap and
        // the bar grows.
        row->addWidget(button, 0, Qt::AlignTop);
    }
}

void WorkspaceStorageBar::setInputs(const WorkspaceStorageStatus& status, const std::optional<QString>& lastFeedback)
{
    // Worked out once, so that the line shown, its accessible name and the bar's summary agree on
    // whether there is feedback.
    const std::optional<QString> feedback = status.feedbackLine(lastFeedback);
    title_->setText(status.title());
    mode_->setText(status.modeQualifier());
    setStorageLine(*detail_, status.detail());
    setStorageLine(*feedback_, feedback);
    // On its own the feedback would not say what it is about, so its accessible name carries a
    // prefix. Without feedback the name is cleared, so an old result is not read out.
    feedback_->setAccessibleName(feedback ? QStringLiteral("Workspace storage action: ") + *feedback : QString());
    retry_->setVisible(status.canRetry());
    reset_->setVisible(status.canReset());
    clear_->setVisible(status.canClear());
    // One element to assistive technology, read as its lines.
    QStringList lines{status.title(), status.modeQualifier()};
    if (const std::optional<QString> detail = status.detail()) {
        lines << *detail;
    }
    if (feedback) {
        lines << *feedback;
    }
    // Absent lines are left out of the list, so no empty sentence is read: title A, mode B, no
    // detail and feedback C give "A. B. C".
    setAccessibleName(lines.join(QStringLiteral(". ")));
}

void WorkspaceStorageBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The colour is resolved for this widget at each paint and not stored.
    painter.fillRect(rect(), BarColors::surface.resolve(*this));
}

WorkspaceStorageWarnings::WorkspaceStorageWarnings(std::function<void()> openSettings,
                                                   std::function<void()> resetDefaults, QWidget* parent)
    : QWidget(parent), openSettings_(std::move(openSettings)), resetDefaults_(std::move(resetDefaults))
{
    setObjectName(QStringLiteral("workspaceStorageWarnings"));
    auto* column = new QVBoxLayout(this);
    // The top and bottom margins start at 0; setInputs opens them when there is a banner to set
    // apart.
    column->setContentsMargins(14, 0, 14, 0);
    column->setSpacing(8);
    settings_ = new StorageStatusBanner(this);
    verdicts_ = new StorageStatusBanner(this);
    defaults_ = new StorageStatusBanner(this);
    column->addWidget(settings_);
    column->addWidget(verdicts_);
    column->addWidget(defaults_);
}

// Decides for each banner whether it shows, then sizes and shows the row by the outcome. It may be
// called any number of times, since every call sets the visibility of all three banners and of the
// row.
void WorkspaceStorageWarnings::setInputs(const StorageHealth& settingsHealth, const StorageHealth& verdictHealth,
                                         const std::optional<QString>& defaultsIssue,
                                         const std::optional<ReadOnlyFolder>& readOnlyFolder)
{
    // The storage bar below names the folder and what lets Scrivlet write
    // there, once: each banner keeps only its status line.
    const auto place = [&](StorageStatusBanner& banner, const QString& label, const StorageHealth& health) {
        const bool warns = showsStorageWarning(health);
        // With a read-only folder the banner gets no button title and no handler. A store that
        // does not warn skips both branches: its banner keeps its old inputs, but is hidden below.
        if (warns && readOnlyFolder) {
            banner.setInputs(label, health, std::nullopt, {}, QString());
        } else if (warns) {
            // The handler captures this, which is sound because the banner is a child of this
            // widget and goes with it.
            banner.setInputs(label, health, QStringLiteral("Settings"), [this] { openSettings_(); });
        }
        banner.setVisible(warns);
        return warns;
    };
    // Both results are taken before they are combined. Calling place inside the || further down
    // would skip the verdict banner whenever the settings banner warns.
    const bool settings = place(*settings_, QStringLiteral("Settings/draft"), settingsHealth);
    const bool verdicts = place(*verdicts_, QStringLiteral("Verdict/run"), verdictHealth);
    // Nothing is lost by the reset (the kept file is moved aside as it is),
    // so it asks nothing first.
    if (defaultsIssue) {
        // For the defaults file only a text comes in, no StorageHealth, so one is made up here as
        // a failed read of an invalid format, and the text itself is passed along as the last
        // argument.
        const StorageHealth kept(StorageHealth::Mode::Persistent,
                                 StorageHealth::State::failed(
                                     StorageIssue{StorageIssue::Operation::Read, StorageIssue::Reason::InvalidFormat}));
        defaults_->setInputs(QStringLiteral("Window/library defaults"), kept, QStringLiteral("Reset with Backup"),
                             [this] {
                                 // This callback is optional and empty by default; the button then
                                 // does nothing.
                                 if (resetDefaults_) {
                                     resetDefaults_();
                                 }
                             },
                             defaultsIssue);
    }
    defaults_->setVisible(defaultsIssue.has_value());
    hasWarning_ = settings || verdicts || defaultsIssue;
    // With a warning the banners get 8 above and below; without one the margins fall back to 0.
    layout()->setContentsMargins(14, hasWarning_ ? 8 : 0, 14, hasWarning_ ? 8 : 0);
    // Without a banner the row takes no height at all.
    setVisible(hasWarning_);
}

void WorkspaceStorageWarnings::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ScrivletWorkspaceTheme::Colors::surface.resolve(*this));
}

} // namespace scrivlet
