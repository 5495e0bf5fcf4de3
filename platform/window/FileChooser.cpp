#include "platform/window/FileChooser.h"

namespace platform::window {

std::string ChooseFileToOpen(Window*, const std::string&, const std::string&) {
    return {};
}

}  // namespace platform::window
