// PromptDialogs.h - everything the prompt service needs of its dialogs, and the
// one call that registers their pictures and the zh_CN/zh_TW catalogues
// (":/zh_CN.qm", ":/zh_TW.qm", ":/images/...") with the resource system.
#ifndef PROMPTOR_PROMPT_DIALOGS_H
#define PROMPTOR_PROMPT_DIALOGS_H

#include "CertListDialog.h"
#include "DialogHost.h"
#include "MessageDialog.h"
#include "NKLBSoftKeyboard.h"
#include "PINDialog.h"
#include "VerifyPINDialog.h"
#include "WaitingDialog.h"

// Safe to call more than once; every dialog constructor calls it too.
void InitPromptDialogResources();

#endif  // PROMPTOR_PROMPT_DIALOGS_H
