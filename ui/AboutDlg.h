// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The About box: the application icon, the name and version, a notice line and 确定.
// Shown modally from the main window's system menu. User-interface thread only.

#include <string>

#include "platform/window/Controls.h"
#include "platform/window/Dialog.h"
#include "platform/window/Image.h"

class CAboutDlg : public platform::window::Dialog {
public:
    // Runs the box centred over owner until 确定, Return, Escape or a close request.
    int DoModal(platform::window::Window& owner);

    // Its texts, for tests.
    std::string VersionText() const { return m_version.Text(); }
    std::string NoticeText() const { return m_notice.Text(); }
    platform::window::Button& OkButton() { return m_ok; }

protected:
    bool OnInitDialog() override;
    void OnPaint(platform::window::Painter& painter) override;
    bool OnKeyDown(int key) override;
    // The caption band drags the box; it is not resized.
    platform::window::HitArea HitTest(platform::window::Point point) const override;

private:
    // The application icon, or nothing when its file is missing.
    class Icon : public platform::window::Window {
    public:
        platform::window::Image image;

    protected:
        void OnPaint(platform::window::Painter& painter) override;
    };

    Icon m_icon;
    platform::window::Label m_version;
    platform::window::Label m_notice;
    platform::window::Button m_ok;
};
