#pragma once

class QWidget;

namespace scrivlet {

// A face of the palette (the search, the Improve editor, the run, the
// result, the repository question) names where the keys go when it is
// shown: its field to type in, or a control that reads with its name and
// shows its ring; none leaves them on the palette itself, for a face whose
// every control would act on a press (the run's Cancel). The palette's view
// gives them there and nowhere else.
class PaletteFace {
public:
    virtual QWidget* keysOnShow() const = 0;

protected:
    ~PaletteFace() = default;
};

} // namespace scrivlet
