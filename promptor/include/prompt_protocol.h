// The prompt service's protocol, shared by the service and its clients: the
// wire layout (prompt_wire.h), the state rules (prompt_states.h) and the
// socket (prompt_socket.h).
#ifndef PROMPTOR_PROMPT_PROTOCOL_H
#define PROMPTOR_PROMPT_PROTOCOL_H

#include "prompt_socket.h"
#include "prompt_states.h"
#include "prompt_wire.h"

#endif  // PROMPTOR_PROMPT_PROTOCOL_H
