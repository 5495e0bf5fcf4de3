// What the X display offers for drawing: whether a GL renderer could reach graphics
// hardware at all.

#include <SDL.h>
#include <SDL_syswm.h>  // Xlib, kept to this file: its macros clash with other headers

#include "platform/window/System.h"

namespace platform::window {

bool DisplayHasNoGraphicsHardware(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* const display = info.info.x11.display;
    // GL reaches a graphics card through the display's direct-rendering extensions (Mesa's
    // drivers) or NVIDIA's own; without any of them it can only rasterize on the CPU.
    for (const char* name : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0, event = 0, error = 0;
        if (XQueryExtension(display, name, &opcode, &event, &error)) return false;
    }
    return true;
}

}  // namespace platform::window
