// DialogChrome.h - what the prompt dialogs share besides their frame
// (DialogFrame.h of promptor_shared): fitting translated labels, the PIN
// answer buffer, and wiping typed PINs.
#ifndef PROMPTOR_DIALOG_CHROME_H
#define PROMPTOR_DIALOG_CHROME_H

#include <QString>

#include <initializer_list>

#include "SecureBuffer.h"

class QLabel;
class QLineEdit;

namespace dialogchrome {

// Shrinks a fixed-width label's font (down to 6 points) until its text fits
// the label's width, so that a long translation is not cut off.
void FitLabelFont(QLabel* label);

// Labels in a column left of x = `rightEdge`: when one needs more room than
// they have, every label of the column grows leftwards (not past `minX`) to
// the widest need, and whatever is still too long is shrunk.
void FitLabelColumn(const std::initializer_list<QLabel*>& labels, int rightEdge, int minX);

// A UIPINBuffer: u32 length, PIN 1 as UTF-8, u32 length, PIN 2 as UTF-8.
// Empty when it would not fit the protocol's data.
qx::SecureBytes MakePinBuffer(const QString& pin1, const QString& pin2);

// Overwrites the characters of `text` in place, then empties it.
void WipeString(QString& text);

// Overwrites and empties a field that held a PIN.
void WipeLineEdit(QLineEdit* edit);

}  // namespace dialogchrome

#endif  // PROMPTOR_DIALOG_CHROME_H
