// SharedPictures.h - the pictures both desktop programs show (the warning
// sign, ":/images/warning.bmp"), built into promptor_shared as a resource.
#ifndef PROMPTOR_SHARED_PICTURES_H
#define PROMPTOR_SHARED_PICTURES_H

namespace promptor {

// Registers the pictures with the resource system; safe to call more than once.
void InitSharedPictures();

}  // namespace promptor

#endif  // PROMPTOR_SHARED_PICTURES_H
