// KeyGenCleanup.h - the clean-up that goes with a key-pair generation
// (device slot 31): once the generation itself has succeeded, the other
// incomplete containers that hold a valid private key of the same key family
// and use are removed; complete containers, and the key pairs that
// applications keep as PKCS#11 token objects, are kept. Containers of
// PKCS#11 session pairs whose process has ended are removed too.
#ifndef KEYMODEL_KEY_GEN_CLEANUP_H
#define KEYMODEL_KEY_GEN_CLEANUP_H

#include "ContainerRecord.h"

namespace keymodel {

// Slot 31: notes the generation that is about to run on this device
// (algorithm, key use, private-key FID). Nothing is deleted here.
void PrepareKeyGeneration(long hDev, unsigned alg, unsigned use, unsigned long fid);

// Called by the generation slots with their result: takes the device's
// noted request and, when the generation of that FID and key family answered
// 0x9000, runs the clean-up. Its own failures leave the generation's result.
void FinishKeyGeneration(long hDev, unsigned alg, unsigned long fid, unsigned long result);

// Whether an index entry is one the clean-up looks at: in use but not
// complete (status 1 or 3), not the generated FID, and holding a valid
// private key of the family (SM2, or RSA-1024/2048) for that use.
bool IsCleanupCandidate(const ContainerEntry& entry, unsigned alg, unsigned use, unsigned long fid);

// What the clean-up does with one container, given its entry and name,
// whether it holds PKCS#11 object records for the generation's use, and
// (for a session pair's container, qx_session_container.h) whether the
// process that owns it still runs. Kept: free and complete containers, the
// generated FID's, a running process's session pairs, and an application's
// key pairs (object records). Removed: a session pair whose process is gone,
// and any other candidate.
enum class CleanupVerdict { Keep, Remove };
CleanupVerdict JudgeContainer(const ContainerEntry& entry, const uint8_t name[kContainerNameLen], bool holdsRecords,
                              bool ownerRuns, unsigned alg, unsigned use, unsigned long fid);

}  // namespace keymodel

#endif
