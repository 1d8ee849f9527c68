// DialogFrame.h - the frame and placement of the frameless dialogs of the
// two desktop programs (Promptor and certdesk): the rounded frame drawn from
// the style sheet, and centring on the desktop.
#ifndef PROMPTOR_DIALOG_FRAME_H
#define PROMPTOR_DIALOG_FRAME_H

class QWidget;

namespace dialogframe {

// Clips the window to a rounded rectangle (radius 5) when `mask` is set, and
// lets the style draw the style sheet's background and border. Called from
// the window's paintEvent.
void PaintStyledBackground(QWidget* widget, bool mask);

// Moves the window to ((desktop width - width) / 2, (desktop height - height) / 2).
void CenterOnDesktop(QWidget* widget);

}  // namespace dialogframe

#endif  // PROMPTOR_DIALOG_FRAME_H
