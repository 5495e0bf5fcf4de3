// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A push button that draws one of three images: up, down (pressed) and focus. Without
// its images it draws as a plain framed button with its text, so a missing resource never
// leaves an invisible control.
//
// Thread rules: as Button (Enable from any thread, the rest on the user-interface thread).

#include <string>

#include "platform/window/Controls.h"
#include "platform/window/Image.h"

namespace platform::window {

class BitmapButton : public Button {
public:
    // Loads the three images (BMP files, full paths). False when any of them cannot be
    // loaded; the button then keeps its plain look.
    bool LoadBitmaps(const std::string& upPath, const std::string& downPath,
                     const std::string& focusPath);
    bool HasBitmaps() const { return m_hasBitmaps; }
    // Sizes the button to its up image (no change without images).
    void SizeToContent();

protected:
    // The image for the state, from the top-left at the button's own size: a narrower
    // button shows the image's left part. Disabled draws the up image.
    void OnPaint(Painter& painter) override;

private:
    bool m_hasBitmaps = false;
    Image m_up, m_down, m_focus;
};

}  // namespace platform::window
