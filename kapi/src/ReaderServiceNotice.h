// ReaderServiceNotice.h - one day-log line when the token server lists no
// key because no reader service (pcscd) answers it: a user who sees empty
// slots learns why, and a client that polls for keys does not fill the log.
#pragma once

namespace qxkapi {

// Called with the outcome of each device list: `readerServiceAway` true when
// the token server said that PC/SC does not answer it. The first such list
// of an outage writes the line; a list without that reason ends the outage.
void NoteReaderService(bool readerServiceAway);

}  // namespace qxkapi
