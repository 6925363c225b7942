#pragma once

#include "components/RoundedSurface.h"
#include "components/ScrivletTheme.h"

#include <QString>
#include <QWidget>

namespace scrivlet {

class CompareWindowController;
struct CompareViewEnvironment;
class KitText;
class StyledButton;

// The small pieces the Compare view's stages are built from.
namespace compareview {

KitText* text(const QString& value, const QFont& font, AdaptiveColor color, QWidget* parent = nullptr);
// The uppercase section label with its letter spacing.
KitText* eyebrow(const QString& title, QWidget* parent = nullptr);
QWidget* divider(Qt::Orientation orientation, QWidget* parent = nullptr);

StyledButton* borderedButton(const QString& title, QWidget* parent = nullptr);
StyledButton* amberButton(const QString& title, QWidget* parent = nullptr);
// A borderless button: its label only, in `color`.
StyledButton* plainButton(const QString& title, AdaptiveColor color, const QFont& font, QWidget* parent = nullptr);

// The stage contents.
QWidget* composeStage(CompareWindowController& controller, const CompareViewEnvironment& environment);
QWidget* resultsStage(CompareWindowController& controller, const CompareViewEnvironment& environment);
QWidget* diffStage(CompareWindowController& controller);

// Gives the keys, leaving every view where it is, to where a results stage
// hands them out: in the column whose Rerun or Cancel was pressed, else its
// first output's Copy where the first view shows it, else the first control
// there whose press changes nothing saved; they wait on the stage while
// results are still to come. False for another stage.
bool giveResultsKeys(QWidget& stage);

} // namespace compareview

} // namespace scrivlet
