#pragma once
// The overlay's window part: the controls of FrmOverLayer on a layer of the main window,
// and the control operations the update controller (TFrmOverLayer) works through.
//
// Creating it lays the controls out at their design positions (LayoutControls), computes
// the overlay's region from the visible controls (ApplyWindowRegion), and then runs the
// controller's FormCreate, which starts the update sequence. The layer stays hidden until
// the main window shows it.
//
// Every widget is named after its control (gtk_widget_set_name: "btnMall", "lblInfo",
// ...), and the buttons, labels and progress bar carry accessible names. Runs on the GTK
// thread only.

#include "launcher/MainFrm.h"
#include "OverLayerFrm.h"

#include <functional>
#include <memory>

namespace zor::platform {
class Dispatcher;
class TWebData;
}

namespace zor::launcher {

// A control's design rectangle in window coordinates.
struct TControlRect {
    int left, top, width, height;
};

// The cut-away corners of DownProgress: pixels drawn in the overlay's transparent colour,
// which show the skin and behave as skin. (x, y) relative to the bar of that size.
bool IsProgressCornerPixel(int width, int height, int x, int y);

class TOverLayerWindow final : public IOverLayerView, public IOverLayerWindow {
public:
    // Makes the overlay on `main`'s layer and hands it to `main`, which owns it from then
    // on (TFrmMain::AdoptOverLayer): the overlay goes before the window it lies on.
    // `webData`, `programs` and `dispatcher` must outlive `main`. `onClose` ends the
    // program; it runs on a later turn of the loop, after FormDestroy.
    static TOverLayerWindow& Create(TFrmMain& main, platform::TWebData& webData, IOverLayerPrograms& programs,
                                    platform::Dispatcher& dispatcher, TOverLayerSettings settings,
                                    std::function<void()> onClose);
    ~TOverLayerWindow() override;
    TOverLayerWindow(const TOverLayerWindow&) = delete;
    TOverLayerWindow& operator=(const TOverLayerWindow&) = delete;

    // FormCreate, window part first, then the controller's. Separate from construction
    // so that the main window knows the overlay before the update sequence starts.
    void FormCreate();
    // The controller's FormDestroy, then the running downloads end (aborted and joined).
    // Idempotent.
    void FormDestroy();

    TFrmOverLayer& Controller();
    // The design rectangle of a control by name ("btnMall", ...); nothing for other names.
    static const TControlRect* DesignRect(std::string_view control);

    // IOverLayerView
    void SetInfoCaption(std::string_view caption) override;
    void SetProgressPosition(int position) override;
    void SetProgressHint(std::string_view hint) override;
    void SetControlEnabled(TOverLayerControl control, bool enabled) override;
    void ComboAddItem(std::string_view text) override;
    void ComboSetItemIndex(int index) override;
    int ComboGetItemIndex() override;
    void Navigate(std::string_view address) override;
    void CloseMainForm() override;
    void ReportError(std::string_view message) override;

    // IOverLayerWindow
    void SetBounds(int left, int top, int width, int height) override;
    void Show() override;
    bool Visible() const override;
    bool TakesPoint(int x, int y) const override;
    const cairo_region_t* InputRegion() const override;

private:
    TOverLayerWindow(TFrmMain& main, platform::TWebData& webData, IOverLayerPrograms& programs,
                     platform::Dispatcher& dispatcher, TOverLayerSettings settings, std::function<void()> onClose);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zor::launcher
