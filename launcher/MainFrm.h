#pragma once
// The launcher's main window FrmMain: the skin picture.
//
// One borderless GTK toplevel on an RGBA visual, sized to the skin (the embedded PNG of
// type "pngfile" and name "png1") and drawn from it, alpha included. The overlay's
// controls are a layer of the same toplevel (Layer()), so they always move with the
// picture; the overlay's window part is reached through IOverLayerWindow.
//
// Input follows the picture: fully transparent skin pixels let the pointer through to
// what lies behind; the overlay, once shown, takes its own region. A left press on an
// opaque skin pixel outside the overlay drags the window. Without a compositing manager
// the window gets a hard-edged shape from the skin's alpha instead.
//
// All of it runs on the GTK thread.

#include <functional>
#include <memory>
#include <string_view>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _cairo_region cairo_region_t;

namespace zor::launcher {

// What the main window does to the overlay's window part.
class IOverLayerWindow {
public:
    virtual ~IOverLayerWindow() = default;
    // The main window's bounds, given when it is shown (screen coordinates).
    virtual void SetBounds(int left, int top, int width, int height) = 0;
    // Shows the overlay and brings it to the front.
    virtual void Show() = 0;
    virtual bool Visible() const = 0;
    // Whether the overlay takes a press at (x, y), in window coordinates: inside its
    // region and not on a pixel of its transparent colour.
    virtual bool TakesPoint(int x, int y) const = 0;
    // The part of the window the overlay takes (same rule); owned by the overlay.
    virtual const cairo_region_t* InputRegion() const = 0;
};

class TFrmMain {
public:
    // FormCreate: decodes the skin and makes the window (not shown yet), a window of
    // `application` when one is given. Throws
    // std::runtime_error when the program carries no decodable skin.
    explicit TFrmMain(GtkApplication* application);
    // The overlay goes, then FormDestroy, and the window goes.
    ~TFrmMain();
    TFrmMain(const TFrmMain&) = delete;
    TFrmMain& operator=(const TFrmMain&) = delete;

    GtkWindow* Window() const;
    // The layer the overlay places its controls on (a GtkFixed of the skin's size).
    GtkWidget* Layer() const;
    // The overlay becomes part of this window: it is destroyed first when the window goes
    // (while the window and its layer still exist), so it can never outlive them.
    IOverLayerWindow& AdoptOverLayer(std::unique_ptr<IOverLayerWindow> overLayer);

    // Shows the window (FormShow; the first activation shows the overlay).
    void Show();
    // The input region (and, without a compositor, the window shape) made again from the
    // skin and the overlay's region as they are now.
    void UpdateWindowShape();

    int SkinWidth() const;
    int SkinHeight() const;
    // The skin's alpha at (x, y); 0 outside the picture.
    int SkinAlphaAt(int x, int y) const;

    // Asked to close (by the window manager or a key): the owner decides.
    std::function<void()> OnCloseQuery;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zor::launcher
