#include "platform/window/BitmapButton.h"

namespace platform::window {

bool BitmapButton::LoadBitmaps(const std::string&, const std::string&, const std::string&) {
    m_hasBitmaps = false;
    return false;
}

void BitmapButton::SizeToContent() {}

}  // namespace platform::window
