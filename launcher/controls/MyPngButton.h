// The launcher's image button: four faces (normal, hover, pressed, disabled) side by side
// in one PNG picture, the face chosen by the pointer, the left button, Down and Enabled.
//
// The widget has no window of its own: it draws on its parent and takes its pointer
// input through the parent's window. Place Widget() in the overlay's layer (a GtkFixed).
// It takes keyboard focus; Space and Enter click it, and it is a push button with its
// accessible name for screen readers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;

namespace zor::launcher {

class TMyPngButton {
public:
    enum TFace { fcNormal = 0, fcHover = 1, fcPressed = 2, fcDisabled = 3 };
    using TNotifyEvent = std::function<void(TMyPngButton& Sender)>;
    // Button: 1 left, 2 middle, 3 right; X, Y in button coordinates.
    using TMouseEvent = std::function<void(TMyPngButton& Sender, int Button, int X, int Y)>;

    // 75 x 25 and no picture. `accessibleName` is the label its picture shows ("官网").
    explicit TMyPngButton(std::string accessibleName = {});
    ~TMyPngButton();
    TMyPngButton(const TMyPngButton&) = delete;
    TMyPngButton& operator=(const TMyPngButton&) = delete;

    // The button's widget; the button holds a reference for its whole life.
    GtkWidget* Widget() const;

    // PngImg := the picture (PNG bytes, or a PNG file): the button becomes picture width
    // div 4 by picture height and keeps that size; the face becomes normal. Throws
    // std::runtime_error when the picture cannot be decoded (the button is unchanged).
    void SetPngImg(std::string_view pngData);
    void LoadPngImg(const std::string& fileName);
    // The same four faces drawn for a screen of `scale` device pixels per pixel (a picture
    // `scale` times as wide and high), shown instead wherever the screen is that dense;
    // the button's size stays the picture's. Set after the picture (a new picture drops
    // it). Throws std::runtime_error for a picture that cannot be decoded or does not
    // match, std::logic_error before the picture.
    void SetPngImgForScale(std::string_view pngData, int scale);
    bool HasPngImg() const;

    int Width() const;
    int Height() const;
    // Asks for another size: no effect once a picture has pinned the size.
    void SetSize(int width, int height);

    bool Down() const;
    void SetDown(bool down);
    bool Enabled() const;
    void SetEnabled(bool enabled);
    // The face the button shows now (Down and Enabled applied as a paint applies them).
    TFace Face() const;

    const std::string& AccessibleName() const;

    TNotifyEvent OnClick;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zor::launcher
