// TextCase.h - in-place letter case of ASCII texts (A-Z only).
#ifndef KEYCORE_TEXT_CASE_H
#define KEYCORE_TEXT_CASE_H

char* strlwr(char* s);
char* strupr(char* s);

#endif  // KEYCORE_TEXT_CASE_H
