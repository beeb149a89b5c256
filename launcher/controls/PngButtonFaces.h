// The face state machine of the image button, apart from any widget: which of the four
// faces the button shows, moved by the pointer, the left button, Down and Enabled.
// Every transition is in PngButtonFaces.cpp.
#pragma once

#include "MyPngButton.h"

namespace zor::launcher {

class TPngButtonFaces {
public:
    using TFace = TMyPngButton::TFace;

    // The face field as last set (Down and Enabled not applied).
    TFace Stored() const { return face_; }
    // The face a paint shows now: pressed while Down, disabled while not Enabled (this
    // wins over Down), otherwise the stored face.
    TFace Shown() const;
    // A paint: applies Down and Enabled to the stored face and returns it.
    TFace Paint();

    bool Down() const { return down_; }
    bool Enabled() const { return enabled_; }

    // A picture was set: normal face.
    void PictureSet();
    // Down := value: false gives the normal face.
    void SetDown(bool down);
    // Enabled := value: normal face when enabled, disabled face when not.
    void SetEnabled(bool enabled);

    // The pointer entered or left the button. Only an enabled button changes its face.
    void MouseEnter();
    void MouseLeave();
    // Mouse buttons: 1 left, 2 middle, 3 right. Only the left one on an enabled button
    // changes the face.
    void MouseDown(int button);
    // Release at (x, y) in button coordinates of a w x h button. Returns whether it is a
    // click: the left button, pressed on this button and released inside it, the button
    // enabled. For the face the edges x = w and y = h count as inside; for the click
    // only the button's own pixels do (0 <= x < w, 0 <= y < h).
    bool MouseUp(int button, int x, int y, int w, int h);

private:
    TFace face_ = TMyPngButton::fcNormal;
    bool down_ = false;
    bool enabled_ = true;
    bool leftPressed_ = false;  // the left button went down on this button
};

}  // namespace zor::launcher
