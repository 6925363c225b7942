#pragma once

namespace scrivlet {

// A widget that hands its keyboard focus on (its focus proxy, as a field's
// rounded box hands it to the editor inside) counts as having the focus in
// Qt, so assistive tools found the unnamed box as the focused control ahead
// of the editor. Installed once after the application object is made: our
// own plain widgets then report the focus only when they hold it themselves.
// Installing again changes nothing.
void installAccessibleFocus();

} // namespace scrivlet
