#pragma once

#include "components/ScrivletTheme.h"
#include "models/workspace/ProviderRows.h"

#include <QWidget>

#include <cstdint>
#include <functional>

namespace scrivlet {

class KitText;
class NeonSpinner;
class StyledButton;

// The rounded frame behind one provider row: a fill and a 1-point line inside
// its edge, solid or dashed.
class ProviderRowFrame final : public QWidget {
    Q_OBJECT

public:
    ProviderRowFrame(AdaptiveColor fill, AdaptiveColor border, bool dashed, QWidget* parent = nullptr);

    AdaptiveColor fill() const { return fill_; }
    AdaptiveColor border() const { return border_; }
    bool isDashed() const { return dashed_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AdaptiveColor fill_;
    AdaptiveColor border_;
    bool dashed_;
};

// A tool's two-letter mark in a 32-point rounded square; an absent tool's in
// the muted look.
class ProviderGlyphSquare final : public QWidget {
    Q_OBJECT

public:
    struct Look {
        AdaptiveColor glyph;
        AdaptiveColor fill;
        double fillOpacity = 1;
        AdaptiveColor border;
        double borderOpacity = 1;
    };
    // Installed: the provider's colour; absent: the tertiary text colour.
    static Look installedLook(std::uint32_t colorHex);
    static Look absentLook();
    // A found but not added tool: the provider colour's glyph on the absent square.
    static Look detectedLook();

    ProviderGlyphSquare(const QString& glyph, Look look, QWidget* parent = nullptr);

    const QString& glyph() const { return glyph_; }
    const Look& look() const { return look_; }
    QSize sizeHint() const override { return QSize(32, 32); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString glyph_;
    Look look_;
};

// A name followed by a quieter note on the same baseline, one line.
class ProviderTitleRun final : public QWidget {
    Q_OBJECT

public:
    ProviderTitleRun(const QString& name, const QString& note, QWidget* parent = nullptr);

    QString text() const { return name_ + note_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QString note_;
};

// The scan button while a pass runs: a disabled surface button whose label
// is a spinner and "Scanning…".
class ProvidersScanningFace final : public QWidget {
    Q_OBJECT

public:
    explicit ProvidersScanningFace(const QString& label, QWidget* parent = nullptr);

    NeonSpinner* spinner() const { return spinner_; }
    KitText* label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NeonSpinner* spinner_;
    KitText* label_;
};

// One tool the Workspace shows: mark, name, badges, the line about where it
// was found or why it cannot run, and the action its state calls for.
class ProviderRowView final : public QWidget {
    Q_OBJECT

public:
    ProviderRowView(const ProviderRow& row, std::function<void(ProviderRowAction)> onAction,
                    QWidget* parent = nullptr);

    const ProviderRow& row() const { return row_; }
    ProviderRowFrame* frame() const { return frame_; }
    // The button of `action`, if the row offers it.
    StyledButton* actionButton(ProviderRowAction action) const;

private:
    ProviderRow row_;
    ProviderRowFrame* frame_;
    QList<std::pair<ProviderRowAction, StyledButton*>> buttons_;
};

// One tool a scan found that the Workspace does not show yet, with Add.
class DetectedProviderRowView final : public QWidget {
    Q_OBJECT

public:
    DetectedProviderRowView(const DetectedProviderRow& row, std::function<void()> onAdd, QWidget* parent = nullptr);

    const DetectedProviderRow& row() const { return row_; }
    ProviderRowFrame* frame() const { return frame_; }
    StyledButton* addButton() const { return add_; }

private:
    DetectedProviderRow row_;
    ProviderRowFrame* frame_;
    StyledButton* add_;
};

} // namespace scrivlet
